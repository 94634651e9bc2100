// Any bytes: gzip_decompress either returns or throws Error; the bytes
// compressed in pieces and joined decompress back to themselves.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "deflate_join.h"
#include "error.h"
#include "gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updateToQuelmira2;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    gzip_decompress(bytes);
  } catch (const Error&) {
  }
  const int level = 1 + size % 12;
  const std::string stream = deflate_in_pieces(bytes, level, 1 + size % 5);
  std::string back(size, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (libdeflate_deflate_decompress(d, stream.data(), stream.size(), back.data(), size, nullptr) !=
          LIBDEFLATE_SUCCESS ||
      back != bytes)
    std::abort();
  libdeflate_free_decompressor(d);
  return 0;
}
