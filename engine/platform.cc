#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <windows.h>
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

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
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
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::filesystem::path to_native(const std::string& utf8_path) {
  return long_form(utf8_to_utf16(utf8_path));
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
  const std::wstring wide = utf8_to_utf16(crlf);
  const int wide_size = static_cast<int>(wide.size());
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

std::error_code list_native_folder(const std::string& folder, std::vector<NativeEntry>& entries) {
  std::wstring pattern = to_native(folder).native();
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({from_native(std::filesystem::path(name)),
                       (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileW(search, &found));
  const DWORD last = GetLastError();
  FindClose(search);
  if (last == ERROR_NO_MORE_FILES) return {};
  return std::error_code(static_cast<int>(last), std::system_category());
}

void write_standard_output(std::string_view text) {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    // Redirected: UTF-8, with the stream's text mode turning "\n" into "\r\n".
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  // A console shows every character this way, whatever its code page holds.
  const std::wstring wide = utf8_to_utf16(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1 << 14));
    if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

std::string temp_folder() {
  // Taken as the system gives it: a folder that cannot be used fails when the
  // scratch folder is created there, with its name in the message.
  wchar_t buffer[MAX_PATH + 1];
  DWORD size = GetTempPathW(MAX_PATH + 1, buffer);
  return from_native(std::filesystem::path(std::wstring(buffer, size)));
}

std::string home_folder() {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  return profile ? from_native(std::filesystem::path(profile)) : std::string();
}

bool open_in_text_viewer(const std::string& path) {
  std::wstring command_line = L"notepad.exe \"" + utf8_to_utf16(path) + L"\"";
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

void write_standard_output(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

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
