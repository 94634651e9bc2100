#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;

namespace updateToQuelmira2 {

bool is_path_separator(char c) { return c == '/'; }

std::string file_name_key(std::string_view name) { return std::string(name); }

std::filesystem::path to_native(const std::string& utf8_path) { return utf8_path; }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string from_native(const std::filesystem::path& path) { return path.native(); }

std::string with_native_separators(std::string path) { return path; }

std::string text_file_bytes(std::string_view text) { return std::string(text); }

std::FILE* open_file(const std::string& path, const char* mode, std::error_code* ec) {
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (!file) *ec = std::error_code(errno, std::generic_category());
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

std::error_code write_at(std::FILE* file, uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = pwrite(fileno(file), data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::error_code(n < 0 ? errno : EIO, std::generic_category());
    data += n;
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

std::error_code errno_code(int error_number = errno) {
  return std::error_code(error_number, std::generic_category());
}

// Locks the open `fd` as a claim, then checks that `path` still names it: a
// process removing abandoned paths may have taken and removed it before the
// lock. Without `must_lock`, a file system without locks leaves it unclaimed.
bool lock_as_claim(int fd, const std::string& path, bool must_lock) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && (must_lock || errno == EWOULDBLOCK)) return false;
  struct stat opened = {}, named = {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

std::error_code create_claimed(const std::string& path, NewPath kind, PathClaim* claim) {
  int fd;
  if (kind == NewPath::kPrivateFolder) {
    if (mkdir(path.c_str(), 0700) != 0) return errno_code();
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
      const int error = errno;
      rmdir(path.c_str());
      return errno_code(error);
    }
  } else {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
              kind == NewPath::kFile ? 0666 : 0600);
    if (fd < 0) return errno_code();
  }
  if (fd >= 0 && lock_as_claim(fd, path, false)) {
    claim->handle = fd;
    return {};
  }
  // Taken meanwhile by a process that removes abandoned paths; it removes it.
  if (fd >= 0) close(fd);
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
  if (fstat(fd, &opened) != 0 || !is_own_file_or_folder(opened) || !lock_as_claim(fd, path, true)) {
    close(fd);
    return std::nullopt;
  }
  return PathClaim{fd};
}

std::string current_user_tag() { return std::to_string(geteuid()); }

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
  if (claim->handle != -1) close(static_cast<int>(claim->handle));
  claim->handle = -1;
}

std::error_code remove_claimed(const std::string& path, PathClaim* claim) {
  std::error_code ec = remove_path(path);
  release_claim(claim);
  return ec;
}

std::error_code flush_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  const int error = fsync(fd) == 0 ? 0 : errno;
  // Its pages are clean now: dropping them has the next read come from the
  // drive. A system that keeps them only makes that read cheaper.
  if (!error) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return error ? errno_code(error) : std::error_code();
}

namespace {

// Writes out the entries of the folder holding `path`. A failure is passed
// over: the file's data is on the drive already, so a power cut can at worst
// lose its new name, and a later run writes the copy again.
void flush_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::error_code move_without_replacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errno_code();
#endif
  // File systems without renameat2 flags: a hard link also refuses to replace.
  if (link(from.c_str(), to.c_str()) != 0) return errno_code();
  unlink(from.c_str());
  return {};
}

}  // namespace

std::error_code move_claimed_without_replacing(const std::string& from, const std::string& to,
                                               PathClaim* claim) {
  if (std::error_code ec = move_without_replacing(from, to)) return ec;
  release_claim(claim);
  flush_folder_of(to);
  return {};
}

std::error_code copy_permission_bits(const std::string& model, const std::string& path) {
  struct stat status {};
  if (stat(model.c_str(), &status) != 0 || chmod(path.c_str(), status.st_mode & 0777) != 0)
    return errno_code();
  return {};
}

void on_interrupt(void (*cleanup)()) {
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
  std::thread([signals, cleanup] {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    cleanup();
    // Ended by the signal itself, the parent sees which (a shell: 128 + it).
    signal(signal_number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
  }).detach();
}

void end_process_as_interrupted() { _exit(128 + SIGTERM); }

void advise_large_buffer(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = 2 << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::error_code write_standard_output(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return {};
  return stdio_error();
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

std::optional<uint64_t> address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // What the process maps now, where the system tells (Linux).
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const uint64_t mapped = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

std::error_code free_space(const std::string& folder, uint64_t* bytes) {
  struct statvfs status {};
  if (statvfs(folder.c_str(), &status) != 0) return errno_code();
  *bytes = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  return {};
}

void ignore_broken_pipe_signal() { signal(SIGPIPE, SIG_IGN); }

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)); }

std::string temp_folder() {
  std::error_code ignored;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
  return temp.empty() ? std::string("/tmp") : temp.native();
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return entry->pw_dir;
  return std::nullopt;
}

namespace {

// How the desktop's opener ended, by the exit statuses xdg-open documents.
class OpenerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "xdg-open"; }
  std::string message(int status) const override {
    switch (status) {
      case 2:
        return "xdg-open did not find the file";
      case 3:
        return "xdg-open could not find a program to open it with";
      case 4:
        return "the program that xdg-open started for it failed";
      default:
        return "xdg-open ended with status " + std::to_string(status);
    }
  }
};

std::error_code opener_failure(int wait_status) {
  static const OpenerCategory category;
  if (WIFEXITED(wait_status)) {
    const int status = WEXITSTATUS(wait_status);
    return status == 0 ? std::error_code() : std::error_code(status, category);
  }
  return std::error_code(128 + WTERMSIG(wait_status), category);
}

}  // namespace

std::error_code open_in_text_viewer(const std::string& path,
                                    const std::function<bool()>& keep_waiting) {
  // In a session of its own, so that it outlives the program's terminal, with
  // no signal blocked (this program blocks its interrupts in every thread).
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes)) return errno_code(error);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  const int error =
      posix_spawnp(&pid, "xdg-open", nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (error) return errno_code(error);
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return opener_failure(status);
    if ((ended < 0 && errno != EINTR) || !keep_waiting || !keep_waiting()) break;
  }
  // Reaped when it ends, so that it leaves no zombie.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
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

const char* all_files_pattern() { return "*"; }

}  // namespace updateToQuelmira2
