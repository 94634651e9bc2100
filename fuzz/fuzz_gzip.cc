// Any bytes: gzip_decompress either returns the joined members or throws Error.
#include <cstdint>
#include <string_view>

#include "error.h"
#include "gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    updateToQuelmira2::gzip_decompress({reinterpret_cast<const char*>(data), size});
  } catch (const updateToQuelmira2::Error&) {
  }
  return 0;
}
