#include "zip_read.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "deflate_codec.h"
#include "error.h"
#include "files.h"
#include "memory_needed.h"
#include "ordered_work.h"
#include "platform.h"
#include "zip_format.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

namespace {

constexpr size_t kChunkSize = 1 << 20;
// LZMA dictionaries above this are refused rather than allocated.
constexpr uint64_t kLzmaMemoryLimit = 1ull << 30;
// Deflate entries up to this size are decoded in one piece; larger ones in
// pieces, so that what an entry's decoder holds stays small.
constexpr uint64_t kWholeInflateLimit = 4 << 20;

using Source = ArchiveSource;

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

using ArchiveEntry = ZipEntry;

[[noreturn]] void fail_archive(const std::string& cause) {
  throw Error("damaged ZIP archive: " + cause);
}

[[noreturn]] void fail_entry(const std::string& name, const std::string& cause) {
  throw Error("ZIP entry " + name + ": " + cause);
}

[[noreturn]] void fail_memory(const std::string& name) {
  throw NotEnoughMemory("not enough memory to decode ZIP entry " + name);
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

// Hands each entry of the central directory to `take`, in the order of its
// records; every entry's local header must lie inside the source, so that a
// source beginning inside an archive fails here, before anything is decoded
// or written. The records are read in windows, so that scanning a large
// directory holds little.
void for_each_entry(const Source& source, const Directory& dir,
                    const std::function<void(ArchiveEntry&&)>& take) {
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

// What holding the entries of a directory takes: a window of its records,
// each entry in a vector that may hold three times as many while it grows,
// and its names, the decoded one up to three times as long as the recorded.
uint64_t entries_memory(uint64_t entries, uint64_t name_bytes) {
  return kChunkSize + 3 * sizeof(ArchiveEntry) * entries + 4 * name_bytes;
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

// Position of the entry's data, after checking its local header.
uint64_t entry_data_position(const Source& source, const ArchiveEntry& entry) {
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

}  // namespace

// Decodes one entry's data: each call of next() gives the following bytes,
// nothing once the data has ended.
class Decoder {
 public:
  Decoder(const Source& source, const ArchiveEntry& entry)
      : in{source, entry.data_position, entry.compressed_size, {}}, entry(entry) {}
  virtual ~Decoder() = default;
  virtual std::string_view next() = 0;

 protected:
  ChunkReader in;
  const ArchiveEntry& entry;
  char output[1 << 16];
};

namespace {

class StoredDecoder : public Decoder {
 public:
  using Decoder::Decoder;
  std::string_view next() override { return in.left > 0 ? in.next() : std::string_view(); }
};

// Small entries in one call of libdeflate, which is faster than zlib.
class WholeInflater : public Decoder {
 public:
  using Decoder::Decoder;
  std::string_view next() override {
    if (done) return {};
    done = true;
    if (entry.size / kMaxDeflateRatio > entry.compressed_size)
      fail_entry(entry.name, "sizes are inconsistent");
    // Buffers of their own, which nothing fills before they are written.
    std::string_view data;
    std::unique_ptr<char[]> compressed;
    if (in.source.file) {
      compressed.reset(new char[in.left]);
      if (std::error_code ec = read_at(in.source.file, in.pos, compressed.get(), in.left))
        throw Error("cannot read the ZIP archive: " + ec.message());
      data = std::string_view(compressed.get(), in.left);
    } else {
      data = in.source.memory.substr(in.pos, in.left);
    }
    const DecompressorPtr d = new_decompressor();
    decoded.reset(new char[entry.size]);
    if (libdeflate_deflate_decompress(d.get(), data.data(), data.size(), decoded.get(), entry.size,
                                      nullptr) != LIBDEFLATE_SUCCESS)
      fail_entry(entry.name, "deflate data cannot be decoded");
    return {decoded.get(), static_cast<size_t>(entry.size)};
  }

 private:
  bool done = false;
  std::unique_ptr<char[]> decoded;
};

// Large entries through zlib in pieces, so that memory does not grow with
// the entry.
class Inflater : public Decoder {
 public:
  Inflater(const Source& source, const ArchiveEntry& entry) : Decoder(source, entry) {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail_memory(entry.name);
  }
  ~Inflater() override { inflateEnd(&stream); }
  std::string_view next() override {
    while (!ended) {
      if (stream.avail_in == 0 && in.left > 0) {
        std::string_view chunk = in.next();
        stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(chunk.data()));
        stream.avail_in = static_cast<unsigned>(chunk.size());
      }
      stream.next_out = reinterpret_cast<unsigned char*>(output);
      stream.avail_out = sizeof output;
      const int rc = inflate(&stream, Z_NO_FLUSH);
      // No progress with a fresh output buffer: the input is used up.
      if (rc == Z_BUF_ERROR) fail_entry(entry.name, "deflate data ends early");
      if (rc == Z_MEM_ERROR) fail_memory(entry.name);
      if (rc != Z_OK && rc != Z_STREAM_END)
        fail_entry(entry.name, "deflate data cannot be decoded");
      ended = rc == Z_STREAM_END;
      const size_t n = sizeof output - stream.avail_out;
      if (n > 0) return {output, n};
    }
    return {};
  }

 private:
  z_stream stream{};
  bool ended = false;
};

class Bunzipper : public Decoder {
 public:
  Bunzipper(const Source& source, const ArchiveEntry& entry) : Decoder(source, entry) {
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) fail_memory(entry.name);
  }
  ~Bunzipper() override { BZ2_bzDecompressEnd(&stream); }
  std::string_view next() override {
    while (!ended) {
      if (stream.avail_in == 0 && in.left > 0) {
        std::string_view chunk = in.next();
        stream.next_in = const_cast<char*>(chunk.data());
        stream.avail_in = static_cast<unsigned>(chunk.size());
      }
      stream.next_out = output;
      stream.avail_out = sizeof output;
      const int rc = BZ2_bzDecompress(&stream);
      if (rc != BZ_OK && rc != BZ_STREAM_END)
        fail_entry(entry.name, "bzip2 data cannot be decoded");
      // Output may still be pending after the last input was taken; none
      // coming without input means the stream ends early.
      if (rc == BZ_OK && stream.avail_in == 0 && in.left == 0 && stream.avail_out == sizeof output)
        fail_entry(entry.name, "bzip2 data ends early");
      ended = rc == BZ_STREAM_END;
      const size_t n = sizeof output - stream.avail_out;
      if (n > 0) return {output, n};
    }
    return {};
  }

 private:
  bz_stream stream{};
  bool ended = false;
};

// liblzma allocates the options with malloc().
using LzmaOptions = std::unique_ptr<lzma_options_lzma, void (*)(void*)>;

// The dictionary that decoding `size` bytes needs when the header asks for
// `asked`: nothing refers back further than the whole output.
uint64_t lzma_dictionary_needed(uint64_t asked, uint64_t size) {
  return std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min(size, asked));
}

// LZMA in ZIP: 2 bytes of encoder version, 2 bytes of properties size, the
// 5 property bytes, then a raw LZMA1 stream with or without end marker.
// Returns the decoder's options from the properties and moves `in` past
// them.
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

class Unlzma : public Decoder {
 public:
  Unlzma(const Source& source, const ArchiveEntry& entry) : Decoder(source, entry) {
    const LzmaOptions options = read_lzma_header(in, entry);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, options.get()},
                                    {LZMA_VLI_UNKNOWN, nullptr}};
    if (const lzma_ret rc = lzma_raw_decoder(&stream, filters); rc != LZMA_OK) {
      if (rc == LZMA_MEM_ERROR) fail_memory(entry.name);
      fail_entry(entry.name, "bad LZMA properties");
    }
  }
  ~Unlzma() override { lzma_end(&stream); }
  std::string_view next() override {
    while (!ended) {
      if (stream.avail_in == 0 && in.left > 0) {
        std::string_view chunk = in.next();
        stream.next_in = reinterpret_cast<const uint8_t*>(chunk.data());
        stream.avail_in = chunk.size();
      }
      stream.next_out = reinterpret_cast<uint8_t*>(output);
      stream.avail_out = sizeof output;
      const lzma_ret rc = lzma_code(&stream, in.left == 0 ? LZMA_FINISH : LZMA_RUN);
      if (rc == LZMA_MEM_ERROR) fail_memory(entry.name);
      if (rc != LZMA_OK && rc != LZMA_STREAM_END)
        fail_entry(entry.name, "LZMA data cannot be decoded");
      const size_t n = sizeof output - stream.avail_out;
      if (rc == LZMA_OK && stream.avail_in == 0 && in.left == 0 && stream.avail_out != 0)
        fail_entry(entry.name, "LZMA data ends early");
      ended = rc == LZMA_STREAM_END;
      if (n > 0) return {output, n};
    }
    return {};
  }

 private:
  lzma_stream stream = LZMA_STREAM_INIT;
  bool ended = false;
};

bool decoded_whole(const ArchiveEntry& entry) {
  return entry.size <= kWholeInflateLimit && entry.compressed_size <= kWholeInflateLimit;
}

std::unique_ptr<Decoder> new_decoder(const Source& source, const ArchiveEntry& entry) {
  switch (entry.method) {
    case kMethodStored:
      return std::make_unique<StoredDecoder>(source, entry);
    case kMethodDeflate:
      if (decoded_whole(entry)) return std::make_unique<WholeInflater>(source, entry);
      return std::make_unique<Inflater>(source, entry);
    case kMethodBzip2:
      return std::make_unique<Bunzipper>(source, entry);
    case kMethodLzma:
      return std::make_unique<Unlzma>(source, entry);
  }
  fail_entry(entry.name, "unsupported compression method " + std::to_string(entry.method));
}

// The dictionary that the LZMA entry's header asks for, as read_lzma_header()
// takes it.
uint64_t lzma_dictionary(const Source& source, const ArchiveEntry& entry) {
  if (entry.compressed_size < 9) return 0;
  std::string buffer;
  const std::string_view prefix = read_span(source, entry.data_position, 9, buffer);
  return std::min<uint64_t>(lzma_dictionary_needed(read_le32(prefix.data() + 5), entry.size),
                            kLzmaMemoryLimit);
}

}  // namespace

ArchiveSource source_in_memory(std::string_view bytes) {
  return ArchiveSource{bytes, nullptr, bytes.size()};
}

std::vector<ZipEntry> read_zip_directory(const ArchiveSource& source, uint64_t memory_cap) {
  std::vector<ArchiveEntry> entries = read_directory(source, memory_cap).entries;
  for (ArchiveEntry& entry : entries) entry.data_position = entry_data_position(source, entry);
  check_entries_apart(entries);
  return entries;
}

void check_decodable(const ZipEntry& entry) {
  if (entry.flags & kFlagEncrypted) fail_entry(entry.name, "encrypted entries are not supported");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate &&
      entry.method != kMethodBzip2 && entry.method != kMethodLzma)
    fail_entry(entry.name, "unsupported compression method " + std::to_string(entry.method));
}

EntryData entry_data(const ZipEntry& entry) {
  return {entry.name, entry.method,        entry.crc,
          entry.size, entry.data_position, entry.compressed_size};
}

uint64_t decoding_memory(const ArchiveSource& source, const ZipEntry& entry) {
  constexpr uint64_t kDecoderState = 64 << 10;
  switch (entry.method) {
    case kMethodDeflate:
      if (decoded_whole(entry)) return entry.compressed_size + entry.size;
      return kDecoderState;
    case kMethodBzip2:
      return (4 << 20) + kDecoderState;  // blocks of up to 900 kB, several tables each
    case kMethodLzma:
      return lzma_dictionary(source, entry) + kDecoderState;
    default:
      return 0;
  }
}

EntryReader::EntryReader(const ArchiveSource& source, const ZipEntry& entry, uint64_t memory_cap,
                         bool checked_by_caller)
    : entry_(entry), checked_by_caller_(checked_by_caller) {
  check_decodable(entry);
  if (kChunkSize + decoding_memory(source, entry) > memory_cap) fail_memory(entry.name);
  decoder_ = new_decoder(source, entry);
}

EntryReader::~EntryReader() = default;

void EntryReader::fetch() {
  const std::string_view decoded = decoder_->next();
  if (decoded.empty()) {
    ended_ = true;
    if (count_ != entry_.size) fail_entry(entry_.name, "data shorter than recorded");
    if (!checked_by_caller_ && crc_ != entry_.crc) fail_entry(entry_.name, "CRC-32 mismatch");
    return;
  }
  if (decoded.size() > entry_.size - count_) fail_entry(entry_.name, "data longer than recorded");
  crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, decoded.data(), decoded.size()));
  count_ += decoded.size();
  pending_ = decoded;
}

bool EntryReader::read(std::string& out, size_t most) {
  const size_t had = out.size();
  while (most > 0 && !ended_) {
    if (pending_.empty()) {
      fetch();
      if (ended_) break;
    }
    const size_t n = std::min(most, pending_.size());
    out.append(pending_.substr(0, n));
    pending_.remove_prefix(n);
    most -= n;
  }
  return out.size() > had;
}

void EntryReader::finish() {
  // The rest is decoded, counted and summed, never copied.
  while (!ended_) {
    pending_ = {};
    fetch();
  }
}

std::string read_entry(const ArchiveSource& source, const ZipEntry& entry, uint64_t memory_cap) {
  if (entry.size > memory_cap) fail_memory(entry.name);
  EntryReader reader(source, entry, memory_cap - entry.size);
  std::string data;
  // What a damaged entry declares is not taken on trust.
  data.reserve(static_cast<size_t>(std::min<uint64_t>(entry.size, 64 << 20)));
  while (reader.read(data, kChunkSize)) {
  }
  return data;
}

void check_entry_data(std::string_view source, const EntryData& data) {
  ArchiveEntry entry;
  entry.name = data.name;
  entry.method = data.method;
  entry.crc = data.crc;
  entry.size = data.size;
  entry.compressed_size = data.compressed_size;
  entry.data_position = data.position;
  const Source bytes = source_in_memory(source);
  if (!inside(bytes, data.position, data.compressed_size))
    fail_entry(entry.name, "data ends early");
  EntryReader(bytes, entry, kNoMemoryLimit).finish();
}

// What a run of small entries read back together holds at most, read and
// decoded.
constexpr uint64_t kReadBackRun = 64 << 10;
// The largest copy that is read ahead whole to be read back.
constexpr uint64_t kMostPrefetched = 1ull << 30;

std::vector<PackedEntry> read_archive_entries(ThreadSlots& threads, std::FILE* file,
                                              const std::function<void()>& between_entries) {
  uint64_t size = 0;
  if (std::error_code ec = open_file_size(file, &size))
    throw Error("cannot read file: " + ec.message());
  // From the drive ahead of the many small reads below, unless the file is
  // so large that what is read first may leave the cache before its turn.
  if (size <= kMostPrefetched) prefetch_file(file);
  const Source source{{}, file, size};
  const std::vector<ArchiveEntry> entries = read_zip_directory(source);
  // Entries are decoded side by side, as a copy's pieces were deflated side
  // by side, each thread holding about what a piece took: runs of small
  // ones, whose bytes lie together in the file, read in one go and decoded
  // from memory, and each larger one read as it decodes. The file is read
  // by one thread at a time where it cannot be read from several.
  auto small = [](const ArchiveEntry& e) {
    return e.compressed_size <= kPieceSize && e.size <= kPieceSize;
  };
  // A run starts with a small entry and takes the small ones after it whose
  // bytes follow in the file, as long as it holds at most kReadBackRun read
  // and as much decoded.
  std::vector<size_t> first_of_step;
  uint64_t decoded = 0;  // by the run being gathered
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    const ArchiveEntry* first = first_of_step.empty() ? nullptr : &entries[first_of_step.back()];
    const bool joins =
        first && small(*first) && small(e) &&
        e.data_position >= entries[i - 1].data_position + entries[i - 1].compressed_size &&
        e.data_position + e.compressed_size - first->data_position <= kReadBackRun &&
        decoded + e.size <= kReadBackRun;
    if (!joins) {
      first_of_step.push_back(i);
      decoded = 0;
    }
    decoded += e.size;
  }
  std::mutex reading;
  // Held by a large entry whose decoder holds more than a piece, so that
  // only one of them does at a time, as when the copy was written.
  std::mutex holding;
  run_in_order(
      threads, first_of_step.size(),
      [&](size_t step) {
        const size_t first = first_of_step[step];
        const size_t end =
            step + 1 < first_of_step.size() ? first_of_step[step + 1] : entries.size();
        if (!small(entries[first])) {
          // Where the file is read by one thread at a time, so is every
          // large entry.
          std::unique_lock<std::mutex> lock(reading, std::defer_lock);
          std::unique_lock<std::mutex> hold(holding, std::defer_lock);
          if (!kReadAtFromThreads)
            lock.lock();
          else if (decoding_memory(source, entries[first]) > kPieceSize)
            hold.lock();
          EntryReader(source, entries[first], kNoMemoryLimit).finish();
          return;
        }
        std::unique_lock<std::mutex> lock(reading);
        const uint64_t begin = entries[first].data_position;
        const ArchiveEntry& last = entries[end - 1];
        std::string bytes;
        const std::string_view data =
            read_span(source, begin, last.data_position + last.compressed_size - begin, bytes);
        lock.unlock();
        for (size_t i = first; i < end; ++i) {
          ArchiveEntry in_memory = entries[i];
          in_memory.data_position = 0;
          EntryReader(source_in_memory(data.substr(entries[i].data_position - begin,
                                                   entries[i].compressed_size)),
                      in_memory, kNoMemoryLimit)
              .finish();
        }
      },
      [&](size_t) {
        if (between_entries) between_entries();
      });
  std::vector<PackedEntry> read;
  for (const ArchiveEntry& entry : entries)
    read.push_back(
        {entry.name, {entry.raw_name, (entry.flags & kFlagUtf8Name) != 0}, entry.size, entry.crc});
  return read;
}

std::optional<DeclaredContents> declared_contents(
    const ArchiveFile& archive, const std::function<bool(std::string_view name)>& pick) {
  try {
    uint64_t size = 0;
    FilePtr file = open_regular_file(archive.path, "cannot read file", &size);
    const Source source{{}, file.get(), size};
    std::string buffer;
    const Directory dir = locate_directory(source, buffer);
    DeclaredContents contents;
    contents.directory_size = dir.size;
    uint64_t most = 0, name_bytes = 0;
    for_each_entry(source, dir, [&](ArchiveEntry&& entry) {
      ++contents.entries;
      name_bytes += entry.raw_name.size();
      contents.total_size += entry.size;
      if (pick && pick(entry.name))
        contents.largest_picked = std::max(contents.largest_picked, entry.size);
      entry.data_position = entry_data_position(source, entry);
      most = std::max(most, decoding_memory(source, entry));
    });
    // A copy holds its names decoded too, up to three times as long.
    contents.directory_memory = entries_memory(contents.entries, 3 * name_bytes);
    contents.decoding_memory = kChunkSize + most;
    return contents;
  } catch (const Error&) {
    return std::nullopt;  // reading it fails too, before it holds much
  }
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
