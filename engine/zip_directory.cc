#include "zip_directory.h"

#include <algorithm>
#include <utility>

#include "byte_order.h"
#include "error.h"
#include "zip_format.h"
#include "zip_names.h"

namespace updateToQuelmira2 {

namespace {

using Source = ArchiveSource;
using ArchiveEntry = ZipEntry;

[[noreturn]] void fail_archive(const std::string& cause) {
  throw Error("damaged ZIP archive: " + cause);
}

// Hosts whose external attributes are MS-DOS's: FAT, OS/2 HPFS, NTFS (10 as
// the APPNOTE numbers it, 11 as Info-ZIP does) and VFAT.
bool has_dos_attributes(uint8_t host) {
  return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

// Both separators end a folder's name, as both separate components; Windows
// writers may mark a folder by its attribute alone, but an entry holding
// data is a file whatever its attribute, as other readers take it.
bool names_folder(std::string_view name, uint8_t host, uint32_t attributes, uint64_t size) {
  return name.ends_with('/') || name.ends_with('\\') ||
         (has_dos_attributes(host) && (attributes & kDosDirectoryAttribute) && size == 0);
}

// Position of the end of central directory record, where reading an archive begins.
uint64_t find_end_record(const Source& source, std::string& buffer) {
  if (source.size < kEndSize) throw Error("not a ZIP archive: too short");
  const uint64_t tail_size = std::min<uint64_t>(source.size, kEndSize + kMaxCommentSize);
  const uint64_t tail_start = source.size - tail_size;
  std::string_view tail = read_span(source, tail_start, tail_size, buffer);
  const size_t last = tail.size() - kEndSize;
  if (read_le32(tail.data() + last) == kEndSignature && read_le16(tail.data() + last + 20) == 0)
    return tail_start + last;
  for (size_t i = tail.size() - 4 + 1; i-- > 0;) {
    if (read_le32(tail.data() + i) != kEndSignature) continue;
    if (i > last) break;
    return tail_start + i;
  }
  throw Error("not a ZIP archive: no end of central directory record");
}

// A recorded offset as a position in the source: shifted by where the
// central directory was found against where it was recorded. Nothing when
// the shift takes it out of range.
std::optional<uint64_t> shifted_position(const Directory& dir, uint64_t recorded) {
  if (recorded >= dir.recorded_offset) {
    const uint64_t pos = dir.begin + (recorded - dir.recorded_offset);
    if (pos < dir.begin) return std::nullopt;
    return pos;
  }
  const uint64_t back = dir.recorded_offset - recorded;
  if (back > dir.begin) return std::nullopt;
  return dir.begin - back;
}

// Replaces the sizes and offset marked 0xFFFFFFFF by those of the Zip64
// extra field.
void apply_zip64_extra(std::string_view extra, ArchiveEntry* entry, uint64_t* offset) {
  uint64_t* fields[] = {&entry->size, &entry->compressed_size, offset};
  while (extra.size() >= 4) {
    const uint16_t id = read_le16(extra.data());
    const size_t length = std::min<size_t>(read_le16(extra.data() + 2), extra.size() - 4);
    std::string_view data = extra.substr(4, length);
    extra.remove_prefix(4 + length);
    if (id != kZip64ExtraId) continue;
    for (uint64_t* field : fields) {
      if (*field != kZip64Marker32) continue;
      if (data.size() < 8) fail_entry(entry->name, "Zip64 extra field too short");
      *field = read_le64(data.data());
      data.remove_prefix(8);
    }
  }
}

// Reads the central directory whole, holding at most `memory_cap` bytes.
Directory read_directory(const Source& source, uint64_t memory_cap) {
  std::string buffer;
  Directory dir = locate_directory(source, buffer);
  uint64_t name_bytes = 0;
  for_each_entry(source, dir, [&](ArchiveEntry&& entry) {
    name_bytes += entry.raw_name.size();
    if (entries_memory(dir.entries.size() + 1, name_bytes) > memory_cap)
      throw NotEnoughMemory("not enough memory to read the ZIP archive's directory");
    dir.entries.push_back(std::move(entry));
  });
  return dir;
}

// Refuses entries that share bytes of their local records and data, which
// would have the same bytes decoded again for each of them.
void check_entries_apart(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const ArchiveEntry& e : entries)
    spans.emplace_back(e.local_header, e.data_position + e.compressed_size);
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) throw Error("archive entries overlap");
}

}  // namespace

Directory locate_directory(const ArchiveSource& source, std::string& buffer) {
  const uint64_t end_record = find_end_record(source, buffer);
  std::string_view end = read_span(source, end_record, kEndSize, buffer);
  Directory dir{0, read_le32(end.data() + 12), read_le32(end.data() + 16), {}};
  uint64_t dir_end = end_record;
  if (end_record >= kZip64LocatorSize) {
    const uint64_t locator = end_record - kZip64LocatorSize;
    if (read_le32(read_span(source, locator, 4, buffer).data()) == kZip64LocatorSignature) {
      if (locator < kZip64EndSize) fail_archive("Zip64 end record missing");
      dir_end = locator - kZip64EndSize;
      std::string_view end64 = read_span(source, dir_end, kZip64EndSize, buffer);
      if (read_le32(end64.data()) != kZip64EndSignature) fail_archive("Zip64 end record missing");
      dir.size = read_le64(end64.data() + 40);
      dir.recorded_offset = read_le64(end64.data() + 48);
    }
  }
  if (dir.size > dir_end) fail_archive("central directory begins before the start of the data");
  dir.begin = dir_end - dir.size;
  return dir;
}

void for_each_entry(const ArchiveSource& source, const Directory& dir,
                    const std::function<void(ZipEntry&&)>& take) {
  std::string buffer;
  std::string_view records;  // the window, from `pos` on
  for (uint64_t pos = dir.begin, end = dir.begin + dir.size; pos < end;) {
    // A window always holds a whole record, which takes at most kMostRecord.
    constexpr uint64_t kMostRecord = kCentralHeaderSize + 3 * 0xFFFF;
    if (records.size() < std::min(end - pos, kMostRecord))
      records = read_span(source, pos, std::min<uint64_t>(end - pos, kChunkSize), buffer);
    if (records.size() < kCentralHeaderSize || read_le32(records.data()) != kCentralHeaderSignature)
      fail_archive("bad central directory record");
    const char* r = records.data();
    const size_t name_size = read_le16(r + 28), extra_size = read_le16(r + 30),
                 record_size = kCentralHeaderSize + name_size + extra_size + read_le16(r + 32);
    if (record_size > records.size()) fail_archive("central directory record runs past its end");
    ArchiveEntry entry;
    entry.raw_name.assign(r + kCentralHeaderSize, name_size);
    entry.name_position = pos + kCentralHeaderSize;
    entry.flags = read_le16(r + 8);
    entry.text = decode_name(entry.raw_name, entry.flags);
    entry.name = entry.text.substr(0, entry.text.find('\0'));
    entry.method = read_le16(r + 10);
    entry.crc = read_le32(r + 16);
    entry.compressed_size = read_le32(r + 20);
    entry.size = read_le32(r + 24);
    uint64_t offset = read_le32(r + 42);
    apply_zip64_extra(records.substr(kCentralHeaderSize + name_size, extra_size), &entry, &offset);
    // Some writers get only the low 32 bits of a stored entry's size right:
    // its data, checked by its CRC-32, says what it holds.
    if (entry.method == kMethodStored && entry.size > entry.compressed_size &&
        static_cast<uint32_t>(entry.size - entry.compressed_size) == 0)
      entry.size = entry.compressed_size;
    entry.folder =
        names_folder(entry.name, static_cast<uint8_t>(r[5]), read_le32(r + 38), entry.size);
    const std::optional<uint64_t> local_header = shifted_position(dir, offset);
    if (!local_header || !inside(source, *local_header, kLocalHeaderSize))
      fail_entry(entry.name, "local header lies outside the data");
    entry.local_header = *local_header;
    take(std::move(entry));
    records.remove_prefix(record_size);
    pos += record_size;
  }
}

uint64_t entries_memory(uint64_t entries, uint64_t name_bytes) {
  return kChunkSize + 3 * sizeof(ArchiveEntry) * entries + 4 * name_bytes;
}

uint64_t entry_data_position(const ArchiveSource& source, const ZipEntry& entry) {
  std::string buffer;
  // The header and the name it should hold in one read, where the source has them.
  const uint64_t name_pos = entry.local_header + kLocalHeaderSize;
  const bool name_inside = inside(source, name_pos, entry.raw_name.size());
  std::string_view local =
      read_span(source, entry.local_header,
                kLocalHeaderSize + (name_inside ? entry.raw_name.size() : 0), buffer);
  if (read_le32(local.data()) != kLocalHeaderSignature) fail_entry(entry.name, "bad local header");
  const uint64_t data_pos = name_pos + read_le16(local.data() + 26) + read_le16(local.data() + 28);
  if (read_le16(local.data() + 26) != entry.raw_name.size() || !name_inside ||
      local.substr(kLocalHeaderSize) != entry.raw_name)
    fail_entry(entry.name, "local header names another entry");
  if (!inside(source, data_pos, entry.compressed_size)) fail_entry(entry.name, "data ends early");
  return data_pos;
}

std::vector<ZipEntry> read_zip_directory(const ArchiveSource& source, uint64_t memory_cap) {
  std::vector<ArchiveEntry> entries = read_directory(source, memory_cap).entries;
  for (ArchiveEntry& entry : entries) entry.data_position = entry_data_position(source, entry);
  check_entries_apart(entries);
  return entries;
}

DirectoryReach directory_reach(std::string_view data, uint64_t memory_cap) {
  const Source source = source_in_memory(data);
  DirectoryReach reach;
  std::string buffer;
  try {
    const uint64_t end_record = find_end_record(source, buffer);
    reach.far_below = end_record - std::min(end_record, kZip64LocatorSize + kZip64EndSize - 1);
    const Directory dir = read_directory(source, memory_cap);
    uint64_t highest = dir.begin;
    for (const ArchiveEntry& entry : dir.entries) highest = std::min(highest, entry.local_header);
    reach.highest_start = highest;
  } catch (const NotEnoughMemory&) {
    throw;  // the archive may well be valid
  } catch (const Error&) {
    // Then it reads from no far start either: a start changes only which
    // bytes before the records are seen.
  }
  return reach;
}

bool directory_reads_from(const DirectoryReach& reach, std::string_view data, uint64_t start,
                          uint64_t memory_cap) {
  if (start < reach.far_below) return reach.highest_start && start <= *reach.highest_start;
  try {
    read_directory(source_in_memory(data.substr(start)), memory_cap);
    return true;
  } catch (const NotEnoughMemory&) {
    throw;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace updateToQuelmira2
