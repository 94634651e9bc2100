#include "platform.h"

#include "error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <windows.h>
#include <process.h>
#include <fcntl.h>
#include <io.h>

namespace updateToQuelmira2 {

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD size =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return path;
    if (size < full.size()) return full.substr(0, size);
    full.resize(size);
  }
}

// The "\\?\" form of a path: no length limit, and names such as CON or aux.txt
// name plain files. The folder part is made absolute (which also resolves "."
// and ".."); the last name is kept as it is, since making it absolute would
// turn a device name into the device.
std::wstring long_form(const std::wstring& path) {
  if (path.empty() || path.starts_with(kLongPrefix) || path.starts_with(L"\\\\.\\")) return path;
  size_t split = path.find_last_of(L"\\/");
  if (split == std::wstring::npos && path.size() >= 2 && path[1] == L':') split = 1;
  std::wstring folder = split == std::wstring::npos ? L"." : path.substr(0, split + 1);
  std::wstring name = split == std::wstring::npos ? path : path.substr(split + 1);
  if (name == L"." || name == L"..") folder = path, name.clear();
  std::wstring full = full_path(folder);
  if (!full.empty() && full.back() != L'\\' && !name.empty()) full += L'\\';
  full += name;
  if (full.starts_with(L"\\\\")) return std::wstring(kLongUncPrefix) + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

}  // namespace

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::wstring utf8_to_utf16(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::filesystem::path to_native(const std::string& utf8_path) {
  return long_form(utf8_to_utf16(utf8_path));
}

std::string from_native(const std::filesystem::path& path) {
  std::wstring wide = path.native();
  if (wide.starts_with(kLongUncPrefix))
    wide = L"\\\\" + wide.substr(kLongUncPrefix.size());
  else if (wide.starts_with(kLongPrefix))
    wide.erase(0, kLongPrefix.size());
  if (wide.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

std::error_code windows_error(unsigned long e) {
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
    return std::make_error_code(std::errc::file_exists);
  return std::error_code(static_cast<int>(e), std::system_category());
}

namespace {

// The errno value for a failure to open a file: the reports name such
// failures with the same words on every system.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

namespace {

// A stream in `mode` on `handle`, which it takes over (and closes when it
// cannot be made).
std::FILE* stream_on(HANDLE handle, const char* mode, std::error_code* ec) {
  const bool writes = mode[0] == 'w' || std::strchr(mode, '+');
  errno = 0;
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (writes ? 0 : _O_RDONLY));
  if (fd < 0) {
    *ec = std::make_error_code(std::errc::too_many_files_open);
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (!file) {
    *ec = stdio_error();
    _close(fd);
  }
  return file;
}

}  // namespace

// Opened sharing deletion (fopen() shares none), so that an interrupted run
// can remove the temporary files that its workers still read back.
std::FILE* open_file(const std::string& path, const char* mode, std::error_code* ec) {
  const bool create = mode[0] == 'w', writes = create || std::strchr(mode, '+');
  HANDLE handle =
      CreateFileW(to_native(path).c_str(), GENERIC_READ | (writes ? GENERIC_WRITE : 0),
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *ec = std::error_code(errno_of(GetLastError()), std::generic_category());
    return nullptr;
  }
  return stream_on(handle, mode, ec);
}

std::error_code read_at(std::FILE* file, uint64_t offset, char* buffer, size_t size) {
  errno = 0;
  if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) return stdio_error();
  if (std::fread(buffer, 1, size, file) == size) return {};
  // A short read without an error is the end of the file.
  return std::ferror(file) ? stdio_error() : std::error_code(EIO, std::generic_category());
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  localtime_s(&result, &moment);
  return result;
}

namespace {

// A folder's claim is a handle that shares no deletion: nothing removes the
// folder while it is open. A file's claim is a lock on a byte far past its
// end, held by a handle that shares everything, so that the owner renames and
// removes the file without letting go of it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool lock_claim_byte(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;  // byte 2^62, which no write reaches
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

bool is_folder_claim(const PathClaim& claim) {
  BY_HANDLE_FILE_INFORMATION info;
  return claim.handle != -1 &&
         GetFileInformationByHandle(reinterpret_cast<HANDLE>(claim.handle), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE open_existing(const std::string& path, DWORD access, DWORD sharing) {
  return CreateFileW(to_native(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::optional<FileIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A handle with deletion and `access` to what `path` names, never through a
// link, when that is the claimed file itself; INVALID_HANDLE_VALUE with `ec`
// saying why, no_such_file_or_directory when something else stands there.
HANDLE open_claimed_for_deletion(const std::string& path, const PathClaim& claim, DWORD access,
                                 std::error_code* ec) {
  HANDLE handle = open_existing(path, DELETE | access, kShareAll);
  if (handle == INVALID_HANDLE_VALUE) {
    *ec = std::error_code(errno_of(GetLastError()), std::generic_category());
    return handle;
  }
  const std::optional<FileIdentity> named = identity_of(handle);
  if (named && named == identity_of(reinterpret_cast<HANDLE>(claim.handle))) return handle;
  CloseHandle(handle);
  *ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

std::FILE* open_regular_for_reading(const std::string& path, uint64_t* size, std::error_code* ec) {
  // Shared as open_file() shares it; a folder is opened too, to be told apart.
  HANDLE handle = CreateFileW(to_native(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *ec = std::error_code(errno_of(GetLastError()), std::generic_category());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *ec = not_a_regular_file();
  } else if (!GetFileInformationByHandle(handle, &info)) {
    *ec = windows_error(GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *ec = std::make_error_code(std::errc::is_a_directory);
  } else {
    std::FILE* file = stream_on(handle, "rb", ec);
    if (file) *size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return file;
  }
  CloseHandle(handle);
  return nullptr;
}

std::error_code create_claimed(const std::string& path, NewPath, PathClaim* claim) {
  HANDLE handle =
      CreateFileW(to_native(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows_error(GetLastError());
  if (!lock_claim_byte(handle)) {
    // Taken meanwhile by a process that removes abandoned files.
    CloseHandle(handle);
    return std::make_error_code(std::errc::file_exists);
  }
  claim->handle = reinterpret_cast<intptr_t>(handle);
  return {};
}

namespace {

StopFlag* interrupt_flag = nullptr;

// The first event (Ctrl-C, Ctrl-Break, closing the console, logoff,
// shutdown) sets the flag, a second one ends the program. The system ends
// the process as a handler returns from any but Ctrl-C and Ctrl-Break, so
// that handler waits for the program to end it once its run has stopped.
BOOL WINAPI on_console_event(DWORD event) {
  int expected = 0;
  // CTRL_C_EVENT is 0, which the flag keeps for "go on".
  if (!interrupt_flag->compare_exchange_strong(expected, static_cast<int>(event) + 1))
    end_process_as_interrupted(expected);
  interrupt_flag->notify_all();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (;;) Sleep(INFINITE);
}

// Whether a live claim holds the folder: asking for deletion fails while one
// shares none.
bool folder_claimed(const std::string& path) {
  HANDLE probe = open_existing(path, DELETE, kShareAll);
  if (probe == INVALID_HANDLE_VALUE) return true;
  CloseHandle(probe);
  return false;
}

}  // namespace

std::optional<PathClaim> claim_abandoned_path(const std::string& path) {
  // Held without deletion access, which would keep a folder from being listed
  // (listing shares no deletion); sharing it, so that an owner that just
  // released its claim on a folder still removes it.
  HANDLE handle = open_existing(path, GENERIC_READ, kShareAll);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? !folder_claimed(path)
                                                        : lock_claim_byte(handle)))
    return PathClaim{reinterpret_cast<intptr_t>(handle)};
  CloseHandle(handle);
  return std::nullopt;
}

void release_claim(PathClaim* claim) {
  if (claim->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(claim->handle));
  claim->handle = -1;
}

std::error_code use_private_folder(const std::string& path, bool create) {
  if (create && !CreateDirectoryW(to_native(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS)
    return windows_error(GetLastError());
  const DWORD attributes = GetFileAttributesW(to_native(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::make_error_code(std::errc::file_exists);
  return {};
}

// A file goes while it is claimed (its deletion pending until the claim
// ends), deleted by a handle to what its path names once that is known to
// be the claimed file. A folder's claim blocks removing it by this process
// too: released first, the folder can be taken by a run removing abandoned
// paths, and while that deletion is pending ours is denied access: the
// folder gone is success.
std::error_code remove_claimed(const std::string& path, PathClaim* claim) {
  if (claim->handle == -1) return remove_path(path);
  if (!is_folder_claim(*claim)) {
    std::error_code ec;
    HANDLE file = open_claimed_for_deletion(path, *claim, 0, &ec);
    if (file != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
        ec = windows_error(GetLastError());
      CloseHandle(file);
    } else if (ec == std::errc::no_such_file_or_directory &&
               GetFileAttributesW(to_native(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      ec.clear();  // something else stands there: not ours to remove
    }
    release_claim(claim);
    return ec;
  }
  release_claim(claim);
  std::error_code ec = remove_path(path);
  for (int attempt = 0; ec && attempt < 100; ++attempt) {
    if (GetFileAttributesW(to_native(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
      return {};
    Sleep(10);
    ec = remove_path(path);
  }
  return ec;
}

std::FILE* open_claimed_file(const PathClaim& claim, std::error_code* ec) {
  HANDLE own;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(claim.handle),
                       GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    *ec = windows_error(GetLastError());
    return nullptr;
  }
  return stream_on(own, "r+b", ec);
}

namespace {

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

std::error_code open_file_size(std::FILE* file, uint64_t* size) {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handle_of(file), &bytes)) return windows_error(GetLastError());
  *size = static_cast<uint64_t>(bytes.QuadPart);
  return {};
}

std::error_code flush_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0) return stdio_error();
  if (!FlushFileBuffers(handle_of(file))) return windows_error(GetLastError());
  return {};
}

void prefer_large_pages(void*, size_t) {}

void prefetch_file(std::FILE*) {}

// Renamed by a handle to the claimed file itself. Flushing it writes out the
// file system's log up to the rename, where the file system keeps one (NTFS).
std::error_code move_claimed_without_replacing(const std::string& from, const std::string& to,
                                               PathClaim* claim) {
  std::error_code ec;
  HANDLE file = open_claimed_for_deletion(from, *claim, GENERIC_WRITE, &ec);
  if (file == INVALID_HANDLE_VALUE) return ec;
  const std::wstring name = to_native(to).native();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  if (!SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
    ec = windows_error(GetLastError());
  else
    FlushFileBuffers(file);
  CloseHandle(file);
  if (!ec) release_claim(claim);
  return ec;
}

std::error_code copy_permission_bits(const std::string&, std::FILE*) { return {}; }

void on_interrupt(StopFlag* flag) {
  interrupt_flag = flag;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Not by ExitProcess(): it kills the other threads first and then runs the C
// runtime's exit code, which waits forever for a stream or heap lock that a
// killed worker held.
void end_process_as_interrupted(int) {
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  std::abort();  // not reached
}

bool is_link(uint32_t attributes, uint32_t reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

// Also past 260 characters, where the standard library's listing stops.
std::error_code list_folder(const std::string& folder, std::vector<FolderEntry>* entries) {
  // Its pattern would be "\*": the root of the current drive.
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::wstring pattern = to_native(folder).native();
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // The listing gives a reparse point's tag in dwReserved0.
    const FolderEntry::Kind kind =
        !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderEntry::kFile
        : is_link(found.dwFileAttributes, found.dwReserved0) ? FolderEntry::kLinkToFolder
                                                             : FolderEntry::kFolder;
    entries->push_back({from_native(std::filesystem::path(name)), kind});
  } while (FindNextFileW(search, &found));
  const DWORD last = GetLastError();
  FindClose(search);
  if (last == ERROR_NO_MORE_FILES) return {};
  return std::error_code(static_cast<int>(last), std::system_category());
}

std::error_code write_standard_stream(unsigned long which, std::FILE* stream,
                                      std::string_view text) {
  HANDLE console = GetStdHandle(which);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    // Redirected: UTF-8, with the stream's text mode turning "\n" into "\r\n".
    errno = 0;
    SetLastError(ERROR_SUCCESS);
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0)
      return {};
    // The C runtime calls a pipe whose reader has gone an invalid argument.
    if (GetLastError() == ERROR_NO_DATA) return std::make_error_code(std::errc::broken_pipe);
    return stdio_error();
  }
  // A console shows every character this way, whatever its code page holds.
  std::fflush(stream);
  const std::wstring wide = utf8_to_utf16(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1 << 14));
    if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr))
      return windows_error(GetLastError());
    if (written == 0) return std::make_error_code(std::errc::io_error);
    done += written;
  }
  return {};
}

void write_standard_error(std::string_view text) {
  write_standard_stream(STD_ERROR_HANDLE, stderr, text);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  // Backup semantics opens folders too.
  HANDLE h = CreateFileW(to_native(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identity_of(h);
  CloseHandle(h);
  return identity;
}

std::optional<uint64_t> physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

std::optional<uint64_t> address_space_limit() { return std::nullopt; }

// Its heap is shared by all threads already.
void share_allocator_pool_under_address_limit() {}

std::error_code free_space(const std::string& folder, uint64_t* bytes) {
  // The call takes a folder's path ending in a separator, in its plain form
  // (not the long form of to_native()).
  std::wstring wide = utf8_to_utf16(folder);
  if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr))
    return windows_error(GetLastError());
  *bytes = available.QuadPart;
  return {};
}

// A write to a closed pipe fails there (ERROR_NO_DATA) like any other.
namespace {

// The folder that the variable `name` names, when it is a full path: a
// relative one would name a different folder in each current folder.
std::optional<std::filesystem::path> folder_variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (!value || !std::filesystem::path(value).is_absolute()) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::string> state_folder() {
  const std::optional<std::filesystem::path> local = folder_variable(L"LOCALAPPDATA");
  if (!local) return std::nullopt;
  return from_native(*local / L"Update to Quelmira 2");
}

std::optional<std::string> home_folder() {
  const std::optional<std::filesystem::path> profile = folder_variable(L"USERPROFILE");
  if (!profile) return std::nullopt;
  return from_native(*profile);
}

std::string resolve_drive_relative(const std::string& path) {
  const bool drive_relative = path.size() >= 2 && path[1] == ':' &&
                              std::isalpha(static_cast<unsigned char>(path[0])) &&
                              (path.size() == 2 || !is_path_separator(path[2]));
  if (!drive_relative) return path;
  std::wstring full = full_path(utf8_to_utf16(path));
  // Some systems give the drive's current folder with a separator after it.
  if (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return from_native(std::filesystem::path(full));
}

}  // namespace updateToQuelmira2
