// Any bytes, compressed in pieces and joined, inflate back to themselves.
#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "deflate_join.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // One level of each matcher: fastest, lazy, near-optimal.
  static constexpr int kLevels[] = {1, 6, 10};
  updateToQuelmira2::RunPools pools;
  const std::string stream =
      updateToQuelmira2::deflate_in_pieces(pools, bytes, kLevels[size % 3], 1 + size % 5);
  std::string back(size, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const bool same = libdeflate_deflate_decompress(d, stream.data(), stream.size(), back.data(),
                                                  size, nullptr) == LIBDEFLATE_SUCCESS &&
                    back == bytes;
  libdeflate_free_decompressor(d);
  if (!same) std::abort();
  return 0;
}
