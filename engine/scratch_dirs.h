// The scratch directories one converter call holds, removed on every way out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace updateToQuelmira2 {

struct ScratchDirs {
  std::vector<std::string> held;  // in the order they were made
};

// Makes a scratch directory and holds it. Throws Error.
std::string hold_new_scratch_dir(ScratchDirs& dirs);

// Removes a held scratch directory; it is no longer held, even when its
// removal fails. Throws Error.
void remove_held_scratch_dir(ScratchDirs& dirs, const std::string& dir);

// Runs `body` and then removes every scratch directory it still holds, the
// newest first, whether `body` returned or threw. A failed removal is thrown
// in place of whatever was leaving (the first one, when several fail).
size_t with_scratch_dirs(const std::function<size_t(ScratchDirs& dirs)>& body);

}  // namespace updateToQuelmira2
