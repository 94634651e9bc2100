// Scratch directories: private working trees in the system's temporary area.
#pragma once

#include <string>

namespace updateToQuelmira2 {

// Creates a new, empty directory under a new name in the temporary area,
// usable by the current user only, and owned by this process (owned_paths.h).
// Returns its full path; throws Error.
std::string make_scratch_dir();

// Deletes `dir` and everything below it. Throws Error naming what could not
// be removed.
void remove_scratch_tree(const std::string& dir);

// Removes what runs no longer alive left in the temporary area: their
// scratch directories and the temporary files they recorded.
void remove_abandoned_scratch_dirs();

}  // namespace updateToQuelmira2
