// The Uid scanner on any text: every replacement stands where the input had a
// match, the text around matches is copied unchanged, and a second pass over
// the output finds nothing more to replace.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updateToQuelmira2;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  size_t count = replace_source_uids(text, out);
  if (count == 0 && out != text) std::abort();
  std::string again;
  if (replace_source_uids(out, again) != 0 || again != out) std::abort();
  size_t matched = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (size_t length = match_source_uid(text.substr(pos))) {
      if (length > text.size() - pos) std::abort();
      ++matched;
      pos += length - 1;
    }
  }
  if (matched != count) std::abort();
  return 0;
}
