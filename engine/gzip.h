// gzip streams (RFC 1952) on whole buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run_pools.h"

namespace updateToQuelmira2 {

// Decompresses every member of a gzip stream and joins their contents.
// Each member's CRC-32 and length are checked; runs of zero bytes after a
// member are skipped; anything else after the last member is an error, and
// so is data that does not start with a gzip member. Empty input gives an
// empty result. Throws Error naming the cause and its byte offset, or, when
// the content does not fit in memory or in `most` bytes, NotEnoughMemory
// with not_enough_memory_message() (size_text.h). Memory grows with the
// content as it arrives, whatever size the stream claims.
std::string gzip_decompress(std::string_view data, uint64_t most = UINT64_MAX);

// One gzip member holding `data`, deflated at `level` (1..12) with the
// threads and compressors of `pools`.
std::string gzip_compress(RunPools& pools, std::string_view data, int level);

}  // namespace updateToQuelmira2
