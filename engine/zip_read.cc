#include "zip_read.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "deflate_codec.h"
#include "error.h"
#include "files.h"
#include "memory_needed.h"
#include "owned_paths.h"
#include "platform.h"
#include "size_text.h"
#include "text_scan.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunkSize = 1 << 20;
// LZMA dictionaries above this are refused rather than allocated.
constexpr uint64_t kLzmaMemoryLimit = 1ull << 30;
// Deflate entries up to this size are decoded in one piece.
constexpr uint64_t kWholeInflateLimit = 32 << 20;

// The archive's bytes: a view of memory, or an open file read at positions so
// that only the records and one entry's data are in memory at a time.
struct Source {
  std::string_view memory;
  std::FILE* file = nullptr;
  uint64_t size = 0;
};

Source in_memory(std::string_view bytes) { return Source{bytes, nullptr, bytes.size()}; }

bool inside(const Source& source, uint64_t pos, uint64_t length) {
  return pos <= source.size && length <= source.size - pos;
}

// Bytes [pos, pos + length) of the source, which the caller has checked lie
// inside it: a view of the memory, or the file's bytes read into `buffer`.
std::string_view read_span(const Source& source, uint64_t pos, size_t length, std::string& buffer) {
  if (!source.file) return source.memory.substr(pos, length);
  buffer.resize(length);
  if (std::error_code ec = read_at(source.file, pos, buffer.data(), length))
    throw Error("cannot read the ZIP archive: " + ec.message());
  return buffer;
}

struct ArchiveEntry {
  std::string raw_name;  // as recorded, compared with the local header's
  std::string name;      // decoded to UTF-8, for the path and messages
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_header = 0;  // position in the source, shift applied
  bool folder = false;
};

[[noreturn]] void fail_archive(const std::string& cause) {
  throw Error("damaged ZIP archive: " + cause);
}

[[noreturn]] void fail_entry(const std::string& name, const std::string& cause) {
  throw Error("ZIP entry " + name + ": " + cause);
}

[[noreturn]] void fail_memory(const std::string& name) {
  throw NotEnoughMemory("not enough memory to decode ZIP entry " + name);
}

// Unicode code points of IBM code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The entry name as UTF-8, up to its first NUL: taken as UTF-8 with flag
// bit 11, else as CP437.
std::string decode_name(std::string_view raw, uint16_t flags) {
  raw = raw.substr(0, raw.find('\0'));
  if (flags & kFlagUtf8Name) {
    if (find_invalid_utf8(raw) != std::string::npos)
      fail_entry(std::string(raw), "name is not valid UTF-8");
    return std::string(raw);
  }
  std::string name;
  for (unsigned char c : raw) append_utf8(name, c < 0x80 ? c : kCp437High[c - 0x80]);
  return name;
}

}  // namespace

std::vector<std::string> safe_name_components(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  size_t start = 0;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // A network share: skip "\\server\share".
    for (int skipped = 0; skipped < 2 && start < name.size(); ++skipped) {
      start = name.find_first_not_of("/\\", start);
      start = start == std::string_view::npos ? name.size() : name.find_first_of("/\\", start);
      if (start == std::string_view::npos) start = name.size();
    }
  } else if (name.size() >= 2 && name[1] == ':' &&
             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    start = 2;
  }
  std::vector<std::string> components;
  while (start < name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string part(name.substr(start, end - start));
    start = end + 1;
    if (part == "." || part == "..") continue;
    for (char& c : part)
      if (std::string_view(":<>|\"?*").find(c) != std::string_view::npos) c = '_';
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (!part.empty()) components.push_back(std::move(part));
  }
  return components;
}

namespace {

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

struct Directory {
  uint64_t begin = 0;  // in the source
  uint64_t size = 0;
  uint64_t recorded_offset = 0;
  std::vector<ArchiveEntry> entries;  // in the order of their records
};

Directory locate_directory(const Source& source, std::string& buffer) {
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

// Reads the central directory; every entry's local header must lie inside
// the source, so that a source beginning inside an archive fails here,
// before anything is decoded or written.
Directory read_directory(const Source& source) {
  std::string buffer;
  Directory dir = locate_directory(source, buffer);
  std::string_view records = read_span(source, dir.begin, dir.size, buffer);
  while (!records.empty()) {
    if (records.size() < kCentralHeaderSize || read_le32(records.data()) != kCentralHeaderSignature)
      fail_archive("bad central directory record");
    const char* r = records.data();
    const size_t name_size = read_le16(r + 28), extra_size = read_le16(r + 30),
                 record_size = kCentralHeaderSize + name_size + extra_size + read_le16(r + 32);
    if (record_size > records.size()) fail_archive("central directory record runs past its end");
    ArchiveEntry entry;
    entry.raw_name.assign(r + kCentralHeaderSize, name_size);
    entry.flags = read_le16(r + 8);
    entry.name = decode_name(entry.raw_name, entry.flags);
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
    dir.entries.push_back(std::move(entry));
    records.remove_prefix(record_size);
  }
  return dir;
}

// Position of the entry's data, after checking its local header.
uint64_t entry_data_position(const Source& source, const ArchiveEntry& entry) {
  std::string buffer;
  std::string_view local = read_span(source, entry.local_header, kLocalHeaderSize, buffer);
  if (read_le32(local.data()) != kLocalHeaderSignature) fail_entry(entry.name, "bad local header");
  const uint64_t name_pos = entry.local_header + kLocalHeaderSize;
  const uint64_t data_pos = name_pos + read_le16(local.data() + 26) + read_le16(local.data() + 28);
  if (read_le16(local.data() + 26) != entry.raw_name.size() ||
      read_span(source, name_pos, entry.raw_name.size(), buffer) != entry.raw_name)
    fail_entry(entry.name, "local header names another entry");
  if (!inside(source, data_pos, entry.compressed_size)) fail_entry(entry.name, "data ends early");
  return data_pos;
}

// Whether a failure to write lies with the target's file system (disk full,
// no permission, quota) rather than with the archive's names or contents.
bool target_refuses(std::error_code error) {
  for (std::errc cause : {std::errc::no_space_on_device, std::errc::permission_denied,
                          std::errc::operation_not_permitted, std::errc::read_only_file_system,
                          std::errc::io_error, std::errc::file_too_large,
                          std::errc::too_many_files_open, std::errc::too_many_files_open_in_system})
    if (error == cause) return true;
#ifdef EDQUOT
  if (error.default_error_condition() == std::error_condition(EDQUOT, std::generic_category()))
    return true;
#endif
  return false;
}

[[noreturn]] void fail_write(const std::string& message, std::error_code error) {
  if (target_refuses(error)) throw TargetWriteError(message);
  throw Error(message);
}

// Files below the target are named by their place there: the target's own
// path is a scratch folder that means nothing to the user.
[[noreturn]] void fail_write_file(const std::string& shown, std::error_code ec) {
  fail_write(cannot_write_message(in_temporary_folder(shown), ec), ec);
}

// Where decoded data goes: counted and CRC-32 summed, and written to `file`
// unless it is null.
struct Sink {
  const ArchiveEntry& entry;
  std::FILE* file;
  const std::string& shown;  // the file's name in messages
  uint32_t crc = 0;
  uint64_t count = 0;

  void put(const char* data, size_t size) {
    if (size > entry.size - count) fail_entry(entry.name, "data longer than recorded");
    scratch_gate().check();
    crc = libdeflate_crc32(crc, data, size);
    count += size;
    errno = 0;
    if (file && std::fwrite(data, 1, size, file) != size) fail_write_file(shown, stdio_error());
  }
};

// The compressed data in pieces of at most kChunkSize bytes.
struct ChunkReader {
  const Source& source;
  uint64_t pos;
  uint64_t left;
  std::string buffer;

  std::string_view next() {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunkSize));
    std::string_view chunk = read_span(source, pos, n, buffer);
    pos += n;
    left -= n;
    return chunk;
  }
};

void copy_stored(ChunkReader& in, Sink& out) {
  while (in.left > 0) {
    std::string_view chunk = in.next();
    out.put(chunk.data(), chunk.size());
  }
}

// Small entries in one call of libdeflate, which is faster than zlib.
void inflate_whole(ChunkReader& in, Sink& out) {
  const ArchiveEntry& e = out.entry;
  if (e.size / kMaxDeflateRatio > e.compressed_size) fail_entry(e.name, "sizes are inconsistent");
  std::string buffer;
  std::string_view data = read_span(in.source, in.pos, in.left, buffer);
  const DecompressorPtr d = new_decompressor();
  auto decoded = std::make_unique_for_overwrite<char[]>(e.size);
  if (libdeflate_deflate_decompress(d.get(), data.data(), data.size(), decoded.get(), e.size,
                                    nullptr) != LIBDEFLATE_SUCCESS)
    fail_entry(e.name, "deflate data cannot be decoded");
  out.put(decoded.get(), e.size);
}

// Large entries through zlib in pieces, so that memory does not grow with
// the entry.
void inflate_pieces(ChunkReader& in, Sink& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail_memory(out.entry.name);
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  unsigned char buffer[1 << 16];
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (stream.avail_in == 0 && in.left > 0) {
      std::string_view chunk = in.next();
      stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(chunk.data()));
      stream.avail_in = static_cast<unsigned>(chunk.size());
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // No progress with a fresh output buffer: the input is used up.
    if (rc == Z_BUF_ERROR) fail_entry(out.entry.name, "deflate data ends early");
    if (rc == Z_MEM_ERROR) fail_memory(out.entry.name);
    if (rc != Z_OK && rc != Z_STREAM_END)
      fail_entry(out.entry.name, "deflate data cannot be decoded");
    out.put(reinterpret_cast<const char*>(buffer), sizeof buffer - stream.avail_out);
  }
}

void bunzip(ChunkReader& in, Sink& out) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) fail_memory(out.entry.name);
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> end(&stream, BZ2_bzDecompressEnd);
  char buffer[1 << 16];
  for (int rc = BZ_OK; rc != BZ_STREAM_END;) {
    if (stream.avail_in == 0 && in.left > 0) {
      std::string_view chunk = in.next();
      stream.next_in = const_cast<char*>(chunk.data());
      stream.avail_in = static_cast<unsigned>(chunk.size());
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    rc = BZ2_bzDecompress(&stream);
    if (rc != BZ_OK && rc != BZ_STREAM_END)
      fail_entry(out.entry.name, "bzip2 data cannot be decoded");
    // Output may still be pending after the last input was taken; none
    // coming without input means the stream ends early.
    if (rc == BZ_OK && stream.avail_in == 0 && in.left == 0 && stream.avail_out == sizeof buffer)
      fail_entry(out.entry.name, "bzip2 data ends early");
    out.put(buffer, sizeof buffer - stream.avail_out);
  }
}

// liblzma allocates the options with malloc().
using LzmaOptions = std::unique_ptr<lzma_options_lzma, void (*)(void*)>;

// LZMA in ZIP: 2 bytes of encoder version, 2 bytes of properties size, the
// 5 property bytes, then a raw LZMA1 stream with or without end marker.
// Returns the decoder's options from the properties and moves `in` past
// them.
// The dictionary that decoding `size` bytes needs when the header asks for
// `asked`: nothing refers back further than the whole output.
uint64_t lzma_dictionary_needed(uint64_t asked, uint64_t size) {
  return std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min(size, asked));
}

LzmaOptions read_lzma_header(ChunkReader& in, const ArchiveEntry& e) {
  if (in.left < 9) fail_entry(e.name, "LZMA header truncated");
  std::string buffer;
  std::string_view prefix = read_span(in.source, in.pos, 9, buffer);
  if (read_le16(prefix.data() + 2) != 5) fail_entry(e.name, "unsupported LZMA properties");
  lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&filter, nullptr, reinterpret_cast<const uint8_t*>(prefix.data() + 4),
                             5) != LZMA_OK)
    fail_entry(e.name, "bad LZMA properties");
  LzmaOptions options(static_cast<lzma_options_lzma*>(filter.options), std::free);
  options->dict_size = static_cast<uint32_t>(lzma_dictionary_needed(options->dict_size, e.size));
  if (options->dict_size > kLzmaMemoryLimit) fail_entry(e.name, "LZMA dictionary too large");
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<uint32_t>(e.size);
  options->ext_size_high = static_cast<uint32_t>(e.size >> 32);
  in.pos += 9;
  in.left -= 9;
  return options;
}

void unlzma(ChunkReader& in, Sink& out) {
  const ArchiveEntry& e = out.entry;
  const LzmaOptions options = read_lzma_header(in, e);
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, options.get()},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (const lzma_ret rc = lzma_raw_decoder(&stream, filters); rc != LZMA_OK) {
    if (rc == LZMA_MEM_ERROR) fail_memory(e.name);
    fail_entry(e.name, "bad LZMA properties");
  }
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> end(&stream, lzma_end);
  uint8_t output[1 << 16];
  for (lzma_ret rc = LZMA_OK; rc != LZMA_STREAM_END;) {
    if (stream.avail_in == 0 && in.left > 0) {
      std::string_view chunk = in.next();
      stream.next_in = reinterpret_cast<const uint8_t*>(chunk.data());
      stream.avail_in = chunk.size();
    }
    stream.next_out = output;
    stream.avail_out = sizeof output;
    rc = lzma_code(&stream, in.left == 0 ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_MEM_ERROR) fail_memory(e.name);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) fail_entry(e.name, "LZMA data cannot be decoded");
    out.put(reinterpret_cast<const char*>(output), sizeof output - stream.avail_out);
    if (rc == LZMA_OK && stream.avail_in == 0 && in.left == 0 && stream.avail_out != 0)
      fail_entry(e.name, "LZMA data ends early");
  }
}

// The dictionary that the LZMA entry's header asks for, as read_lzma_header()
// takes it.
uint64_t lzma_dictionary(const Source& source, const ArchiveEntry& entry, uint64_t data_pos) {
  if (entry.compressed_size < 9) return 0;
  std::string buffer;
  const std::string_view prefix = read_span(source, data_pos, 9, buffer);
  return std::min<uint64_t>(lzma_dictionary_needed(read_le32(prefix.data() + 5), entry.size),
                            kLzmaMemoryLimit);
}

// What decoding the entry holds besides its chunk of compressed data.
uint64_t decoding_memory(const Source& source, const ArchiveEntry& entry, uint64_t data_pos) {
  constexpr uint64_t kDecoderState = 64 << 10;
  switch (entry.method) {
    case kMethodDeflate:
      if (entry.size <= kWholeInflateLimit && entry.compressed_size <= kWholeInflateLimit)
        return entry.compressed_size + entry.size;
      return kDecoderState;
    case kMethodBzip2:
      return (4 << 20) + kDecoderState;  // blocks of up to 900 kB, several tables each
    case kMethodLzma:
      return lzma_dictionary(source, entry, data_pos) + kDecoderState;
    default:
      return 0;
  }
}

// Refuses an entry whose decoding would hold more than the project reserved.
void check_decoding_memory(const Source& source, const ArchiveEntry& entry, uint64_t data_pos) {
  if (kChunkSize + decoding_memory(source, entry, data_pos) > memory_reserved())
    fail_memory(entry.name);
}

// Decodes the entry's data into `out`; returns its CRC-32.
uint32_t decode_entry(const Source& source, const ArchiveEntry& entry, uint64_t data_pos,
                      Sink&& out) {
  ChunkReader in{source, data_pos, entry.compressed_size, {}};
  switch (entry.method) {
    case kMethodStored:
      copy_stored(in, out);
      break;
    case kMethodDeflate:
      if (entry.size <= kWholeInflateLimit && entry.compressed_size <= kWholeInflateLimit)
        inflate_whole(in, out);
      else
        inflate_pieces(in, out);
      break;
    case kMethodBzip2:
      bunzip(in, out);
      break;
    case kMethodLzma:
      unlzma(in, out);
      break;
  }
  if (out.count != entry.size) fail_entry(entry.name, "data shorter than recorded");
  return out.crc;
}

void create_folder(const std::string& path, const std::string& shown) {
  const std::string what = "cannot create folder " + in_temporary_folder(shown) + ": ";
  std::error_code ec;
  fs::create_directories(to_native(path), ec);
  if (ec) fail_write(what + ec.message(), ec);
  if (!is_directory(path))
    throw Error(what + std::make_error_code(std::errc::not_a_directory).message());
}

// Checks what an entry must pass before its data is decoded; returns the
// path components it is written at.
std::vector<std::string> writable_components(const ArchiveEntry& entry) {
  const std::string& name = entry.name;
  if (entry.flags & kFlagEncrypted) fail_entry(name, "encrypted entries are not supported");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate &&
      entry.method != kMethodBzip2 && entry.method != kMethodLzma)
    fail_entry(name, "unsupported compression method " + std::to_string(entry.method));
  std::vector<std::string> components = safe_name_components(name);
  if (components.empty() && !entry.folder) fail_entry(name, "name leaves no file name");
  return components;
}

void check_crc(const Source& source, const ArchiveEntry& entry, uint64_t data_pos) {
  if (decode_entry(source, entry, data_pos, Sink{entry, nullptr, entry.name}) != entry.crc)
    fail_entry(entry.name, "CRC-32 mismatch");
}

// The components joined by "/", as the file is named in the tree.
std::string relative_name(const std::vector<std::string>& components) {
  std::string name;
  for (const std::string& component : components) name += (name.empty() ? "" : "/") + component;
  return name;
}

EntryData entry_data(const ArchiveEntry& entry, uint64_t data_pos) {
  return {entry.name, entry.method, entry.crc, entry.size, data_pos, entry.compressed_size};
}

bool checked_by(const EntryCheck& caller, const ArchiveEntry& entry, uint64_t data_pos) {
  return caller && caller(entry_data(entry, data_pos));
}

// Writes the entry below `target_dir`; for a file, returns what it wrote.
std::optional<ExtractedFile> write_entry(const Source& source, const ArchiveEntry& entry,
                                         uint64_t data_pos, const std::string& target_dir,
                                         const EntryCheck& checked_by_caller) {
  const WriteGate::Pass pass(scratch_gate());
  std::vector<std::string> components = writable_components(entry);
  const std::string name = relative_name(components);
  std::string path = target_dir;
  for (size_t i = 0; i + 1 < components.size(); ++i) path = join_path(path, components[i]);
  if (entry.folder) {
    create_folder(components.empty() ? path : join_path(path, components.back()), name);
    return std::nullopt;
  }
  // Asked before anything is created, so that a refusal leaves no empty file.
  const bool checked = checked_by(checked_by_caller, entry, data_pos);
  const std::string file_name = components.back();
  components.pop_back();
  create_folder(path, relative_name(components));
  path = join_path(path, file_name);
  std::error_code ec;
  FilePtr file(open_file(path, "wb", &ec));
  if (!file) fail_write_file(name, ec);
  const uint32_t crc = decode_entry(source, entry, data_pos, Sink{entry, file.get(), name});
  if (!checked && crc != entry.crc) fail_entry(entry.name, "CRC-32 mismatch");
  errno = 0;
  if (std::fclose(file.release()) != 0) fail_write_file(name, stdio_error());
  return ExtractedFile{name, entry.name, entry.size, crc};
}

// An entry whose file a later entry writes again is checked but not
// decoded: only the last one's data stays. A stored one's CRC-32 costs no
// decoding and is checked still.
void check_overwritten_entry(const Source& source, const ArchiveEntry& entry, uint64_t data_pos,
                             const EntryCheck& checked_by_caller) {
  writable_components(entry);
  if (entry.method == kMethodStored && !checked_by(checked_by_caller, entry, data_pos))
    check_crc(source, entry, data_pos);
}

// Which file entries a later entry of the same name overwrites. Entries of
// different names that would write one file are refused: the copy could
// hold only one of them.
std::vector<bool> overwritten_later(const std::vector<ArchiveEntry>& entries) {
  std::vector<bool> overwritten(entries.size());
  std::map<std::string, const ArchiveEntry*> later_files;  // by the file's key
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].folder) continue;
    const std::string name = relative_name(safe_name_components(entries[i].name));
    const auto [later, inserted] = later_files.emplace(file_name_key(name), &entries[i]);
    if (!inserted && later->second->name != entries[i].name)
      throw Error("entries " + entries[i].name + " and " + later->second->name +
                  " would both be written as " + name);
    overwritten[i] = !inserted;
  }
  return overwritten;
}

// Refuses, before anything is written, entries whose declared sizes add up
// to more than the target's file system has free.
void check_free_space(const std::vector<ArchiveEntry>& entries,
                      const std::vector<bool>& overwritten, const std::string& target_dir) {
  constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
  uint64_t needed = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].folder && !overwritten[i])
      needed = entries[i].size > kMost - needed ? kMost : needed + entries[i].size;
  require_free_space(target_dir, needed);
}

// Refuses entries that share bytes of their local records and data, which
// would have the same bytes decoded again for each of them.
void check_entries_apart(const std::vector<ArchiveEntry>& entries,
                         const std::vector<uint64_t>& data_positions) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (size_t i = 0; i < entries.size(); ++i)
    spans.emplace_back(entries[i].local_header, data_positions[i] + entries[i].compressed_size);
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) throw Error("archive entries overlap");
}

std::vector<ExtractedFile> extract(const Source& source, const std::string& target_dir,
                                   const EntryCheck& checked_by_caller) {
  const std::vector<ArchiveEntry> entries = read_directory(source).entries;
  std::vector<uint64_t> data_positions;
  for (const ArchiveEntry& entry : entries)
    data_positions.push_back(entry_data_position(source, entry));
  check_entries_apart(entries, data_positions);
  const std::vector<bool> overwritten = overwritten_later(entries);
  check_free_space(entries, overwritten, target_dir);
  std::vector<ExtractedFile> written;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (overwritten[i]) {
      check_overwritten_entry(source, entries[i], data_positions[i], checked_by_caller);
    } else {
      check_decoding_memory(source, entries[i], data_positions[i]);
      if (std::optional<ExtractedFile> file =
              write_entry(source, entries[i], data_positions[i], target_dir, checked_by_caller))
        written.push_back(std::move(*file));
    }
  }
  return written;
}

}  // namespace

void require_free_space(const std::string& folder, uint64_t needed) {
  uint64_t available = 0;
  if (free_space(folder, &available) || needed <= available) return;
  throw TargetWriteError("not enough space in the temporary folder: needs " + size_text(needed) +
                         ", " + size_text(available) + " free");
}

std::vector<ExtractedFile> extract_archive(const ArchiveFile& archive,
                                           const std::string& target_dir) {
  uint64_t size = 0;
  FilePtr file = open_regular_file(archive.path, "cannot read file", &size);
  return extract(Source{{}, file.get(), size}, target_dir, {});
}

std::vector<PackedEntry> read_archive_entries(std::FILE* file) {
  uint64_t size = 0;
  if (std::error_code ec = open_file_size(file, &size))
    throw Error("cannot read file: " + ec.message());
  const Source source{{}, file, size};
  std::vector<PackedEntry> read;
  for (const ArchiveEntry& entry : read_directory(source).entries) {
    check_crc(source, entry, entry_data_position(source, entry));
    read.push_back({entry.name, entry.size, entry.crc});
  }
  return read;
}

std::vector<ExtractedFile> extract_archive(std::string_view source, const std::string& target_dir,
                                           const EntryCheck& checked_by_caller) {
  return extract(in_memory(source), target_dir, checked_by_caller);
}

void check_entry_data(std::string_view source, const EntryData& data) {
  ArchiveEntry entry;
  entry.name = data.name;
  entry.method = data.method;
  entry.crc = data.crc;
  entry.size = data.size;
  entry.compressed_size = data.compressed_size;
  if (!inside(in_memory(source), data.position, data.compressed_size))
    fail_entry(entry.name, "data ends early");
  check_crc(in_memory(source), entry, data.position);
}

std::optional<DeclaredContents> declared_contents(const ArchiveFile& archive) {
  try {
    uint64_t size = 0;
    FilePtr file = open_regular_file(archive.path, "cannot read file", &size);
    const Source source{{}, file.get(), size};
    const Directory dir = read_directory(source);
    DeclaredContents contents;
    contents.entries = dir.entries.size();
    contents.directory_size = dir.size;
    uint64_t most = 0;
    for (const ArchiveEntry& entry : dir.entries) {
      contents.total_size += entry.size;
      most = std::max(most, decoding_memory(source, entry, entry_data_position(source, entry)));
    }
    contents.decoding_memory = kChunkSize + most;
    return contents;
  } catch (const Error&) {
    return std::nullopt;  // extracting it fails too, before it holds much
  }
}

DirectoryReach directory_reach(std::string_view data) {
  const Source source = in_memory(data);
  DirectoryReach reach;
  std::string buffer;
  try {
    const uint64_t end_record = find_end_record(source, buffer);
    reach.far_below = end_record - std::min(end_record, kZip64LocatorSize + kZip64EndSize - 1);
    const Directory dir = read_directory(source);
    uint64_t highest = dir.begin;
    for (const ArchiveEntry& entry : dir.entries) highest = std::min(highest, entry.local_header);
    reach.highest_start = highest;
  } catch (const Error&) {
    // Then it reads from no far start either: a start changes only which
    // bytes before the records are seen.
  }
  return reach;
}

bool directory_reads_from(const DirectoryReach& reach, std::string_view data, uint64_t start) {
  if (start < reach.far_below) return reach.highest_start && start <= *reach.highest_start;
  try {
    read_directory(in_memory(data.substr(start)));
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace updateToQuelmira2
