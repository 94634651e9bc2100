#include "zip_write.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "error.h"
#include "files.h"
#include "platform.h"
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
};

struct Writer {
  std::FILE* file;
  const std::string& path;
  bool always_zip64;
  uint64_t offset = 0;
  std::vector<Record> records;

  void put(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
      throw Error("cannot write " + path + ": " + error_text(errno ? errno : EIO));
    offset += bytes.size();
  }
  bool needs_zip64(uint64_t value) const { return always_zip64 || value >= kZip64Marker32; }
};

uint32_t field32(const Writer& w, uint64_t value) {
  return w.needs_zip64(value) ? kZip64Marker32 : static_cast<uint32_t>(value);
}

// The file's last modification in local time, as DOS time and date fields.
void set_dos_time(const std::string& path, Record& record) {
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(to_native(path), ec);
  if (ec) throw Error("cannot read " + path + ": " + ec.message());
  const auto moment = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(modified));
  std::tm t = local_time(std::chrono::system_clock::to_time_t(moment));
  // DOS dates run from 1980 to 2107.
  if (t.tm_year < 80) t.tm_year = 80, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = t.tm_min = t.tm_sec = 0;
  if (t.tm_year > 207) t.tm_year = 207, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = t.tm_sec = 59;
  record.time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  record.date = static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

uint32_t unix_attributes(const std::string& path) {
  std::error_code ec;
  const fs::perms perms = fs::status(to_native(path), ec).permissions();
  const uint32_t mode = ec ? 0644 : static_cast<uint32_t>(perms & fs::perms::mask);
  return (kRegularFileMode | mode) << 16;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void add_file(Writer& w, libdeflate_compressor* compressor, const std::string& path,
              const std::string& name) {
  if (name.size() > 0xFFFF) throw Error("cannot pack " + path + ": name too long for ZIP");
  Record r;
  r.name = name;
  r.flags = is_ascii(name) ? 0 : kFlagUtf8Name;
  r.offset = w.offset;
  r.external_attributes = unix_attributes(path);
  set_dos_time(path, r);
  std::string compressed;
  {
    const std::string content = read_file(path);
    r.size = content.size();
    r.crc = libdeflate_crc32(0, content.data(), content.size());
    compressed.resize(libdeflate_deflate_compress_bound(compressor, content.size()));
    compressed.resize(libdeflate_deflate_compress(compressor, content.data(), content.size(),
                                                  compressed.data(), compressed.size()));
  }
  r.compressed_size = compressed.size();
  const bool zip64_sizes = w.needs_zip64(r.size) || w.needs_zip64(r.compressed_size);
  std::string header;
  append_le32(header, kLocalHeaderSignature);
  append_le16(header, zip64_sizes ? kVersion45 : kVersion20);
  append_le16(header, r.flags);
  append_le16(header, kMethodDeflate);
  append_le16(header, r.time);
  append_le16(header, r.date);
  append_le32(header, r.crc);
  append_le32(header, zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(r.compressed_size));
  append_le32(header, zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(r.size));
  append_le16(header, static_cast<uint16_t>(name.size()));
  append_le16(header, zip64_sizes ? 20 : 0);
  header += name;
  if (zip64_sizes) {
    append_le16(header, kZip64ExtraId);
    append_le16(header, 16);
    append_le64(header, r.size);
    append_le64(header, r.compressed_size);
  }
  w.put(header);
  w.put(compressed);
  w.records.push_back(std::move(r));
}

std::string central_record(const Writer& w, const Record& r) {
  std::string extra;
  for (uint64_t value : {r.size, r.compressed_size, r.offset})
    if (w.needs_zip64(value)) append_le64(extra, value);
  std::string out;
  append_le32(out, kCentralHeaderSignature);
  append_le16(out, kMadeByUnix | kVersion45);
  append_le16(out, extra.empty() ? kVersion20 : kVersion45);
  append_le16(out, r.flags);
  append_le16(out, kMethodDeflate);
  append_le16(out, r.time);
  append_le16(out, r.date);
  append_le32(out, r.crc);
  append_le32(out, field32(w, r.compressed_size));
  append_le32(out, field32(w, r.size));
  append_le16(out, static_cast<uint16_t>(r.name.size()));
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
  const bool zip64 = w.always_zip64 || count >= kZip64Marker16 ||
                     w.needs_zip64(directory_offset) || w.needs_zip64(directory_size);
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

void pack_tree(const std::string& root, const std::string& archive_path, bool always_zip64) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
  if (!compressor) throw Error("out of memory");
  FilePtr file(open_file(archive_path, "wb"));
  if (!file) throw Error("cannot write " + archive_path + ": " + error_text(errno));
  Writer w{file.get(), archive_path, always_zip64, 0, {}};
  walk_files(root, [&](const std::string& path, const std::string& relative) {
    add_file(w, compressor.get(), path, relative);
  });
  finish(w);
  if (std::fclose(file.release()) != 0)
    throw Error("cannot write " + archive_path + ": " + error_text(errno ? errno : EIO));
}

void pack_tree(const std::string& root, const std::string& archive_path) {
  pack_tree(root, archive_path, false);
}

}  // namespace updateToQuelmira2
