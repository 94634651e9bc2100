// A ZIP entry's data, decoded in pieces and checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zip_directory.h"
#include "zip_source.h"

namespace updateToQuelmira2 {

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

}  // namespace updateToQuelmira2
