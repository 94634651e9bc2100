// The scratch folders and temporary files of this process, and what killed
// runs left of theirs.
//
// Scratch folders live in a working area of the run in the temporary folder:
// a folder claimed (platform.h) while the process lives, which holds from its
// creation a record that marks it as a run's and lists, as they are made, the
// temporary files that the run creates elsewhere. The area exists while the
// run owns anything in that temporary folder and goes with the last of it.
// A later run removes exactly what a dead run recorded: an area whose record
// no live process claims, and the temporary files listed there; a folder or
// file without that record is never removed, whatever its name. Everything
// owned is registered, so that an interrupted run removes it. Safe to call
// from any thread.
#pragma once

#include <string>
#include <system_error>

#include "platform.h"

namespace updateToQuelmira2 {

// Creates a new private folder in this run's area of `temp_folder`, making
// the area when the run has none there.
std::error_code create_scratch_folder(const std::string& temp_folder, std::string* created_path);

// Creates a new file in `folder` (which ends in a separator, or is empty for
// the current folder) under a temporary name, recorded in this run's area of
// the system's temporary folder. Where no area can be made, the file is made
// all the same, without a record.
std::error_code create_temporary_file(const std::string& folder, NewPath kind,
                                      std::string* created_path);

// Removes an owned file, or folder with everything below it (never following
// links), and forgets it, also when its removal fails. Throws Error naming
// what could not be removed.
void remove_owned_path(const std::string& path);

// Renames an owned file to `to` unless something exists there
// (errc::file_exists); forgotten once moved.
std::error_code move_owned_file(const std::string& from, const std::string& to);

// Removes what dead runs recorded in `temp_folder`: each of their areas, with
// the temporary files its record lists. An area that cannot be removed
// wholly keeps its record, for a later run.
void remove_abandoned_areas(const std::string& temp_folder);

// Whether `folder` is a run's area (this run's or another's): it holds a
// run's record.
bool is_run_area(const std::string& folder);

// Removes every owned path as the process ends: nothing can be owned or
// forgotten afterwards (those calls wait for ever).
void remove_owned_paths_for_exit();

}  // namespace updateToQuelmira2
