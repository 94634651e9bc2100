// The Uid scanner on any text: the in-place replacement equals a plain
// left-to-right copy built from match_source_uid, and a second pass over its
// output finds nothing more to replace.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updateToQuelmira2;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string expected;
  size_t matched = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (size_t length = match_source_uid(text.substr(pos))) {
      if (length > text.size() - pos) std::abort();
      expected += target_uid_element();
      pos += length;
      ++matched;
    } else {
      expected += text[pos++];
    }
  }
  std::string replaced(text);
  if (replace_source_uids(replaced) != matched || replaced != expected) std::abort();
  if (replace_source_uids(replaced) != 0 || replaced != expected) std::abort();
  return 0;
}
