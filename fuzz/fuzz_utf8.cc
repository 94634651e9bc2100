// find_invalid_utf8 agrees with a plain decoder written from the definition.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text_scan.h"

namespace {

// Offset of the first ill-formed sequence, decoding code point by code point.
size_t reference(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i];
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > n) return i;
    if (length > 1) c &= 0x3F >> (length - 1);
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      c = c << 6 | (s[i + k] & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (updateToQuelmira2::find_invalid_utf8(text) != reference(data, size)) std::abort();
  return 0;
}
