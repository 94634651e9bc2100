#include "scratch_dirs.h"

#include <algorithm>
#include <exception>

#include "owned_paths.h"

namespace updateToQuelmira2 {

std::string hold_new_scratch_dir(ScratchDirs& dirs) {
  dirs.held.push_back(make_scratch_dir());
  return dirs.held.back();
}

void remove_held_scratch_dir(ScratchDirs& dirs, const std::string& dir) {
  std::string removed = dir;  // `dir` may refer into `held`
  std::erase(dirs.held, removed);
  remove_scratch_tree(removed);
}

size_t with_scratch_dirs(const std::function<size_t(ScratchDirs& dirs)>& body) {
  ScratchDirs dirs;
  std::exception_ptr failure;
  size_t result = 0;
  try {
    result = body(dirs);
  } catch (...) {
    failure = std::current_exception();
  }
  std::exception_ptr removal_failure;
  while (!dirs.held.empty()) {
    try {
      remove_held_scratch_dir(dirs, dirs.held.back());
    } catch (...) {
      // Every directory is still tried; the first failure is reported.
      if (!removal_failure) removal_failure = std::current_exception();
    }
  }
  if (removal_failure) std::rethrow_exception(removal_failure);
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace updateToQuelmira2
