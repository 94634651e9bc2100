// Checks of a converted copy, read back from disk before it gets its name:
// what a faulty drive, a memory fault or our own writers could have spoiled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zip_format.h"

namespace updateToQuelmira2 {

// Size and CRC-32 of a document, kept while converting it to compare with
// what the written copy decompresses to.
struct ContentDigest {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest digest_of(std::string_view content);

// Throws Error("the converted copy did not read back correctly: <cause>")
// unless the gzip stream at `path` decompresses, its CRC-32 and size hold,
// and its content has the digest `expected`.
void check_live_set_copy(const std::string& path, const ContentDigest& expected);

// Throws Error("the converted copy did not read back correctly: <cause>")
// unless the file at `path` begins with `prefix`, followed by an archive of
// which every entry decodes with its CRC-32 holding, with the names and
// sizes of `packed`, in that order.
void check_archive_copy(const std::string& path, std::string_view prefix,
                        const std::vector<PackedEntry>& packed);

}  // namespace updateToQuelmira2
