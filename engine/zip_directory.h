// A ZIP archive's central directory (PKWARE APPNOTE): reading it, and
// locating it behind other data.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_to_quelmira2.h"
#include "zip_source.h"

namespace updateToQuelmira2 {

// An entry as the central directory records it, its local header checked.
struct ZipEntry {
  std::string raw_name;  // as recorded
  std::string text;      // the whole name decoded to UTF-8, NULs and all: the entry's identity
  std::string name;      // decoded up to its first NUL, as messages name it
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t name_position = 0;  // of the raw name in its central directory record
  uint64_t local_header = 0;   // position in the source, shift applied
  uint64_t data_position = 0;  // of its compressed data in the source
  bool folder = false;
};

// Reads the directory and every entry's local header. The archive may
// follow other bytes, with offsets counting from its own first byte or from
// the source's. Throws Error when it cannot be read, "archive entries
// overlap" when two entries share bytes of their local records and data;
// NotEnoughMemory when holding it would take more than `memory_cap` bytes.
std::vector<ZipEntry> read_zip_directory(const ArchiveSource& source,
                                         uint64_t memory_cap = kNoMemoryLimit);

// For trying each position in `data` as the start of an archive that ends
// `data`: where its directory reads from, found by reading it once. A start
// only decides which bytes before the records are seen.
struct DirectoryReach {
  // Starts below this see every record in front of the end record; the
  // directory reads from them up to `highest_start`, when it reads at all.
  uint64_t far_below = std::numeric_limits<uint64_t>::max();
  std::optional<uint64_t> highest_start;
};

// NotEnoughMemory when holding the directory would take more than
// `memory_cap` bytes, as for read_zip_directory().
DirectoryReach directory_reach(std::string_view data, uint64_t memory_cap = kNoMemoryLimit);

// Whether reading the archive on the bytes of `data` from `start` on gets
// past its directory (every record, every local header inside the source),
// in constant time for all but the few starts near the end record.
bool directory_reads_from(const DirectoryReach& reach, std::string_view data, uint64_t start,
                          uint64_t memory_cap = kNoMemoryLimit);

// The directory's steps, for what an archive declares without holding its
// directory (declared_contents()).

struct Directory {
  uint64_t begin = 0;  // in the source
  uint64_t size = 0;
  uint64_t recorded_offset = 0;
  std::vector<ZipEntry> entries;  // in the order of their records
};

Directory locate_directory(const ArchiveSource& source, std::string& buffer);

// Hands each entry of the central directory to `take`, in the order of its
// records; every entry's local header must lie inside the source, so that a
// source beginning inside an archive fails here, before anything is decoded
// or written. The records are read in windows, so that scanning a large
// directory holds little.
void for_each_entry(const ArchiveSource& source, const Directory& dir,
                    const std::function<void(ZipEntry&&)>& take);

// What holding the entries of a directory takes: a window of its records,
// each entry in a vector that may hold three times as many while it grows,
// and its names, the decoded one up to three times as long as the recorded.
uint64_t entries_memory(uint64_t entries, uint64_t name_bytes);

// Position of the entry's data, after checking its local header.
uint64_t entry_data_position(const ArchiveSource& source, const ZipEntry& entry);

}  // namespace updateToQuelmira2
