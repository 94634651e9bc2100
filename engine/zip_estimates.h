// What converting a ZIP archive holds, stated before any entry is decoded:
// from its directory, its local headers and its LZMA properties.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "zip_directory.h"
#include "zip_source.h"

namespace updateToQuelmira2 {

// What the decoder of `entry` holds besides its piece of compressed data.
uint64_t decoding_memory(const ArchiveSource& source, const ZipEntry& entry);

// What an archive's directory and its entries' headers declare.
struct DeclaredContents {
  uint64_t entries = 0;
  uint64_t directory_size = 0;    // bytes of its central directory records
  uint64_t directory_memory = 0;  // that reading it, or a copy's, whole holds
  uint64_t total_size = 0;        // of all entries, decompressed
  uint64_t decoding_memory = 0;   // that reading one entry holds at most
  uint64_t largest_picked = 0;    // the size of the largest entry picked
};

// Read from the directory, the local headers and the LZMA properties, without
// decoding any entry or holding the directory; nothing when the directory
// cannot be read. `pick`, when given, picks entries by their names, of which
// `largest_picked` tells.
std::optional<DeclaredContents> declared_contents(
    const ArchiveFile& source, const std::function<bool(std::string_view name)>& pick = {});

}  // namespace updateToQuelmira2
