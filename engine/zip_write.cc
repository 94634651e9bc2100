#include "zip_write.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "error.h"
#include "files.h"
#include "platform.h"
#include "thread_slots.h"

namespace updateToQuelmira2 {

namespace {

constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;  // Zip64
constexpr uint16_t kMadeByUnix = 3 << 8;
// A regular file, readable by all and written by its owner.
constexpr uint32_t kFileAttributes = 0100644u << 16;

// The fields that a local header and its central record share, from the
// flags to the name's length.
void append_shared_fields(std::string& out, const ZipRecord& r, uint16_t time, uint16_t date) {
  append_le16(out, r.flags);
  append_le16(out, kMethodDeflate);
  append_le16(out, time);
  append_le16(out, date);
  append_le32(out, r.crc);
  append_le32(out, r.zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(r.compressed_size));
  append_le32(out, r.zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(r.size));
  append_le16(out, static_cast<uint16_t>(r.name.size()));
}

std::string local_header(const ZipRecord& r, uint16_t time, uint16_t date) {
  std::string header;
  append_le32(header, kLocalHeaderSignature);
  append_le16(header, r.zip64_sizes ? kVersion45 : kVersion20);
  append_shared_fields(header, r, time, date);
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

// Records and small pieces are gathered up to this size before they are
// written.
constexpr size_t kWriteBuffer = 64 << 10;

// The most a piece of kPieceSize bytes deflates to, ended on a byte boundary.
uint64_t deflated_piece_bound() {
  return libdeflate_deflate_compress_bound(nullptr, kPieceSize) + 5;
}

}  // namespace

uint64_t pieces_of(uint64_t size) {
  return std::max<uint64_t>(1, (size + kPieceSize - 1) / kPieceSize);
}

ZipWriter::ZipWriter(std::FILE* file, std::string shown_path, std::time_t written)
    : file_(file), shown_path_(std::move(shown_path)) {
  std::tm t = local_time(written);
  // DOS dates run from 1980 to 2107.
  if (t.tm_year < 80)
    t.tm_year = 80, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = t.tm_min = t.tm_sec = 0;
  if (t.tm_year > 207)
    t.tm_year = 207, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = t.tm_sec = 59;
  time_ = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  date_ = static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

void ZipWriter::fail() const {
  throw ArchiveWriteError(cannot_write_message(shown_path_, stdio_error()));
}

void ZipWriter::put(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kWriteBuffer) write_out();
  if (bytes.size() >= kWriteBuffer) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail();
    buffered_from_ += bytes.size();
  } else {
    if (buffer_.capacity() < kWriteBuffer) buffer_.reserve(kWriteBuffer);
    buffer_.append(bytes);
  }
  offset_ += bytes.size();
}

void ZipWriter::write_out() {
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail();
  buffered_from_ += buffer_.size();
  buffer_.clear();
}

bool ZipWriter::needs_zip64(uint64_t value) const { return value >= kZip64Marker32; }

void ZipWriter::begin_entry(const ZipName& name, uint64_t size) {
  const uint16_t flags = name.utf8 ? kFlagUtf8Name : 0;
  if (name.bytes.size() > 0xFFFF)
    throw ArchiveWriteError("cannot write " + shown_path_ + ": entry name too long for ZIP: " +
                            (name.utf8 ? name.bytes : decode_name(name.bytes, 0)));
  ZipRecord r;
  r.name = name.bytes;
  r.flags = flags;
  r.size = size;
  r.offset = offset_;
  pieces_left_ = pieces_of(size);
  records_.push_back(std::move(r));
  header_written_ = pieces_left_ > 1;
  if (!header_written_) return;  // it is written with its one piece, sizes known
  // The header's length is fixed before the compressed size is known.
  ZipRecord& record = records_.back();
  record.zip64_sizes = needs_zip64(size) || needs_zip64(pieces_left_ * deflated_piece_bound());
  // Where the header goes in the file, found with nothing waiting to be written.
  write_out();
  errno = 0;
  if (std::fgetpos(file_, &header_at_) != 0) fail();
  put(local_header(record, time_, date_));
}

void ZipWriter::add_piece(std::string_view data, std::string_view deflated,
                          std::optional<uint32_t> data_crc) {
  ZipRecord& r = records_.back();
  // An entry's CRC-32 starts as that of no bytes, 0, which combined with a
  // first piece's gives the piece's own.
  r.crc = static_cast<uint32_t>(
      data_crc ? crc32_combine(r.crc, *data_crc, static_cast<z_off_t>(data.size()))
               : libdeflate_crc32(r.crc, data.data(), data.size()));
  r.compressed_size += deflated.size();
  if (!header_written_) {
    r.zip64_sizes = needs_zip64(r.size) || needs_zip64(r.compressed_size);
    put(local_header(r, time_, date_));
    put(deflated);
    return;
  }
  put(deflated);
  if (--pieces_left_ > 0) return;
  // The header again, now with the CRC-32 and the compressed size: in the
  // buffer while it is there, else in the file.
  const std::string header = local_header(r, time_, date_);
  if (r.offset >= buffered_from_) {
    buffer_.replace(static_cast<size_t>(r.offset - buffered_from_), header.size(), header);
    return;
  }
  write_out();
  std::fpos_t end;
  errno = 0;
  if (std::fgetpos(file_, &end) != 0 || std::fsetpos(file_, &header_at_) != 0) fail();
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) fail();
  if (std::fsetpos(file_, &end) != 0) fail();
}

void ZipWriter::finish() {
  const uint64_t directory_offset = offset_;
  for (const ZipRecord& r : records_) {
    std::string extra;
    if (r.zip64_sizes) {
      append_le64(extra, r.size);
      append_le64(extra, r.compressed_size);
    }
    if (needs_zip64(r.offset)) append_le64(extra, r.offset);
    std::string out;
    append_le32(out, kCentralHeaderSignature);
    append_le16(out, kMadeByUnix | kVersion45);
    append_le16(out, extra.empty() ? kVersion20 : kVersion45);
    append_shared_fields(out, r, time_, date_);
    append_le16(out, static_cast<uint16_t>(extra.empty() ? 0 : 4 + extra.size()));
    append_le16(out, 0);  // comment
    append_le16(out, 0);  // disk
    append_le16(out, 0);  // internal attributes
    append_le32(out, kFileAttributes);
    append_le32(out, needs_zip64(r.offset) ? kZip64Marker32 : static_cast<uint32_t>(r.offset));
    out += r.name;
    if (!extra.empty()) {
      append_le16(out, kZip64ExtraId);
      append_le16(out, static_cast<uint16_t>(extra.size()));
      out += extra;
    }
    put(out);
  }
  const uint64_t directory_size = offset_ - directory_offset;
  const uint64_t count = records_.size();
  const bool zip64 =
      count >= kZip64Marker16 || needs_zip64(directory_offset) || needs_zip64(directory_size);
  std::string end;
  if (zip64) {
    const uint64_t end64_offset = offset_;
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
  put(end);
  write_out();
}

uint64_t packing_memory() {
  constexpr uint64_t kCompressorState = 1 << 20;
  return hardware_threads() * (2 * (kPieceSize + deflated_piece_bound()) + kCompressorState) +
         kWriteBuffer;
}

uint64_t packed_size_bound(uint64_t total_size, uint64_t files, uint64_t directory_size) {
  // Each piece deflated within deflate's bound and ended by 5 bytes; each
  // file in two records with their Zip64 fields, its name in both as the
  // project recorded it or shorter.
  const uint64_t pieces = total_size / kPieceSize + files;
  const uint64_t deflated = libdeflate_deflate_compress_bound(nullptr, total_size) +
                            pieces * (libdeflate_deflate_compress_bound(nullptr, 0) + 5);
  const uint64_t records = files * (kLocalHeaderSize + 20 + kCentralHeaderSize + 28) +
                           2 * directory_size + kZip64EndSize + kZip64LocatorSize + kEndSize;
  return deflated + records;
}

}  // namespace updateToQuelmira2
