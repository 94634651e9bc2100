#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shellapi.h>
#include <process.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace updateToQuelmira2 {

std::string error_text(int error_number) {
  return std::generic_category().message(error_number);
}

#ifdef _WIN32

namespace {

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kChars[generator() % (sizeof kChars - 1)];
  return suffix;
}

}  // namespace

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::filesystem::path to_native(const std::string& utf8_path) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8_path.data()), utf8_path.size()));
}

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(from_native(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return arguments;
}

std::string from_native(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string with_native_separators(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string text_file_bytes(std::string_view text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (crlf.empty()) return crlf;
  int wide_size = MultiByteToWideChar(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), wide.data(), wide_size);
  BOOL lossy = FALSE;
  int ansi_size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr, 0,
                                      nullptr, &lossy);
  // A name the code page cannot hold would be garbled; Notepad reads UTF-8 marked by a BOM.
  if (lossy) return "\xEF\xBB\xBF" + crlf;
  std::string ansi(static_cast<size_t>(ansi_size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, ansi.data(), ansi_size,
                      nullptr, nullptr);
  return ansi;
}

std::FILE* open_file(const std::string& path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(to_native(path).c_str(), wide_mode.c_str());
}

std::FILE* create_unique_file(const std::string& folder, const std::string& prefix,
                              std::string& created_path, std::error_code& error) {
  for (;;) {
    std::string candidate = folder + prefix + random_suffix();
    HANDLE h = CreateFileW(to_native(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
      return nullptr;
    }
    CloseHandle(h);
    std::FILE* file = open_file(candidate, "wb");
    if (!file) {
      error = std::error_code(errno, std::generic_category());
      return nullptr;
    }
    created_path = candidate;
    return file;
  }
}

int read_at(std::FILE* file, uint64_t offset, char* buffer, size_t size) {
  if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) return errno ? errno : EIO;
  if (std::fread(buffer, 1, size, file) == size) return 0;
  return std::ferror(file) && errno ? errno : EIO;
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  localtime_s(&result, &moment);
  return result;
}

std::error_code create_private_dir(const std::string& path) {
  // A new directory under the user's temp folder inherits its owner-only ACL.
  if (CreateDirectoryW(to_native(path).c_str(), nullptr)) return {};
  DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return std::error_code(static_cast<int>(e), std::system_category());
}

std::error_code move_without_replacing(const std::string& from, const std::string& to) {
  if (MoveFileExW(to_native(from).c_str(), to_native(to).c_str(), 0)) return {};
  DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
    return std::make_error_code(std::errc::file_exists);
  return std::error_code(static_cast<int>(e), std::system_category());
}

void advise_large_buffer(void*, size_t) {}

bool file_identity(const std::string& path, FileIdentity& identity) {
  // Backup semantics opens folders too.
  HANDLE h = CreateFileW(to_native(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!known) return false;
  identity = {info.dwVolumeSerialNumber,
              (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)); }

std::string temp_folder() { return from_native(std::filesystem::temp_directory_path()); }

std::string home_folder() {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  return profile ? from_native(std::filesystem::path(profile)) : std::string();
}

bool open_in_text_viewer(const std::string& path) {
  std::wstring command_line = L"notepad.exe \"" + to_native(path).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

#else

bool is_path_separator(char c) { return c == '/'; }

std::filesystem::path to_native(const std::string& utf8_path) { return utf8_path; }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string from_native(const std::filesystem::path& path) { return path.native(); }

std::string with_native_separators(std::string path) { return path; }

std::string text_file_bytes(std::string_view text) { return std::string(text); }

std::FILE* open_file(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* create_unique_file(const std::string& folder, const std::string& prefix,
                              std::string& created_path, std::error_code& error) {
  std::string pattern = folder + prefix + "XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  // mkstemp makes the file private; give it the permissions of any new file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    error = std::error_code(errno, std::generic_category());
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  created_path = pattern;
  return file;
}

int read_at(std::FILE* file, uint64_t offset, char* buffer, size_t size) {
  while (size > 0) {
    ssize_t n = pread(fileno(file), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    buffer += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return 0;
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  localtime_r(&moment, &result);
  return result;
}

std::error_code create_private_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

std::error_code move_without_replacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS)
    return std::error_code(errno, std::generic_category());
#endif
  // File systems without renameat2 flags: a hard link also refuses to replace.
  if (link(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  unlink(from.c_str());
  return {};
}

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

bool file_identity(const std::string& path, FileIdentity& identity) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return true;
}

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)); }

std::string temp_folder() {
  std::error_code ignored;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
  return temp.empty() ? std::string("/tmp") : temp.native();
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return std::string();
}

bool open_in_text_viewer(const std::string& path) {
  // Double fork so that the viewer is not our child and leaves no zombie.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    pid_t pid;
    const char* argv[] = {"xdg-open", path.c_str(), nullptr};
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

}  // namespace updateToQuelmira2
