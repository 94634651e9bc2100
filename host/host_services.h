// The host system's services that only the two programs use: the command
// line and what it asks, the console's streams, text files for the user, the
// file dialogs' pattern and the text viewer; with the engine's own
// (host_system.h). Paths are UTF-8 strings.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host_system.h"

namespace updateToQuelmira2 {

// The file-dialog pattern that shows every file ("*.*" on Windows; on POSIX
// that would hide names without a dot).
const char* all_files_pattern();

// The command-line arguments after the program's name, as UTF-8 (on Windows
// taken from the UTF-16 command line, not the ANSI argv).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// `path` with every "/" turned into the system's separator.
std::string with_native_separators(std::string path);

// The bytes of a text file holding `text` (UTF-8, "\n" line ends) in the
// system's conventions: unchanged on POSIX; on Windows the ANSI code page
// with "\r\n", or UTF-8 with a byte-order mark when the code page cannot
// represent every character.
std::string text_file_bytes(std::string_view text);

// Write UTF-8 text ("\n" line ends) to standard output, as
// write_standard_error() does to standard error, but returning the failure
// (a full disk it is redirected to).
std::error_code write_standard_output(std::string_view text);

// Has a write to a pipe that nobody reads any more fail with EPIPE, which the
// program reports, instead of ending the program (POSIX's SIGPIPE, ignored
// from then on, also by the programs it starts; Windows has no such signal).
void ignore_broken_pipe_signal();

// Whether `stream` goes to a terminal (a console window on Windows).
bool is_terminal(std::FILE* stream);

// Opens a text file for reading: Notepad on Windows, the desktop's default
// program elsewhere. Started directly, never through a shell (which would
// interpret characters of the path). Fails when it could not be started.
// Elsewhere than on Windows the desktop's opener (xdg-open) is then waited
// for while `keep_waiting` returns true (it is called again and again and
// should return soon): one that ends in failure meanwhile fails with its
// cause; one still running is not waited for any longer (it may be waiting
// for the program it started).
std::error_code open_in_text_viewer(const std::string& path,
                                    const std::function<bool()>& keep_waiting = {});

#ifdef _WIN32
// Notepad in the system's folder, never looked up by its bare name (which
// would search the program's and the current folder first).
std::wstring notepad_path();
#endif

// What a command line asks of a program besides paths to convert.
enum class Request { kConvert, kHelp, kVersion };

// kHelp for a lone "--help" or "-h" (also "/?" on Windows), kVersion for a
// lone "--version", but only when nothing exists at that path, which is then
// converted like any other; kConvert for everything else.
Request request_of(const std::vector<std::string>& args);

// The programs' version, such as "1.0.0".
const char* program_version();

// What the programs say for a named path that is empty.
inline constexpr const char* kEmptyPathMessage = "an empty path names no file or folder";

}  // namespace updateToQuelmira2
