#include "scratch.h"

#include <system_error>

#include "error.h"
#include "owned_paths.h"
#include "platform.h"

namespace updateToQuelmira2 {

std::string make_scratch_dir() {
  std::string path;
  if (std::error_code ec = create_scratch_folder(temp_folder(), &path))
    throw Error("cannot create a scratch folder in " + temp_folder() + ": " + ec.message());
  return path;
}

void remove_scratch_tree(const std::string& dir) { remove_owned_path(dir); }

void remove_abandoned_scratch_dirs() { remove_abandoned_areas(temp_folder()); }

}  // namespace updateToQuelmira2
