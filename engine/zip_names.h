// Entry names of ZIP archives: their two encodings (UTF-8 with flag bit 11,
// else IBM code page 437) and the paths they stand for in a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// The general purpose flag of a name recorded in UTF-8.
inline constexpr uint16_t kFlagUtf8Name = 1 << 11;

// A name as an archive records it.
struct ZipName {
  std::string bytes;
  bool utf8 = false;  // flag bit 11
  bool operator==(const ZipName&) const = default;
};

struct ZipNameHash {
  size_t operator()(const ZipName& name) const {
    return std::hash<std::string>()(name.bytes) ^ static_cast<size_t>(name.utf8);
  }
};

// An entry name as UTF-8: taken as UTF-8 with flag bit 11, else as CP437.
// Throws Error when a name flagged UTF-8 is not, up to its first NUL.
std::string decode_name(std::string_view raw, uint16_t flags);

// The name `text` (UTF-8) recorded in UTF-8 with the flag, or without it in
// code page 437, as decode_name() reads it back. Throws Error for a
// character that code page 437 lacks, which a name it decoded never holds.
ZipName encode_name(std::string_view text, bool utf8);

// The path of the file an entry named `name` stands for in a copy of the
// archive, its components joined by "/": the name ends at its first NUL;
// "/" and backslash separate; a leading drive, network share or separator,
// empty components, "." and ".." are dropped. Nothing else of the name
// changes. Empty when no component is left.
std::string safe_path(std::string_view name);

}  // namespace updateToQuelmira2
