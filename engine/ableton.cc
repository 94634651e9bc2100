#include "update_to_quelmira2.h"

#include <algorithm>
#include <new>

#include "byte_order.h"
#include "deflate_codec.h"
#include "error.h"
#include "files.h"
#include "formats.h"
#include "gzip.h"
#include "read_back.h"
#include "memory_needed.h"
#include "platform.h"
#include "size_text.h"
#include "temp_copy.h"
#include "text_scan.h"

namespace updateToQuelmira2 {

namespace {

// The content size that a gzip file's trailer states (modulo 2^32), if
// deflate could reach it from `size` bytes; else 0. In a file of several
// members it is the last one's. Anything but a regular file has size 0.
uint64_t stated_gzip_size(const std::string& path, uint64_t size) {
  if (size < 18) return 0;
  std::error_code ec;
  uint64_t opened_size = 0;
  FilePtr file(open_regular_for_reading(path, &opened_size, &ec));
  char trailer[4];
  if (!file || opened_size != size || read_at(file.get(), size - 4, trailer, 4)) return 0;
  const uint64_t stated = read_le32(trailer);
  return stated <= kMaxDeflateRatio * size ? stated : 0;
}

// What the document of a set of `size` bytes may hold as first decoded:
// what gzip reading reserves at least, four times the file, or what its
// trailer states.
uint64_t document_size_bound(const std::string& path, uint64_t size) {
  return std::max(4 * size, stated_gzip_size(path, size));
}

}  // namespace

// The file, its document and the document's compressed copy.
uint64_t ableton_memory_needed(const std::string& path) {
  const uint64_t size = regular_file_size(path);
  if (size == 0) return kBufferMemory;
  return kBufferMemory + size + 2 * document_size_bound(path, size);
}

// The document deflated in at most eight pieces, each within deflate's
// bound and ended by a few bytes, in a gzip member.
uint64_t ableton_copy_size(const std::string& path) {
  const uint64_t document = document_size_bound(path, regular_file_size(path));
  return kFileRecordSpace + 18 + libdeflate_deflate_compress_bound(nullptr, document) +
         8 * (libdeflate_deflate_compress_bound(nullptr, 0) + 5);
}

size_t convert_live_set(const std::string& file_path, const ProjectContext& context) {
  const std::string new_file_path = converted_copy_path(file_path, kLiveSet.copy_suffix);
  if (path_exists(new_file_path)) return 0;

  std::string document;
  {
    const std::string data = read_file(file_path, context.memory_left(kBufferMemory));
    // The document and its compressed copy share what the file leaves.
    document = gzip_decompress(data, context.memory_left(kBufferMemory + data.size()) / 2);
  }
  if (size_t bad = find_invalid_utf8(document); bad != std::string::npos)
    throw Error("invalid UTF-8 at byte " + std::to_string(bad) + " of the decompressed set");

  // The set is held whole, and converting it needs room beside it.
  const size_t document_size = document.size();
  try {
    const size_t replacements_made = replace_source_uids(document);
    if (replacements_made == 0) return 0;
    const ContentDigest digest = digest_of(document);
    const std::string compressed = gzip_compress(*context.pools, document, 9);
    std::string().swap(document);  // room for reading the copy back
    TempCopy copy(new_file_path, file_path, context);
    copy.write(compressed);
    check_live_set_copy(copy.read_back(), digest);
    return copy.commit() ? replacements_made : 0;
  } catch (const std::bad_alloc&) {
    throw NotEnoughMemory(not_enough_memory_message(document_size, true));
  }
}

}  // namespace updateToQuelmira2
