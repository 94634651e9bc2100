// extract_archive on arbitrary bytes in memory, into a fresh scratch folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.h"
#include "owned_paths.h"
#include "zip_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updateToQuelmira2;
  const std::string dir = make_scratch_dir();
  try {
    extract_archive(std::string_view(reinterpret_cast<const char*>(data), size), dir);
  } catch (const Error&) {
  }
  remove_scratch_tree(dir);
  return 0;
}
