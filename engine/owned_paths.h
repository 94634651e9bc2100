// What a run makes in the temporary folder and beside the projects it
// converts: its scratch folders and temporary files, and what killed runs
// left of theirs.
//
// Each user has a private folder in the temporary folder ("quelmira2-" and
// the user's ID; platform.h says what makes it private), which no other user
// can reach. A run works in an area of its own inside it: a folder claimed
// (platform.h) while the run lives, holding its scratch folders and a record
// of the temporary files it makes elsewhere, each written there before the
// file exists. The area exists while the run owns anything in that temporary
// folder, and stays where something it owns could not be removed. A later
// run removes every area in the private folder that no live process claims,
// with the temporary files its record lists: all of that is a run's by
// construction, and nothing else is ever removed, whatever its name. Safe to
// call from any thread.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "platform.h"

namespace updateToQuelmira2 {

// Creates a new, empty folder in this run's area of the system's temporary
// folder, usable by the current user only. Returns its full path; throws
// Error.
std::string make_scratch_dir();

// Creates a new file in `folder` (which ends in a separator, or is empty for
// the current folder) under a temporary name, recorded in this run's area of
// the system's temporary folder before it exists. Where no area can be made,
// the file is made all the same, without a record.
std::error_code create_temporary_file(const std::string& folder, NewPath kind,
                                      std::string* created_path);

// Removes an owned file, or folder with everything below it (never following
// links), and forgets it. What cannot be removed stays recorded, for a later
// run. Throws Error naming what could not be removed.
void remove_owned_path(const std::string& path);

// remove_owned_path() for a scratch folder, naming what could not be
// removed by its place in the folder ("cannot remove Media/take.wav in the
// temporary folder: ...").
void remove_scratch_tree(const std::string& dir);

// Renames an owned file to `to` unless something exists there
// (errc::file_exists); forgotten once moved.
std::error_code move_owned_file(const std::string& from, const std::string& to);

// Removes what dead runs left in the system's temporary folder: each of
// their areas, with the temporary files its record lists. An area that
// cannot be removed wholly keeps its record, for a later run. Opens nothing
// outside the user's private folder but the files that records list, and
// those without waiting: it takes as long as those removals take.
void remove_abandoned_scratch_dirs();

// The system's temporary folder, where scratch folders go; nothing when the
// system cannot say (scratch folders then fail, saying why).
std::optional<std::string> known_temp_folder();

// The identity of known_temp_folder(), when it has one.
std::optional<FileIdentity> temp_folder_identity();

// Whether `folder` is the current user's private folder, which holds the
// runs' areas (this run's and others').
bool is_run_area(const std::string& folder);

// Removes every owned path as the process ends, once an interrupt has begun
// ending it: nothing can be owned or forgotten afterwards (those calls wait
// for ever), and workers can make nothing more in the run's areas.
void remove_owned_paths_for_exit();

}  // namespace updateToQuelmira2
