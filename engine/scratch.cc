#include "scratch.h"

#include <system_error>

#include "error.h"
#include "files.h"
#include "owned_paths.h"
#include "platform.h"

namespace updateToQuelmira2 {

namespace {

constexpr const char* kScratchPrefix = "quelmira2-";

std::string temp_area() { return join_path(temp_folder(), ""); }

}  // namespace

std::string make_scratch_dir() {
  std::string path;
  if (std::error_code ec =
          create_owned_path(temp_area(), kScratchPrefix, NewPath::kPrivateFolder, &path))
    throw Error("cannot create a scratch folder in " + temp_folder() + ": " + ec.message());
  return path;
}

void remove_scratch_tree(const std::string& dir) { remove_owned_path(dir); }

void remove_abandoned_scratch_dirs() { remove_abandoned(temp_area(), kScratchPrefix); }

}  // namespace updateToQuelmira2
