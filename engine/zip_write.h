// Writing ZIP archives (PKWARE APPNOTE) entry by entry into an open file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "zip_format.h"
#include "zip_names.h"

namespace updateToQuelmira2 {

// Thrown when an archive cannot be written: a fault of the drive it goes
// to, not of what is written.
struct ArchiveWriteError : Error {
  using Error::Error;
};

// The number of pieces an entry of `size` bytes is given in: at least one,
// also when it is empty.
uint64_t pieces_of(uint64_t size);

// An entry's central directory record, as it is being written.
struct ZipRecord {
  std::string name;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  bool zip64_sizes = false;  // both sizes in the Zip64 extra field
};

// Writes an archive from the file's current position on, its offsets
// counting from there: every entry deflated, no folder entries, no
// comments, each entry's time `written`, Zip64 records only where sizes,
// offsets or the entry count need them. Small records and pieces are
// gathered and written together: all is written once finish() returns.
// Throws ArchiveWriteError "cannot write <shown_path>: <cause>".
class ZipWriter {
 public:
  ZipWriter(std::FILE* file, std::string shown_path, std::time_t written);

  // Adds the entry `name` ("/" between components) of `size` bytes, given
  // in pieces_of(size) pieces: each piece's bytes and their deflated form,
  // in order, and the CRC-32 of the bytes where the caller has it (else it
  // is computed here).
  void begin_entry(const ZipName& name, uint64_t size);
  void add_piece(std::string_view data, std::string_view deflated,
                 std::optional<uint32_t> data_crc = std::nullopt);
  // Writes the central directory and the end records.
  void finish();

 private:
  [[noreturn]] void fail() const;
  void put(std::string_view bytes);
  void write_out();
  bool needs_zip64(uint64_t value) const;

  std::FILE* file_;
  std::string shown_path_;
  uint16_t time_ = 0, date_ = 0;
  uint64_t offset_ = 0;
  std::vector<ZipRecord> records_;
  uint64_t pieces_left_ = 0;     // of the entry being written
  bool header_written_ = false;  // of the entry being written
  std::fpos_t header_at_{};      // of the entry being written, in the file
  // Small records and pieces gathered for one write; what was put before
  // `buffered_from_` has gone to the file.
  std::string buffer_;
  uint64_t buffered_from_ = 0;
};

// What is held at most beside a record per entry while pieces are deflated
// side by side on the threads that a project may use.
uint64_t packing_memory();

// The most that ZipWriter writes for `files` files of `total_size` bytes in
// all, read from an archive whose directory records take `directory_size`
// bytes.
uint64_t packed_size_bound(uint64_t total_size, uint64_t files, uint64_t directory_size);

}  // namespace updateToQuelmira2
