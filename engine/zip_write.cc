#include "zip_write.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "deflate_join.h"
#include "error.h"
#include "files.h"
#include "ordered_work.h"
#include "owned_paths.h"
#include "platform.h"
#include "thread_slots.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

constexpr int kDeflateLevel = 6;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;  // Zip64
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint32_t kRegularFileMode = 0100000;

struct Record {
  std::string name;
  uint16_t flags = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint32_t external_attributes = 0;
  bool zip64_sizes = false;  // both sizes in the Zip64 extra field
};

struct Writer {
  std::FILE* file;
  const std::string& path;
  bool always_zip64;
  uint64_t offset = 0;
  std::vector<Record> records;

  [[noreturn]] void fail() const { throw Error(cannot_write_message(path, stdio_error())); }
  void put(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail();
    offset += bytes.size();
  }
  std::fpos_t position() const {
    std::fpos_t at;
    if (std::fgetpos(file, &at) != 0) fail();
    return at;
  }
  // Writes `bytes` over what stands at `at`, then goes on at the end.
  void put_back(const std::fpos_t& at, std::string_view bytes) {
    const std::fpos_t end = position();
    if (std::fsetpos(file, &at) != 0) fail();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail();
    if (std::fsetpos(file, &end) != 0) fail();
  }
  bool needs_zip64(uint64_t value) const { return always_zip64 || value >= kZip64Marker32; }
};

uint32_t field32(const Writer& w, uint64_t value) {
  return w.needs_zip64(value) ? kZip64Marker32 : static_cast<uint32_t>(value);
}

// The file's last modification in local time, as DOS time and date fields.
void set_dos_time(const std::string& path, Record* record) {
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(to_native(path), ec);
  if (ec) throw Error("cannot read " + in_temporary_folder(record->name) + ": " + ec.message());
  const auto moment = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(modified));
  std::tm t = local_time(std::chrono::system_clock::to_time_t(moment));
  // DOS dates run from 1980 to 2107.
  if (t.tm_year < 80)
    t.tm_year = 80, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = t.tm_min = t.tm_sec = 0;
  if (t.tm_year > 207)
    t.tm_year = 207, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = t.tm_sec = 59;
  record->time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  record->date = static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

uint32_t unix_attributes(const std::string& path) {
  std::error_code ec;
  const fs::perms perms = fs::status(to_native(path), ec).permissions();
  const uint32_t mode = ec ? 0644 : static_cast<uint32_t>(perms & fs::perms::mask);
  return (kRegularFileMode | mode) << 16;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The fields that a local header and its central record share, from the
// flags to the name's length.
void append_shared_fields(std::string& out, const Record& r) {
  append_le16(out, r.flags);
  append_le16(out, kMethodDeflate);
  append_le16(out, r.time);
  append_le16(out, r.date);
  append_le32(out, r.crc);
  append_le32(out, r.zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(r.compressed_size));
  append_le32(out, r.zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(r.size));
  append_le16(out, static_cast<uint16_t>(r.name.size()));
}

std::string local_header(const Record& r) {
  std::string header;
  append_le32(header, kLocalHeaderSignature);
  append_le16(header, r.zip64_sizes ? kVersion45 : kVersion20);
  append_shared_fields(header, r);
  append_le16(header, r.zip64_sizes ? 20 : 0);
  header += r.name;
  if (r.zip64_sizes) {
    append_le16(header, kZip64ExtraId);
    append_le16(header, 16);
    append_le64(header, r.size);
    append_le64(header, r.compressed_size);
  }
  return header;
}

// A file larger than this is read and deflated in pieces of this size, side
// by side, so that memory does not grow with the file.
constexpr uint64_t kPieceSize = 1 << 20;

// One file of the tree, becoming one entry.
struct PackedFile {
  std::string path;
  Record record;        // `size` as listed before packing
  uint64_t pieces = 1;  // at least one, also for an empty file
  std::fpos_t header_at{};
};

// One piece of a file: its bytes and their deflated form.
struct Piece {
  PackedFile* file;
  uint64_t index;
  std::string data;
  std::string deflated;
};

// What the walk finds, with each file's size as listed.
std::vector<PackedFile> list_tree(const std::string& root) {
  std::vector<PackedFile> files;
  walk_files(root, [&](const std::string& path, const std::string& relative) {
    PackedFile f;
    f.path = path;
    f.record.name = relative;
    std::error_code ec;
    const uint64_t size = fs::file_size(to_native(path), ec);
    // A file that cannot be sized fails with its cause when it is read.
    f.record.size = ec ? 0 : size;
    f.pieces = std::max<uint64_t>(1, (f.record.size + kPieceSize - 1) / kPieceSize);
    files.push_back(std::move(f));
  });
  return files;
}

// The entry's fields that come from the file itself rather than its bytes.
void describe(PackedFile& f) {
  Record& r = f.record;
  if (r.name.size() > 0xFFFF)
    throw Error("cannot pack " + in_temporary_folder(r.name) + ": name too long for ZIP");
  r.flags = is_ascii(r.name) ? 0 : kFlagUtf8Name;
  r.external_attributes = unix_attributes(f.path);
  set_dos_time(f.path, &r);
}

void read_piece(Piece& piece) {
  const PackedFile& f = *piece.file;
  uint64_t size = 0;
  const std::string what = "cannot read " + in_temporary_folder(f.record.name);
  FilePtr file = open_regular_file(f.path, what, &size);
  if (size != f.record.size) throw Error(what + ": it changed while being packed");
  const uint64_t offset = piece.index * kPieceSize;
  piece.data.resize(static_cast<size_t>(std::min(kPieceSize, size - offset)));
  if (std::error_code ec = read_at(file.get(), offset, piece.data.data(), piece.data.size()))
    throw Error(what + ": " + ec.message());
}

void produce(Piece& piece) {
  if (piece.index == 0) describe(*piece.file);
  read_piece(piece);
  piece.deflated = deflate_piece(piece.data, kDeflateLevel, piece.index + 1 == piece.file->pieces);
}

// Writes a piece in its place: the entry's local header before its first
// piece (its CRC-32 and compressed size filled in after its last, unless it
// has only one), then the deflated bytes.
void write_piece(Writer& w, Piece& piece) {
  scratch_gate().check();
  PackedFile& f = *piece.file;
  Record& r = f.record;
  const bool first = piece.index == 0, last = piece.index + 1 == f.pieces, whole = first && last;
  r.crc = libdeflate_crc32(r.crc, piece.data.data(), piece.data.size());
  if (whole) r.compressed_size = piece.deflated.size();
  if (first) {
    r.offset = w.offset;
    // The header's length is fixed before a pieced file's compressed size is known.
    const uint64_t bound =
        whole ? r.compressed_size
              : f.pieces * (libdeflate_deflate_compress_bound(nullptr, kPieceSize) + 5);
    r.zip64_sizes = w.needs_zip64(r.size) || w.needs_zip64(bound);
    if (!whole) f.header_at = w.position();
    w.put(local_header(r));
  }
  w.put(piece.deflated);
  if (!whole) r.compressed_size += piece.deflated.size();
  std::string().swap(piece.data);
  std::string().swap(piece.deflated);
  if (!last) return;
  if (!whole) w.put_back(f.header_at, local_header(r));
  w.records.push_back(r);
}

std::string central_record(const Writer& w, const Record& r) {
  std::string extra;
  if (r.zip64_sizes) {
    append_le64(extra, r.size);
    append_le64(extra, r.compressed_size);
  }
  if (w.needs_zip64(r.offset)) append_le64(extra, r.offset);
  std::string out;
  append_le32(out, kCentralHeaderSignature);
  append_le16(out, kMadeByUnix | kVersion45);
  append_le16(out, extra.empty() ? kVersion20 : kVersion45);
  append_shared_fields(out, r);
  append_le16(out, static_cast<uint16_t>(extra.empty() ? 0 : 4 + extra.size()));
  append_le16(out, 0);  // comment
  append_le16(out, 0);  // disk
  append_le16(out, 0);  // internal attributes
  append_le32(out, r.external_attributes);
  append_le32(out, field32(w, r.offset));
  out += r.name;
  if (!extra.empty()) {
    append_le16(out, kZip64ExtraId);
    append_le16(out, static_cast<uint16_t>(extra.size()));
    out += extra;
  }
  return out;
}

void finish(Writer& w) {
  const uint64_t directory_offset = w.offset;
  for (const Record& r : w.records) w.put(central_record(w, r));
  const uint64_t directory_size = w.offset - directory_offset;
  const uint64_t count = w.records.size();
  const bool zip64 = w.always_zip64 || count >= kZip64Marker16 || w.needs_zip64(directory_offset) ||
                     w.needs_zip64(directory_size);
  std::string end;
  if (zip64) {
    const uint64_t end64_offset = w.offset;
    append_le32(end, kZip64EndSignature);
    append_le64(end, kZip64EndSize - 12);
    append_le16(end, kMadeByUnix | kVersion45);
    append_le16(end, kVersion45);
    append_le32(end, 0);  // this disk
    append_le32(end, 0);  // disk of the central directory
    append_le64(end, count);
    append_le64(end, count);
    append_le64(end, directory_size);
    append_le64(end, directory_offset);
    append_le32(end, kZip64LocatorSignature);
    append_le32(end, 0);
    append_le64(end, end64_offset);
    append_le32(end, 1);  // disks in all
  }
  const uint16_t count16 = zip64 ? kZip64Marker16 : static_cast<uint16_t>(count);
  append_le32(end, kEndSignature);
  append_le16(end, 0);
  append_le16(end, 0);
  append_le16(end, count16);
  append_le16(end, count16);
  append_le32(end, zip64 ? kZip64Marker32 : static_cast<uint32_t>(directory_size));
  append_le32(end, zip64 ? kZip64Marker32 : static_cast<uint32_t>(directory_offset));
  append_le16(end, 0);  // comment
  w.put(end);
}

}  // namespace

namespace {

// Packs into the open `file`, naming `shown_path` when it cannot be
// written.
std::vector<PackedEntry> pack(const std::string& root, std::FILE* file,
                              const std::string& shown_path, bool always_zip64) {
  Writer w{file, shown_path, always_zip64, 0, {}};
  std::vector<PackedFile> files = list_tree(root);
  std::vector<Piece> pieces;
  for (PackedFile& f : files)
    for (uint64_t i = 0; i < f.pieces; ++i) pieces.push_back({&f, i, {}, {}});
  run_in_order(
      pieces.size(), [&](size_t i) { produce(pieces[i]); },
      [&](size_t i) { write_piece(w, pieces[i]); });
  finish(w);
  errno = 0;
  if (std::fflush(file) != 0) w.fail();
  std::vector<PackedEntry> packed;
  for (const Record& r : w.records) packed.push_back({r.name, r.size, r.crc});
  return packed;
}

}  // namespace

uint64_t pack_tree_memory() {
  constexpr uint64_t kCompressorState = 1 << 20;
  const uint64_t piece = kPieceSize + libdeflate_deflate_compress_bound(nullptr, kPieceSize);
  return hardware_threads() * (2 * piece + kCompressorState);
}

uint64_t packed_size_bound(uint64_t total_size, uint64_t files, uint64_t directory_size) {
  // Each piece deflated within deflate's bound and ended by 5 bytes; each
  // file in two records with their Zip64 fields, its name in both as long as
  // three times its recorded form (CP437 names grow in UTF-8).
  const uint64_t pieces = total_size / kPieceSize + files;
  const uint64_t deflated = libdeflate_deflate_compress_bound(nullptr, total_size) +
                            pieces * (libdeflate_deflate_compress_bound(nullptr, 0) + 5);
  const uint64_t records = files * (kLocalHeaderSize + 20 + kCentralHeaderSize + 28) +
                           2 * 3 * directory_size + kZip64EndSize + kZip64LocatorSize + kEndSize;
  return deflated + records;
}

std::vector<PackedEntry> pack_tree(const std::string& root, const std::string& archive_path,
                                   bool always_zip64, const std::string& shown_path) {
  const std::string& shown = shown_path.empty() ? archive_path : shown_path;
  const WriteGate::Pass pass(scratch_gate());
  std::error_code ec;
  FilePtr file(open_file(archive_path, "wb", &ec));
  if (!file) throw Error(cannot_write_message(shown, ec));
  std::vector<PackedEntry> packed = pack(root, file.get(), shown, always_zip64);
  errno = 0;
  if (std::fclose(file.release()) != 0) throw Error(cannot_write_message(shown, stdio_error()));
  return packed;
}

std::vector<PackedEntry> pack_tree_into(const std::string& root, std::FILE* archive,
                                        const std::string& shown_path) {
  const WriteGate::Pass pass(scratch_gate());
  return pack(root, archive, shown_path, false);
}

}  // namespace updateToQuelmira2
