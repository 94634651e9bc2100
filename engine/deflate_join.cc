#include "deflate_join.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "deflate_codec.h"
#include "error.h"
#include "ordered_work.h"

namespace updateToQuelmira2 {

namespace {

// Bits are read least significant first, as deflate packs them.
struct BitReader {
  std::string_view data;
  size_t pos = 0;  // in bits
  bool overrun = false;

  // The next `count` (at most 16) bits, zeros past the end.
  unsigned peek(int count) const {
    const size_t byte = pos >> 3;
    uint32_t window = 0;
    if (byte + 4 <= data.size()) {
      window = read_le32(data.data() + byte);
    } else {
      for (size_t i = 0; i < 3 && byte + i < data.size(); ++i)
        window |= static_cast<uint32_t>(static_cast<unsigned char>(data[byte + i])) << (8 * i);
    }
    return window >> (pos & 7) & ((1u << count) - 1);
  }
  void skip(int count) {
    pos += count;
    if (pos > data.size() * 8) overrun = true;
  }
  unsigned bits(int count) {
    const unsigned value = peek(count);
    skip(count);
    return value;
  }
};

// A canonical Huffman code: codes of up to kFastBits bits are looked up in
// one step, longer ones decoded one bit at a time. A literal/length code
// also tells, by the next kRunBits bits, how many of them the literals
// that they hold whole take, so that runs of short literals are skipped
// together.
struct Huffman {
  static constexpr int kFastBits = 10;
  static constexpr int kRunBits = 12;
  std::array<short, 16> count{};
  std::vector<short> symbol;
  std::vector<unsigned short> fast;        // by the next kFastBits bits: symbol << 4 | length, or 0
  std::vector<unsigned char> literal_run;  // by the next kRunBits bits, of a literal/length code

  void build(const short* lengths, int n, bool literals = false) {
    symbol.assign(n, 0);
    count.fill(0);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    std::array<short, 16> offset{};
    for (int len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count[len];
    for (int s = 0; s < n; ++s)
      if (lengths[s]) symbol[offset[lengths[s]]++] = s;
    build_fast(lengths, n);
    if (literals) build_literal_runs();
  }
  // A code found in the fast table is known from its own bits alone, so the
  // bits past the kRunBits may be taken as zeros.
  void build_literal_runs() {
    literal_run.assign(1 << kRunBits, 0);
    for (unsigned bits = 0; bits < 1u << kRunBits; ++bits) {
      unsigned taken = 0;
      for (;;) {
        const unsigned entry = fast[(bits >> taken) & ((1u << kFastBits) - 1)];
        const unsigned length = entry & 15;
        if (entry == 0 || entry >> 4 >= 256 || taken + length > kRunBits) break;
        taken += length;
      }
      literal_run[bits] = static_cast<unsigned char>(taken);
    }
  }
  void build_fast(const short* lengths, int n) {
    fast.assign(1 << kFastBits, 0);
    std::array<unsigned, 16> next{};
    for (int len = 2; len <= 15; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const unsigned code = next[len]++;
      if (len > kFastBits || code >= 1u << len) continue;  // long, or a damaged code
      // Deflate sends a code's first bit first.
      unsigned reversed = 0;
      for (int i = 0; i < len; ++i) reversed |= (code >> i & 1) << (len - 1 - i);
      for (unsigned j = reversed; j < 1u << kFastBits; j += 1u << len)
        fast[j] = static_cast<unsigned short>(s << 4 | len);
    }
  }
  int decode(BitReader& in) const {
    if (const unsigned entry = fast[in.peek(kFastBits)]) {
      in.skip(entry & 15);
      return in.overrun ? -1 : static_cast<int>(entry >> 4);
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= in.bits(1);
      int n = count[len];
      if (code - n < first) return symbol[index + (code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
      if (in.overrun) return -1;
    }
    return -1;
  }
};

constexpr unsigned char kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned char kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The most bits that one literal/length symbol, its distance and their
// extra bits take when both codes are short: 10 + 5 + 10 + 13.
constexpr unsigned kMostShortSymbolBits = 38;

// Skips the symbols of one Huffman-coded block up to its end-of-block code.
// Where eight bytes lie ahead and the codes are short, symbols are taken
// from one 64-bit load at a time; elsewhere one by one, bit by bit.
bool skip_codes(BitReader& in, const Huffman& literals, const Huffman& distances) {
  constexpr unsigned kMask = (1u << Huffman::kFastBits) - 1;
  for (;;) {
    if ((in.pos >> 3) + 8 <= in.data.size()) {
      uint64_t window = read_le64(in.data.data() + (in.pos >> 3)) >> (in.pos & 7);
      unsigned valid = 64 - static_cast<unsigned>(in.pos & 7);
      bool slow = false;
      while (valid >= kMostShortSymbolBits) {
        if (const unsigned run = literals.literal_run[window & ((1u << Huffman::kRunBits) - 1)]) {
          window >>= run;
          valid -= run;
          in.pos += run;
          continue;
        }
        const unsigned e = literals.fast[window & kMask];
        if (e == 0) {
          slow = true;
          break;
        }
        const unsigned s = e >> 4;
        unsigned used = e & 15;
        if (s == 256) {
          in.pos += used;
          return true;
        }
        if (s > 256) {
          if (s > 285) return false;
          used += kLengthExtra[s - 257];
          const unsigned d = distances.fast[(window >> used) & kMask];
          if (d == 0) {
            slow = true;
            break;
          }
          if ((d >> 4) > 29) return false;
          used += (d & 15) + kDistanceExtra[d >> 4];
        }
        window >>= used;
        valid -= used;
        in.pos += used;
      }
      if (!slow) continue;
    }
    int s = literals.decode(in);
    if (s < 0 || s > 285) return false;
    if (s == 256) return !in.overrun;
    if (s < 256) continue;
    in.bits(kLengthExtra[s - 257]);
    int d = distances.decode(in);
    if (d < 0 || d > 29) return false;
    in.bits(kDistanceExtra[d]);
  }
}

// The literal/length and distance codes of a dynamic block; nothing when
// they are damaged.
std::optional<std::pair<Huffman, Huffman>> read_dynamic_codes(BitReader& in) {
  static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int nlen = in.bits(5) + 257, ndist = in.bits(5) + 1, ncode = in.bits(4) + 4;
  short lengths[320] = {};
  for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = in.bits(3);
  Huffman code_lengths;
  code_lengths.build(lengths, 19);
  int i = 0;
  while (i < nlen + ndist) {
    int s = code_lengths.decode(in);
    if (s < 0) return std::nullopt;
    if (s < 16) {
      lengths[i++] = s;
      continue;
    }
    short value = 0;
    int repeat;
    if (s == 16) {
      if (i == 0) return std::nullopt;
      value = lengths[i - 1];
      repeat = 3 + in.bits(2);
    } else {
      repeat = s == 17 ? 3 + in.bits(3) : 11 + in.bits(7);
    }
    if (i + repeat > nlen + ndist) return std::nullopt;
    while (repeat--) lengths[i++] = value;
  }
  if (in.overrun) return std::nullopt;
  std::pair<Huffman, Huffman> codes;
  codes.first.build(lengths, nlen, /*literals=*/true);
  codes.second.build(lengths + nlen, ndist);
  return codes;
}

CompressorPtr take_compressor(IdleCompressors& idle, int level) {
  {
    std::lock_guard lock(idle.mutex);
    for (auto it = idle.by_level.begin(); it != idle.by_level.end(); ++it) {
      if (it->first != level) continue;
      CompressorPtr compressor = std::move(it->second);
      idle.by_level.erase(it);
      return compressor;
    }
  }
  return new_compressor(level);
}

void give_back_compressor(IdleCompressors& idle, int level, CompressorPtr compressor) {
  std::lock_guard lock(idle.mutex);
  idle.by_level.emplace_back(level, std::move(compressor));
}

}  // namespace

std::optional<FinalBlock> find_final_block(std::string_view stream) {
  BitReader in{stream};
  for (;;) {
    const size_t header = in.pos;
    const bool final = in.bits(1);
    const unsigned type = in.bits(2);
    if (type == 0) {
      in.pos = (in.pos + 7) & ~size_t{7};
      const unsigned length = in.bits(16), complement = in.bits(16);
      if ((length ^ 0xFFFF) != complement) return std::nullopt;
      in.pos += 8 * size_t{length};
      if (in.pos > stream.size() * 8) return std::nullopt;
    } else if (type == 1) {
      static const std::pair<Huffman, Huffman> fixed = [] {
        short lengths[288 + 30];
        for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        for (int s = 0; s < 30; ++s) lengths[288 + s] = 5;
        std::pair<Huffman, Huffman> codes;
        codes.first.build(lengths, 288, /*literals=*/true);
        codes.second.build(lengths + 288, 30);
        return codes;
      }();
      if (!skip_codes(in, fixed.first, fixed.second)) return std::nullopt;
    } else if (type == 2) {
      const std::optional<std::pair<Huffman, Huffman>> codes = read_dynamic_codes(in);
      if (!codes || !skip_codes(in, codes->first, codes->second)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.overrun) return std::nullopt;
    if (final) return FinalBlock{header, in.pos};
  }
}

namespace {

// Makes the stream of a piece at out[start..] one that the next piece can
// follow: its last block is not the stream's, so its final-block bit is
// cleared; then it ends on a byte boundary with an empty stored block
// (three zero header bits, padding, length 0 and its complement), so that
// the next piece's bytes follow as they are.
void end_piece(std::string& out, size_t start) {
  const std::optional<FinalBlock> block = find_final_block(std::string_view(out).substr(start));
  if (!block) {
    out.resize(start);
    throw Error("deflate compression failed");
  }
  char* stream = out.data() + start;
  stream[block->header_bit >> 3] &= static_cast<char>(~(1u << (block->header_bit & 7)));
  const size_t end = block->end_bit;
  out.resize(start + (end + 7) / 8);
  if (end & 7) out.back() = static_cast<char>(out.back() & ((1u << (end & 7)) - 1));
  out.resize(start + (end + 3 + 7) / 8, '\0');
  out.append("\0\0\xff\xff", 4);
}

// Samples that decide whether a piece compresses at all, taken from pieces
// at least twice their size together.
constexpr size_t kSampleSize = 4 << 10;
constexpr size_t kSamples = 4;
constexpr size_t kLeastSampled = 2 * kSamples * kSampleSize;

// Whether the bytes of `sample` are spread so unevenly that coding each on
// its own would save an eighth: then the data compresses, and no sample
// needs deflating.
bool bytes_compress(std::string_view sample) {
  std::array<uint32_t, 256> counts{};
  for (const char c : sample) ++counts[static_cast<unsigned char>(c)];
  double bits = 0;
  for (const uint32_t n : counts)
    if (n) bits -= n * std::log2(static_cast<double>(n) / sample.size());
  return bits < 7.0 * sample.size();
}

// Whether deflate leaves `data` as it is. For data that does not compress
// (recorded or encoded audio, packed files) libdeflate ends with stored
// blocks, but only after searching every position for matches; samples
// spread over the data decide instead: none of them gets any smaller.
bool does_not_compress(libdeflate_compressor* c, std::string_view data) {
  if (data.size() < kLeastSampled || bytes_compress(data.substr(0, kSampleSize))) return false;
  std::array<char, kSampleSize> out;
  const size_t stride = (data.size() - kSampleSize) / (kSamples - 1);
  for (size_t i = 0; i < kSamples; ++i)
    if (libdeflate_deflate_compress(c, data.data() + i * stride, kSampleSize, out.data(),
                                    out.size()) != 0)
      return false;
  return true;
}

// `data` as stored blocks appended to `out`, the last one final when `last`.
// A piece that is not last ends on a byte boundary as it is.
void store_into(std::string& out, std::string_view data, bool last) {
  constexpr size_t kMostStored = 65535;
  do {
    const size_t n = std::min(data.size(), kMostStored);
    // Three header bits (final, type 00) padded to a byte, then the length
    // and its complement.
    out += static_cast<char>(last && n == data.size() ? 1 : 0);
    append_le16(out, static_cast<uint16_t>(n));
    append_le16(out, static_cast<uint16_t>(~n));
    out.append(data.substr(0, n));
    data.remove_prefix(n);
  } while (!data.empty());
}

}  // namespace

void deflate_piece_into(std::string& out, IdleCompressors& idle, std::string_view data, int level,
                        bool last, bool in_place) {
  // In place, `out`, kept from piece to piece, has the room already, so the
  // bound it is first grown to costs nothing later. Otherwise the piece is
  // compressed into a buffer of the bound that is touched only as far as the
  // compressor writes, then copied: a large piece's bound is never held whole.
  const size_t start = out.size();
  CompressorPtr c = take_compressor(idle, level);
  if (does_not_compress(c.get(), data)) {
    give_back_compressor(idle, level, std::move(c));
    store_into(out, data, last);
    return;
  }
  const size_t bound = libdeflate_deflate_compress_bound(c.get(), data.size());
  std::unique_ptr<char[]> buffer;
  if (in_place)
    out.resize(start + bound);
  else
    buffer.reset(new char[bound]);
  char* const to = in_place ? out.data() + start : buffer.get();
  const size_t n = libdeflate_deflate_compress(c.get(), data.data(), data.size(), to, bound);
  give_back_compressor(idle, level, std::move(c));
  if (in_place) out.resize(start + n);
  if (n == 0) throw Error("deflate compression failed");
  if (!in_place) {
    out.append(buffer.get(), n);
    buffer.reset();
  }
  if (!last) end_piece(out, start);
}

size_t deflated_bound(size_t size) {
  // The end of a piece takes at most 5 bytes beside the compressor's bound.
  return libdeflate_deflate_compress_bound(nullptr, size) + 5;
}

std::string deflate_piece(IdleCompressors& idle, std::string_view data, int level, bool last) {
  std::string out;
  deflate_piece_into(out, idle, data, level, last, /*in_place=*/false);
  return out;
}

std::string deflate_in_pieces(RunPools& pools, std::string_view data, int level, size_t pieces) {
  if (pieces < 2 || data.size() < pieces)
    return deflate_piece(pools.compressors, data, level, true);
  const size_t step = data.size() / pieces;
  std::vector<std::string> deflated(pieces);  // each piece from its compressing to its joining
  std::string out;
  run_in_order(
      pools.threads, pieces,
      [&](size_t i) {
        const bool last = i + 1 == pieces;
        deflated[i] = deflate_piece(pools.compressors,
                                    data.substr(i * step, last ? data.npos : step), level, last);
      },
      [&](size_t i) {
        out += deflated[i];
        std::string().swap(deflated[i]);
      });
  return out;
}

}  // namespace updateToQuelmira2
