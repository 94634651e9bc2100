#include "zip_decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "byte_order.h"
#include "deflate_codec.h"
#include "error.h"
#include "platform.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

namespace {

// Deflate entries up to this size are decoded in one piece; larger ones in
// pieces, so that what an entry's decoder holds stays small.
constexpr uint64_t kWholeInflateLimit = 4 << 20;

using Source = ArchiveSource;
using ArchiveEntry = ZipEntry;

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

// A decoder of the entry's data in the source.
class DataDecoder : public Decoder {
 public:
  DataDecoder(const Source& source, const ArchiveEntry& entry)
      : in{source, entry.data_position, entry.compressed_size, {}}, entry(entry) {}

 protected:
  ChunkReader in;
  const ArchiveEntry& entry;
  char output[1 << 16];
};

class StoredDecoder : public DataDecoder {
 public:
  using DataDecoder::DataDecoder;
  std::string_view next() override { return in.left > 0 ? in.next() : std::string_view(); }
};

// Small entries in one call of libdeflate, which is faster than zlib.
class WholeInflater : public DataDecoder {
 public:
  using DataDecoder::DataDecoder;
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

// A library's decoder fed the data a chunk at a time, its output handed on
// a buffer at a time: zlib, libbzip2 and liblzma take the same loop.
template <typename Stream>
class StreamDecoder : public DataDecoder {
 public:
  using DataDecoder::DataDecoder;
  std::string_view next() override {
    while (!ended) {
      if (stream.avail_in == 0 && in.left > 0) {
        std::string_view chunk = in.next();
        stream.next_in =
            reinterpret_cast<decltype(stream.next_in)>(const_cast<char*>(chunk.data()));
        stream.avail_in = static_cast<decltype(stream.avail_in)>(chunk.size());
      }
      stream.next_out = reinterpret_cast<decltype(stream.next_out)>(output);
      stream.avail_out = sizeof output;
      ended = step();
      const size_t n = sizeof output - stream.avail_out;
      if (n > 0) return {output, n};
    }
    return {};
  }

 protected:
  // Decodes what the stream holds into the output; returns whether the
  // data has ended, and throws Error where it cannot go on.
  virtual bool step() = 0;
  Stream stream{};

 private:
  bool ended = false;
};

// Large entries through zlib in pieces, so that memory does not grow with
// the entry.
class Inflater : public StreamDecoder<z_stream> {
 public:
  Inflater(const Source& source, const ArchiveEntry& entry) : StreamDecoder(source, entry) {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail_memory(entry.name);
  }
  ~Inflater() override { inflateEnd(&stream); }

 private:
  bool step() override {
    const int rc = inflate(&stream, Z_NO_FLUSH);
    // No progress with a fresh output buffer: the input is used up.
    if (rc == Z_BUF_ERROR) fail_entry(entry.name, "deflate data ends early");
    if (rc == Z_MEM_ERROR) fail_memory(entry.name);
    if (rc != Z_OK && rc != Z_STREAM_END) fail_entry(entry.name, "deflate data cannot be decoded");
    return rc == Z_STREAM_END;
  }
};

class Bunzipper : public StreamDecoder<bz_stream> {
 public:
  Bunzipper(const Source& source, const ArchiveEntry& entry) : StreamDecoder(source, entry) {
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) fail_memory(entry.name);
  }
  ~Bunzipper() override { BZ2_bzDecompressEnd(&stream); }

 private:
  bool step() override {
    const int rc = BZ2_bzDecompress(&stream);
    if (rc != BZ_OK && rc != BZ_STREAM_END) fail_entry(entry.name, "bzip2 data cannot be decoded");
    // Output may still be pending after the last input was taken; none
    // coming without input means the stream ends early.
    if (rc == BZ_OK && stream.avail_in == 0 && in.left == 0 && stream.avail_out == sizeof output)
      fail_entry(entry.name, "bzip2 data ends early");
    return rc == BZ_STREAM_END;
  }
};

// liblzma allocates the options with malloc().
using LzmaOptions = std::unique_ptr<lzma_options_lzma, void (*)(void*)>;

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

class Unlzma : public StreamDecoder<lzma_stream> {
 public:
  Unlzma(const Source& source, const ArchiveEntry& entry) : StreamDecoder(source, entry) {
    const LzmaOptions options = read_lzma_header(in, entry);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, options.get()},
                                    {LZMA_VLI_UNKNOWN, nullptr}};
    if (const lzma_ret rc = lzma_raw_decoder(&stream, filters); rc != LZMA_OK) {
      if (rc == LZMA_MEM_ERROR) fail_memory(entry.name);
      fail_entry(entry.name, "bad LZMA properties");
    }
  }
  ~Unlzma() override { lzma_end(&stream); }

 private:
  bool step() override {
    const lzma_ret rc = lzma_code(&stream, in.left == 0 ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_MEM_ERROR) fail_memory(entry.name);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END)
      fail_entry(entry.name, "LZMA data cannot be decoded");
    if (rc == LZMA_OK && stream.avail_in == 0 && in.left == 0 && stream.avail_out != 0)
      fail_entry(entry.name, "LZMA data ends early");
    return rc == LZMA_STREAM_END;
  }
};

}  // namespace

uint64_t lzma_dictionary_needed(uint64_t asked, uint64_t size) {
  return std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min(size, asked));
}

bool decoded_whole(const ZipEntry& entry) {
  return entry.size <= kWholeInflateLimit && entry.compressed_size <= kWholeInflateLimit;
}

std::unique_ptr<Decoder> new_decoder(const ArchiveSource& source, const ZipEntry& entry) {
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

void check_decodable(const ZipEntry& entry) {
  if (entry.flags & kFlagEncrypted) fail_entry(entry.name, "encrypted entries are not supported");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate &&
      entry.method != kMethodBzip2 && entry.method != kMethodLzma)
    fail_entry(entry.name, "unsupported compression method " + std::to_string(entry.method));
}

}  // namespace updateToQuelmira2
