#include "read_back.h"

#include <libdeflate.h>

#include <algorithm>
#include <functional>

#include "error.h"
#include "files.h"
#include "gzip.h"
#include "platform.h"
#include "zip_read.h"

namespace updateToQuelmira2 {

namespace {

// Runs `check`, giving every failure of it the prefix that tells the user
// which step failed.
void reading_back(const std::function<void()>& check) {
  try {
    check();
  } catch (const Error& e) {
    throw Error(std::string("the converted copy did not read back correctly: ") + e.what());
  }
}

std::string described(const PackedEntry& entry) {
  return entry.name + " (" + std::to_string(entry.size) + " bytes)";
}

void compare_entries(const std::vector<PackedEntry>& read, const std::vector<PackedEntry>& packed) {
  for (size_t i = 0; i < std::max(read.size(), packed.size()); ++i) {
    if (i < read.size() && i < packed.size() && read[i] == packed[i]) continue;
    if (i >= read.size()) throw Error("entry " + described(packed[i]) + " is missing");
    if (i >= packed.size()) throw Error("entry " + described(read[i]) + " was not packed");
    throw Error("entry " + described(read[i]) + " where " + described(packed[i]) + " was packed");
  }
}

// The first `size` bytes of the file (fewer when it is shorter).
std::string read_head(const std::string& path, size_t size) {
  uint64_t file_size = 0;
  FilePtr file = open_regular_file(path, "cannot read file", &file_size);
  std::string head(static_cast<size_t>(std::min<uint64_t>(size, file_size)), '\0');
  if (std::error_code ec = read_at(file.get(), 0, head.data(), head.size()))
    throw Error("cannot read file: " + ec.message());
  return head;
}

}  // namespace

ContentDigest digest_of(std::string_view content) {
  return {content.size(),
          static_cast<uint32_t>(libdeflate_crc32(0, content.data(), content.size()))};
}

void check_live_set_copy(const std::string& path, const ContentDigest& expected) {
  reading_back([&] {
    if (digest_of(gzip_decompress(read_file(path))) != expected)
      throw Error("its content differs from the converted set");
  });
}

void check_archive_copy(const std::string& path, std::string_view prefix,
                        const std::vector<PackedEntry>& packed) {
  reading_back([&] {
    if (!prefix.empty() && read_head(path, prefix.size()) != prefix)
      throw Error("the project data before the archive differs from what was written");
    compare_entries(read_archive_entries(ArchiveFile{path}), packed);
  });
}

}  // namespace updateToQuelmira2
