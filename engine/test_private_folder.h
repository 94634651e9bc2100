// A private folder for a test or a benchmark in the system's temporary
// folder.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "error.h"
#include "platform.h"

namespace updateToQuelmira2 {

// The system's temporary folder. Throws Error when the system cannot say.
inline std::string temp_folder() {
#ifdef _WIN32
  // Taken as the system gives it: a folder that cannot be used fails when a
  // private folder is made there, with its name in the message. A longer
  // one than the buffer is asked for again with the size the call needs.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD size = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (size == 0)
      throw Error(
          "cannot find the temporary folder (TMP, TEMP): " +
          std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
    if (size < buffer.size()) return from_native(std::filesystem::path(buffer.substr(0, size)));
    buffer.resize(size + 1);
  }
#else
  std::error_code ignored;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
  return temp.empty() ? std::string("/tmp") : temp.native();
#endif
}

// A new folder in the system's temporary folder, usable by the current user
// only (on Windows a new folder there inherits the owner-only access of the
// user's temporary folder).
inline std::string make_private_folder(const std::string& prefix) {
  const std::string folder = join_path(temp_folder(), "");
  for (;;) {
    const std::string path = folder + unique_name(prefix);
#ifdef _WIN32
    if (CreateDirectoryW(to_native(path).c_str(), nullptr)) return path;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) continue;
    throw Error("cannot make a folder in " + folder + ": " +
                std::error_code(static_cast<int>(error), std::system_category()).message());
#else
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno == EEXIST) continue;
    throw Error("cannot make a folder in " + folder + ": " +
                std::generic_category().message(errno));
#endif
  }
}

}  // namespace updateToQuelmira2
