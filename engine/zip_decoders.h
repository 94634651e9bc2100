// The decoders of a ZIP entry's data: stored, deflate, bzip2 and LZMA.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "zip_directory.h"
#include "zip_source.h"

namespace updateToQuelmira2 {

// LZMA dictionaries above this are refused rather than allocated.
inline constexpr uint64_t kLzmaMemoryLimit = 1ull << 30;

// Decodes one entry's data: each call of next() gives the following bytes,
// nothing once the data has ended.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::string_view next() = 0;
};

// Throws Error unless the entry's data can be decoded: not encrypted, a
// method this reader decodes.
void check_decodable(const ZipEntry& entry);

std::unique_ptr<Decoder> new_decoder(const ArchiveSource& source, const ZipEntry& entry);

// Whether the deflate entry is decoded in one piece, its compressed and
// decoded data held whole.
bool decoded_whole(const ZipEntry& entry);

// The dictionary that decoding `size` bytes needs when the header asks for
// `asked`: nothing refers back further than the whole output.
uint64_t lzma_dictionary_needed(uint64_t asked, uint64_t size);

}  // namespace updateToQuelmira2
