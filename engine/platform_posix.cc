#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace updateToQuelmira2 {

bool is_path_separator(char c) { return c == '/'; }

std::filesystem::path to_native(const std::string& utf8_path) { return utf8_path; }

std::string from_native(const std::filesystem::path& path) { return path.native(); }

std::FILE* open_file(const std::string& path, const char* mode, std::error_code* ec) {
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (!file) *ec = std::error_code(errno, std::generic_category());
  return file;
}

std::FILE* open_regular_for_reading(const std::string& path, uint64_t* size, std::error_code* ec) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *ec = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(fd, &status) != 0)
    *ec = std::error_code(errno, std::generic_category());
  else if (S_ISDIR(status.st_mode))
    *ec = std::make_error_code(std::errc::is_a_directory);
  else if (!S_ISREG(status.st_mode))
    *ec = not_a_regular_file();
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || !(file = fdopen(fd, "rb")))
    *ec = std::error_code(errno, std::generic_category());
  if (!file) {
    close(fd);
    return nullptr;
  }
  *size = static_cast<uint64_t>(status.st_size);
  return file;
}

std::error_code read_at(std::FILE* file, uint64_t offset, char* buffer, size_t size) {
  while (size > 0) {
    ssize_t n = pread(fileno(file), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::error_code(n < 0 ? errno : EIO, std::generic_category());
    buffer += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  localtime_r(&moment, &result);
  return result;
}

namespace {

// What the system reads ahead of a file for one request, at least.
constexpr off_t kPrefetchStep = 128 << 10;

std::error_code errno_code(int error_number = errno) {
  return std::error_code(error_number, std::generic_category());
}

// Where a claimed path is reached: a file by its name in its folder held
// open, anything else by its path. It points into the path, so that a claimed
// file is removed or renamed without allocating.
struct At {
  int folder;
  const char* name;
};

const char* name_in_folder(const std::string& path) { return path.c_str() + (path.rfind('/') + 1); }

At at(const std::string& path, const PathClaim& claim) {
  if (claim.folder == -1) return {AT_FDCWD, path.c_str()};
  return {static_cast<int>(claim.folder), name_in_folder(path)};
}

// Whether `where` names the open `fd` itself, not a link or anything put
// there in its place.
bool names_open_file(const At& where, int fd) {
  struct stat opened {
  }, named{};
  return fstat(fd, &opened) == 0 &&
         fstatat(where.folder, where.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Locks the open `fd` as a claim, then checks that `where` still names it: a
// process removing abandoned paths may have taken and removed it before the
// lock. Without `must_lock`, a file system without locks leaves it unclaimed.
bool lock_as_claim(int fd, const At& where, bool must_lock) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && (must_lock || errno == EWOULDBLOCK)) return false;
  return names_open_file(where, fd);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

std::error_code create_claimed(const std::string& path, NewPath kind, PathClaim* claim) {
  PathClaim made;
  // Only as a path: a folder that may be written but not read takes files.
  made.folder = open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (made.folder < 0) return errno_code();
  made.handle = openat(static_cast<int>(made.folder), name_in_folder(path),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kind == NewPath::kFile ? 0666 : 0600);
  if (made.handle < 0) {
    const std::error_code ec = errno_code();
    release_claim(&made);
    return ec;
  }
  if (lock_as_claim(static_cast<int>(made.handle), at(path, made), false)) {
    *claim = made;
    return {};
  }
  // Taken meanwhile by a process that removes abandoned paths; it removes it.
  release_claim(&made);
  return std::make_error_code(std::errc::file_exists);
}

namespace {

bool is_own_file_or_folder(const struct stat& status) {
  return status.st_uid == geteuid() && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
}

}  // namespace

std::optional<PathClaim> claim_abandoned_path(const std::string& path) {
  struct stat named {
  }, opened{};
  if (lstat(path.c_str(), &named) != 0 || !is_own_file_or_folder(named)) return std::nullopt;
  // Without blocking (a pipe, another user's lease), and checked again as
  // opened: another user may have put something else there meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (fstat(fd, &opened) != 0 || !is_own_file_or_folder(opened) ||
      !lock_as_claim(fd, {AT_FDCWD, path.c_str()}, true)) {
    close(fd);
    return std::nullopt;
  }
  return PathClaim{fd};
}

namespace {

bool is_private_folder(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

// Whether another user could rename what `folder` holds: it is theirs, or
// writable by all and not sticky.
bool others_may_rename_in(const std::string& folder) {
  struct stat status {};
  return stat(folder.c_str(), &status) != 0 || (status.st_uid != geteuid() && status.st_uid != 0) ||
         ((status.st_mode & S_IWOTH) && !(status.st_mode & S_ISVTX));
}

}  // namespace

std::error_code use_private_folder(const std::string& path, bool create) {
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_code();
  // Looked at, never opened: whatever stands there cannot block or redirect.
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) return errno_code();
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (!is_private_folder(named) || others_may_rename_in(parent))
    return std::make_error_code(std::errc::file_exists);
  return {};
}

void release_claim(PathClaim* claim) {
  for (intptr_t* held : {&claim->handle, &claim->folder}) {
    if (*held != -1) close(static_cast<int>(*held));
    *held = -1;
  }
}

std::error_code remove_claimed(const std::string& path, PathClaim* claim) {
  std::error_code ec;
  const At where = at(path, *claim);
  const int fd = static_cast<int>(claim->handle);
  if (fd == -1) {
    ec = remove_path(path);
  } else if (struct stat opened{}; names_open_file(where, fd) && fstat(fd, &opened) == 0) {
    if (unlinkat(where.folder, where.name, S_ISDIR(opened.st_mode) ? AT_REMOVEDIR : 0) != 0)
      ec = errno_code();
  } else if (struct stat named{};
             fstatat(where.folder, where.name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    ec = errno_code();  // a missing one is an error, as remove_path() has it
  }
  release_claim(claim);
  return ec;
}

std::FILE* open_claimed_file(const PathClaim& claim, std::error_code* ec) {
  const int fd = fcntl(static_cast<int>(claim.handle), F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "r+b");
  if (file) return file;
  *ec = errno_code();
  if (fd >= 0) close(fd);
  return nullptr;
}

std::error_code open_file_size(std::FILE* file, uint64_t* size) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return errno_code();
  *size = static_cast<uint64_t>(status.st_size);
  return {};
}

std::error_code flush_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0) return stdio_error();
  if (fsync(fileno(file)) != 0) return errno_code();
  // Its pages are clean now: dropping them has the next read come from the
  // drive. A system that keeps them only makes that read cheaper.
  posix_fadvise(fileno(file), 0, 0, POSIX_FADV_DONTNEED);
  return {};
}

void prefer_large_pages(void* begin, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only buffers that the allocator maps on their own and unmaps when they
  // are freed (glibc, musl: from 32 MB at the latest), so that no memory
  // handed out later keeps the advice; and only whole large pages inside
  // the range.
  constexpr size_t kMappedAlone = 32 << 20;
  constexpr uintptr_t kLargePage = 2 << 20;
  if (size < kMappedAlone) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + size) & ~(kLargePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)size;
#endif
}

void prefetch_file(std::FILE* file) {
  // The system reads ahead at most a few hundred kilobytes for one request,
  // and does not wait for the drive: one request per step of the file.
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) return;
  for (off_t at = 0; at < status.st_size; at += kPrefetchStep)
    posix_fadvise(fileno(file), at, kPrefetchStep, POSIX_FADV_WILLNEED);
}

namespace {

std::error_code move_without_replacing(const At& from, const At& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(from.folder, from.name, to.folder, to.name, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errno_code();
#endif
  // File systems without renameat2 flags: a hard link also refuses to replace.
  if (linkat(from.folder, from.name, to.folder, to.name, 0) != 0) return errno_code();
  unlinkat(from.folder, from.name, 0);
  return {};
}

}  // namespace

std::error_code move_claimed_without_replacing(const std::string& from, const std::string& to,
                                               PathClaim* claim) {
  const At source = at(from, *claim), target = at(to, *claim);
  if (!names_open_file(source, static_cast<int>(claim->handle)))
    return std::make_error_code(std::errc::no_such_file_or_directory);
  if (std::error_code ec = move_without_replacing(source, target)) return ec;
  // A failure to write out the folder is passed over, as is a folder that
  // cannot be opened for reading to write it out: the file's data is on the
  // drive already, so a power cut can at worst lose its new name, and a later
  // run writes the copy again.
  if (const int folder = openat(target.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    fsync(folder);
    close(folder);
  }
  release_claim(claim);
  return {};
}

std::error_code copy_permission_bits(const std::string& model, std::FILE* file) {
  struct stat status {};
  if (stat(model.c_str(), &status) != 0 || fchmod(fileno(file), status.st_mode & 0777) != 0)
    return errno_code();
  return {};
}

void on_interrupt(StopFlag* flag) {
  sigset_t signals;
  sigemptyset(&signals);
  int caught = 0;
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    // One that is ignored (nohup, a background job) stays ignored.
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      sigaddset(&signals, signal_number);
      ++caught;
    }
  }
  if (caught == 0) return;
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, flag] {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    flag->store(signal_number);
    flag->notify_all();
    while (sigwait(&signals, &signal_number) != 0) {
    }
    end_process_as_interrupted(signal_number);
  }).detach();
}

void end_process_as_interrupted(int cause) {
  if (cause <= 0) cause = SIGTERM;
  // Ended by the signal itself, the parent sees which (a shell: 128 + it).
  signal(cause, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, cause);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(cause);
  _exit(128 + cause);
}

void write_standard_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::optional<uint64_t> physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<uint64_t> address_space_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur;
}

void share_allocator_pool_under_address_limit() {
#ifdef M_ARENA_MAX
  if (address_space_limit()) mallopt(M_ARENA_MAX, 1);
#endif
}

std::error_code free_space(const std::string& folder, uint64_t* bytes) {
  struct statvfs status {};
  if (statvfs(folder.c_str(), &status) != 0) return errno_code();
  *bytes = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  return {};
}

std::optional<std::string> state_folder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::string(state) + "/updateToQuelmira2";
  const std::optional<std::string> home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/.local/state/updateToQuelmira2";
}

std::optional<std::string> home_folder() {
  // A relative one would name a different folder in each current folder.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return std::nullopt;
}

std::string resolve_drive_relative(const std::string& path) { return path; }

std::error_code list_folder(const std::string& folder, std::vector<FolderEntry>* entries) {
  std::error_code ec;
  std::filesystem::directory_iterator it(to_native(folder), ec);
  if (ec) return ec;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return ec;
    FolderEntry entry{from_native(it->path().filename()), FolderEntry::kFile};
    std::error_code kind_error;
    if (it->is_symlink(kind_error)) {
      if (it->is_directory(kind_error)) entry.kind = FolderEntry::kLinkToFolder;
    } else if (it->is_directory(kind_error)) {
      entry.kind = FolderEntry::kFolder;
    }
    entries->push_back(std::move(entry));
  }
  return ec;
}

}  // namespace updateToQuelmira2
