// ZIP archives built in the test itself, byte by byte, with the codec
// libraries directly (not through our writer), and a plain listing of an
// archive's central directory.
#pragma once

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "text_scan.h"
#include "zip_format.h"
#include "zip_names.h"

namespace updateToQuelmira2 {

// The CRC-32 and size recorded for an entry whose data is given as the
// archive holds it: those of what it decodes to, or wrong on purpose. A size
// beyond 32 bits stands in a Zip64 extra field.
struct RecordedContent {
  uint32_t crc;
  uint64_t size;
};

struct ZipFixtureEntry {
  std::string name;  // ending in "/" for a folder entry
  std::string data;  // compressed here with `method`, unless `recorded` is set
  uint16_t method = kMethodStored;
  std::optional<RecordedContent> recorded = {};  // set when `data` is already compressed
  // External attributes (the directory attribute for a name ending in "/"
  // when not set), as the host in the high byte of "version made by" (0,
  // MS-DOS) writes them.
  std::optional<uint32_t> attributes = {};
  uint8_t host = 0;
  // Flag bit 11, when not as a writer in UTF-8 would set it (utf8_name()).
  std::optional<bool> utf8 = {};
};

// `name` as a writer in UTF-8 records it: flagged where it is not ASCII.
inline ZipName utf8_name(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return {name, !ascii && find_invalid_utf8(name) == std::string::npos};
}

inline std::string bzip2_stream(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  unsigned size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 compression failed");
  out.resize(size);
  return out;
}

// LZMA as ZIP stores it: version, properties size, the five property bytes,
// then the raw stream ending in its end marker (flag bit 1).
inline std::string zip_lzma(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  size_t size = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out.data()), &size,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("LZMA compression failed");
  out.resize(size);
  uint32_t props_size = 0;
  std::string props(5, '\0');
  lzma_properties_size(&props_size, &filters[0]);
  lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(props.data()));
  std::string header("\x10\x02", 2);  // written by LZMA SDK 16.2
  append_le16(header, static_cast<uint16_t>(props_size));
  return header + props + out;
}

// The entry's data as the archive holds it.
inline std::string packed_data(const ZipFixtureEntry& e) {
  if (e.recorded) return e.data;
  if (e.method == kMethodDeflate) return raw_deflate(e.data);
  if (e.method == kMethodBzip2) return bzip2_stream(e.data);
  if (e.method == kMethodLzma) return zip_lzma(e.data);
  return e.data;
}

// The end records of an archive whose central directory of `count` records
// and `size` bytes starts at `offset`. With `zip64` the values stand in a
// Zip64 end record, found through its locator, and the classic end record
// holds only markers.
inline std::string end_records(uint64_t count, uint64_t size, uint64_t offset, bool zip64) {
  std::string end;
  if (zip64) {
    append_le32(end, kZip64EndSignature);
    append_le64(end, kZip64EndSize - 12);
    append_le32(end, 45 << 16 | 45);  // versions
    append_le64(end, 0);              // disks
    append_le64(end, count);
    append_le64(end, count);
    append_le64(end, size);
    append_le64(end, offset);
    append_le32(end, kZip64LocatorSignature);
    append_le32(end, 0);
    append_le64(end, offset + size);
    append_le32(end, 1);
  }
  append_le32(end, kEndSignature);
  append_le32(end, 0);
  append_le16(end, zip64 ? kZip64Marker16 : static_cast<uint16_t>(count));
  append_le16(end, zip64 ? kZip64Marker16 : static_cast<uint16_t>(count));
  append_le32(end, zip64 ? kZip64Marker32 : static_cast<uint32_t>(size));
  append_le32(end, zip64 ? kZip64Marker32 : static_cast<uint32_t>(offset));
  append_le16(end, 0);
  return end;
}

// An archive of `entries`; its offsets count from `base` bytes before its
// first byte (the length of what the file holds in front of it). Names that
// are well-formed UTF-8 beyond ASCII carry the UTF-8 flag, unless the entry
// says otherwise. With `zip64` the
// directory is found through a Zip64 end record.
inline std::string zip_archive(const std::vector<ZipFixtureEntry>& entries, size_t base = 0,
                               bool zip64 = false) {
  std::string locals, central;
  for (const ZipFixtureEntry& e : entries) {
    const std::string packed = packed_data(e);
    uint16_t flags = e.utf8.value_or(utf8_name(e.name).utf8) ? kFlagUtf8Name : 0;
    if (e.method == kMethodLzma) flags |= 2;
    const RecordedContent content =
        e.recorded
            ? *e.recorded
            : RecordedContent{libdeflate_crc32(0, e.data.data(), e.data.size()), e.data.size()};
    const bool zip64_sizes = content.size > kZip64Marker32;
    std::string extra;  // both sizes, when one needs 64 bits
    if (zip64_sizes) {
      append_le16(extra, kZip64ExtraId);
      append_le16(extra, 16);
      append_le64(extra, content.size);
      append_le64(extra, packed.size());
    }
    std::string fields;  // flags .. extra length, shared by both headers
    append_le16(fields, flags);
    append_le16(fields, e.method);
    append_le32(fields, 0x5A6B0000);  // 2025-03-11 00:00
    append_le32(fields, content.crc);
    append_le32(fields, zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(packed.size()));
    append_le32(fields, zip64_sizes ? kZip64Marker32 : static_cast<uint32_t>(content.size));
    append_le16(fields, static_cast<uint16_t>(e.name.size()));
    append_le16(fields, static_cast<uint16_t>(extra.size()));
    const uint16_t version = e.method == kMethodLzma    ? 63
                             : e.method == kMethodBzip2 ? 46
                             : zip64_sizes              ? 45
                                                        : 20;
    append_le32(central, kCentralHeaderSignature);
    append_le16(central, static_cast<uint16_t>(e.host << 8 | version));
    append_le16(central, version);
    central += fields;
    append_le32(central, 0);  // comment length, disk
    append_le16(central, 0);
    append_le32(central, e.attributes.value_or(e.name.ends_with('/') ? kDosDirectoryAttribute : 0));
    append_le32(central, static_cast<uint32_t>(base + locals.size()));
    central += e.name + extra;
    append_le32(locals, kLocalHeaderSignature);
    append_le16(locals, version);
    locals += fields + e.name + extra + packed;
  }
  return locals + central +
         end_records(entries.size(), central.size(), base + locals.size(), zip64);
}

struct ListedEntry {
  std::string name;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
};

// The central directory's records in order, found through the end record;
// empty when there is none.
inline std::vector<ListedEntry> list_central_directory(const std::string& archive) {
  std::vector<ListedEntry> listed;
  const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || archive.size() - end < kEndSize) return listed;
  // The directory lies right before the end records.
  size_t directory_end = end;
  uint64_t size = read_le32(&archive[end + 12]);
  if (end >= kZip64LocatorSize + kZip64EndSize &&
      read_le32(&archive[end - kZip64LocatorSize]) == kZip64LocatorSignature) {
    directory_end = end - kZip64LocatorSize - kZip64EndSize;
    size = read_le64(&archive[directory_end + 40]);
  }
  if (size > directory_end) return listed;
  for (size_t p = directory_end - size; p + kCentralHeaderSize <= directory_end &&
                                        read_le32(&archive[p]) == kCentralHeaderSignature;) {
    const char* h = &archive[p];
    listed.push_back({archive.substr(p + kCentralHeaderSize, read_le16(h + 28)), read_le16(h + 8),
                      read_le16(h + 10), read_le16(h + 12), read_le16(h + 14)});
    p += kCentralHeaderSize + read_le16(h + 28) + read_le16(h + 30) + read_le16(h + 32);
  }
  return listed;
}

}  // namespace updateToQuelmira2
