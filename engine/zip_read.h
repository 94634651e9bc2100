// Reading ZIP archives (PKWARE APPNOTE): the directory, and each entry's
// data decoded in pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "thread_slots.h"
#include "update_to_quelmira2.h"
#include "zip_format.h"
#include "zip_names.h"

namespace updateToQuelmira2 {

// An archive stored in a file.
struct ArchiveFile {
  std::string path;
};

// The bytes an archive is read from: memory, or an open file read at
// positions, so that only the records and pieces of one entry's data are
// held at a time. Nothing before its first byte is read.
struct ArchiveSource {
  std::string_view memory;
  std::FILE* file = nullptr;
  uint64_t size = 0;
};

ArchiveSource source_in_memory(std::string_view bytes);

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

// Throws Error unless the entry's data can be decoded: not encrypted, a
// method this reader decodes.
void check_decodable(const ZipEntry& entry);

// An entry's data in the source and what its records say of it, as a
// caller checking it itself sees it.
struct EntryData {
  std::string name;  // decoded, as messages name the entry
  uint16_t method = 0;
  uint32_t crc = 0;       // as recorded
  uint64_t size = 0;      // decoded, as recorded
  uint64_t position = 0;  // of its compressed data in the source
  uint64_t compressed_size = 0;
};

EntryData entry_data(const ZipEntry& entry);

// Asked, where an entry's data would be checked against its recorded
// CRC-32, whether the caller has checked it itself; it may throw Error to
// refuse the entry.
using EntryCheck = std::function<bool(const EntryData&)>;

class Decoder;

// An entry's data, decoded in pieces. Refuses, before decoding, an entry
// whose decoder would hold more than `memory_cap` bytes ("not enough memory
// to decode ZIP entry a.wav", NotEnoughMemory). Each piece is counted and
// summed; the last one checks the size and, unless `checked_by_caller`, the
// CRC-32 recorded ("ZIP entry a.wav: CRC-32 mismatch").
class EntryReader {
 public:
  EntryReader(const ArchiveSource& source, const ZipEntry& entry, uint64_t memory_cap,
              bool checked_by_caller = false);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Appends the next bytes of the data to `out`, up to `most` of them; on
  // reaching the end, checks the data as a whole. Returns whether it
  // appended any.
  bool read(std::string& out, size_t most);
  // Reads to the end, refusing data beyond the recorded size, and checks it.
  void finish();
  // CRC-32 of what was read so far.
  uint32_t crc() const { return crc_; }

 private:
  // Decodes the next bytes into `pending_`, counted and summed; at the end
  // of the data, checks it as a whole and sets `ended_`.
  void fetch();

  const ZipEntry& entry_;
  bool checked_by_caller_;
  std::unique_ptr<Decoder> decoder_;
  // Decoded and not yet handed out: the decoder's own output, valid until
  // it is asked for more.
  std::string_view pending_;
  uint64_t count_ = 0;
  uint32_t crc_ = 0;
  bool ended_ = false;
};

// The whole of an entry's data, CRC-checked.
std::string read_entry(const ArchiveSource& source, const ZipEntry& entry, uint64_t memory_cap);

// Decodes the entry's data at its position in `source` and throws Error "ZIP
// entry a.txt: CRC-32 mismatch" when its CRC-32 is not the recorded one.
void check_entry_data(std::string_view source, const EntryData& entry);

// What the decoder of `entry` holds besides its piece of compressed data.
uint64_t decoding_memory(const ArchiveSource& source, const ZipEntry& entry);

// What an archive's directory and its entries' headers declare.
struct DeclaredContents {
  uint64_t entries = 0;
  uint64_t directory_size = 0;    // bytes of its central directory records
  uint64_t directory_memory = 0;  // that reading it, or a copy's, whole holds
  uint64_t total_size = 0;        // of all entries, decompressed
  uint64_t decoding_memory = 0;   // that reading one entry holds at most
  uint64_t largest_picked = 0;    // the size of the largest entry picked
};

// Read from the directory, the local headers and the LZMA properties, without
// decoding any entry or holding the directory; nothing when the directory
// cannot be read. `pick`, when given, picks entries by their names, of which
// `largest_picked` tells.
std::optional<DeclaredContents> declared_contents(
    const ArchiveFile& source, const std::function<bool(std::string_view name)>& pick = {});

// Reads every entry of the archive in an open file, decoding its data and
// checking its CRC-32. Returns the entries (names as recorded, decoded) in
// the order of the central directory, side by side on the threads of
// `threads` that are free. Throws Error at the first failure.
// `between_entries` is called as each entry or run of small ones is read.
std::vector<PackedEntry> read_archive_entries(ThreadSlots& threads, std::FILE* file,
                                              const std::function<void()>& between_entries = {});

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

}  // namespace updateToQuelmira2
