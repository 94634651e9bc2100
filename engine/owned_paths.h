// The scratch folders and temporary files of this process: registered while
// they exist, so that an interrupted run removes them, and claimed
// (platform.h), so that a later run removes them only once this process is
// gone. Safe to call from any thread.
#pragma once

#include <string>
#include <system_error>

#include "platform.h"

namespace updateToQuelmira2 {

// create_unique_path(), the new path registered as this process's own.
std::error_code create_owned_path(const std::string& folder, const std::string& prefix,
                                  NewPath kind, std::string* created_path);

// Removes an owned file, or folder with everything below it (never following
// links), and forgets it, also when its removal fails. Throws Error naming
// what could not be removed.
void remove_owned_path(const std::string& path);

// Renames an owned file to `to` unless something exists there
// (errc::file_exists); forgotten once moved.
std::error_code move_owned_file(const std::string& from, const std::string& to);

// Removes the files and folders in `folder` (as for create_unique_path())
// named like unique paths with `prefix` that no live process claims: what a
// killed run left. Failures are passed over.
void remove_abandoned(const std::string& folder, const std::string& prefix);

// remove_abandoned(), once per folder and prefix in the life of the process.
void remove_abandoned_once(const std::string& folder, const std::string& prefix);

// Removes every owned path as the process ends: nothing can be owned or
// forgotten afterwards (those calls wait for ever).
void remove_owned_paths_for_exit();

}  // namespace updateToQuelmira2
