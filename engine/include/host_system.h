// The host system's services that the engine uses and its callers share:
// paths as UTF-8 strings and their native form, files written in place,
// the home folder and standard error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

std::filesystem::path to_native(const std::string& utf8_path);
std::string from_native(const std::filesystem::path& path);

// Write UTF-8 text ("\n" line ends) to standard error: on Windows with
// "\r\n", as UTF-16 to a console window so that every character shows;
// UTF-8 when redirected. A failure is passed over, as there is nowhere left
// to say so.
void write_standard_error(std::string_view text);

// The current user's home folder ($HOME, else the user database's entry on
// POSIX; %USERPROFILE% on Windows); nothing when the system names none as a
// full path.
std::optional<std::string> home_folder();

// Writes `data` over the file at `path` in place, not through a temporary
// file. Throws Error naming the path and the cause.
void overwrite_file(const std::string& path, std::string_view data);

// Anything at `path`, a dangling symbolic link included.
bool path_exists(const std::string& path);

// `folder` and `name` with the system's separator between them, unless the
// folder already ends in a separator.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace updateToQuelmira2
