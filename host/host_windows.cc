#include "host_services.h"

#include <filesystem>

#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include "platform.h"

// The programs' services on Windows.

namespace updateToQuelmira2 {

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i)
    arguments.push_back(from_native(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return arguments;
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
  // With UTF-8 as the ANSI code page (a Windows option), the text is in it
  // already; the conversion below would refuse the flags that UTF-8 takes none of.
  if (crlf.empty() || GetACP() == CP_UTF8) return crlf;
  const std::wstring wide = utf8_to_utf16(crlf);
  const int wide_size = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  int ansi_size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr,
                                      0, nullptr, &lossy);
  // A name the code page cannot hold would be garbled, and a failed conversion
  // would leave nothing; Notepad reads UTF-8 marked by a BOM.
  if (lossy || ansi_size == 0) return "\xEF\xBB\xBF" + crlf;
  std::string ansi(static_cast<size_t>(ansi_size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, ansi.data(), ansi_size,
                      nullptr, nullptr);
  return ansi;
}

std::error_code write_standard_output(std::string_view text) {
  return write_standard_stream(STD_OUTPUT_HANDLE, stdout, text);
}

void ignore_broken_pipe_signal() {}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)); }

std::wstring notepad_path() {
  wchar_t folder[MAX_PATH + 1];
  const UINT size = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (size == 0 || size > MAX_PATH) return L"C:\\Windows\\System32\\notepad.exe";
  return std::wstring(folder, size) + L"\\notepad.exe";
}

// Notepad's start is all there is to know: it shows the file or says why not.
std::error_code open_in_text_viewer(const std::string& path, const std::function<bool()>&) {
  const std::wstring program = notepad_path();
  std::wstring command_line = L"\"" + program + L"\" \"" + utf8_to_utf16(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return windows_error(GetLastError());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

const char* all_files_pattern() { return "*.*"; }

}  // namespace updateToQuelmira2
