#include "update_to_quelmira2.h"

#include <new>

#include "error.h"
#include "files.h"
#include "gzip.h"
#include "read_back.h"
#include "text_scan.h"

namespace updateToQuelmira2 {

size_t update_ableton_file(const std::string& file_path) {
  const std::string new_file_path = converted_copy_path(file_path, "_Quelmira2.als");
  if (path_exists(new_file_path)) return 0;

  std::string document = gzip_decompress(read_file(file_path));
  if (size_t bad = find_invalid_utf8(document); bad != std::string::npos)
    throw Error("invalid UTF-8 at byte " + std::to_string(bad) + " of the decompressed set");

  // The set is held whole, and converting it needs room beside it.
  const size_t document_size = document.size();
  try {
    const size_t replacements_made = replace_source_uids(document);
    if (replacements_made == 0) return 0;
    const ContentDigest digest = digest_of(document);
    const std::string compressed = gzip_compress(document, 9);
    std::string().swap(document);  // room for reading the copy back
    write_new_file(new_file_path, compressed, file_path,
                   [&](const std::string& temp_path) { check_live_set_copy(temp_path, digest); });
    return replacements_made;
  } catch (const std::bad_alloc&) {
    throw Error(not_enough_memory_message(document_size, true));
  }
}

}  // namespace updateToQuelmira2
