#include "gzip.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "byte_order.h"
#include "deflate_codec.h"
#include "deflate_join.h"
#include "error.h"
#include "platform.h"
#include "size_text.h"
#include "thread_slots.h"

namespace updateToQuelmira2 {

namespace {

[[noreturn]] void fail(const std::string& what, size_t offset) {
  throw Error(what + " at byte " + std::to_string(offset));
}

// Returns the offset of the deflate data of the member that starts at `start`.
size_t skip_member_header(std::string_view data, size_t start) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  if (n - start < 10) fail("truncated gzip header", start);
  if (s[start + 2] != 8) fail("unsupported gzip compression method", start + 2);
  const unsigned flags = s[start + 3];
  if (flags & 0xE0) fail("reserved gzip header flags set", start + 3);
  size_t pos = start + 10;
  if (flags & 0x04) {  // FEXTRA
    if (n - pos < 2) fail("truncated gzip header", start);
    pos += 2 + read_le16(data.data() + pos);
  }
  for (unsigned flag : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flags & flag)) continue;
    while (pos < n && s[pos] != 0) ++pos;
    ++pos;
  }
  if (flags & 0x02) pos += 2;  // FHCRC
  if (pos > n) fail("truncated gzip header", start);
  return pos;
}

bool starts_member(std::string_view data, size_t pos) {
  return data.size() - pos >= 2 && static_cast<unsigned char>(data[pos]) == 0x1F &&
         static_cast<unsigned char>(data[pos + 1]) == 0x8B;
}

// The output room for one member's content, from `compressed` bytes of
// deflate data. A size claimed by the stream is believed at once only when
// the data could plausibly expand that far; otherwise the room starts modest
// and doubles as the data turns out to need it, taking the claim once it
// lies within reach. Deflate's largest expansion bounds it.
struct OutputSize {
  OutputSize(uint64_t compressed, uint64_t claim)
      : most(kMaxDeflateRatio * compressed + 1024), claim(claim) {
    constexpr uint64_t kPlausibleRatio = 32, kAlwaysPlausible = 64 << 20;
    exact = claim > 0 &&
            claim <= std::min(most, std::max(kPlausibleRatio * compressed, kAlwaysPlausible));
    bytes = exact ? claim : std::min(most, 4 * compressed + 1024);
  }
  void grow() {
    proven = bytes;
    exact = claim > bytes && claim <= std::min(most, 2 * bytes);
    bytes = exact ? claim : std::min(most, 2 * bytes);
  }
  bool at_most() const { return bytes >= most; }

  const uint64_t most;
  const uint64_t claim;
  uint64_t bytes = 0;
  uint64_t proven = 0;  // the content is longer than this
  bool exact = false;   // `bytes` is the content's size as claimed, not a guess
};

// Makes room for `room` more bytes of `out`, or says in words how much the
// set needed, as `size` knows it.
void make_room(std::string& out, uint64_t room, const OutputSize& size) {
  const uint64_t total = out.size() + room;
  if (out.capacity() >= total) return;
  try {
    if (total > out.max_size()) throw std::bad_alloc();
    // The room of a failed attempt goes first: only earlier members are kept.
    out.shrink_to_fit();
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    const bool known = size.exact || size.proven == 0;
    throw NotEnoughMemory(
        not_enough_memory_message(known ? total : out.size() + size.proven, !known));
  }
  prefer_large_pages(out.data(), out.capacity());
}

// Inflates the deflate data at `body` onto the end of `out`, trying again
// with more room while the data needs it, up to `most` bytes of `out` in
// all. Returns the deflate data's length.
size_t inflate_member(libdeflate_decompressor* d, std::string_view data, size_t body,
                      uint64_t claim, uint64_t most, std::string& out) {
  const char* in = data.data() + body;
  const size_t in_size = data.size() - body;
  for (OutputSize size(in_size, claim);; size.grow()) {
    const size_t base = out.size();
    const bool capped = size.bytes > most - base;
    const uint64_t room = capped ? most - base : size.bytes;
    make_room(out, room, size);
    out.resize(base + room);
    size_t in_used = 0, out_used = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(d, in, in_size, out.data() + base,
                                                                 room, &in_used, &out_used);
    out.resize(base + (r == LIBDEFLATE_SUCCESS ? out_used : 0));
    if (r == LIBDEFLATE_SUCCESS) return in_used;
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE && capped)
      throw NotEnoughMemory(not_enough_memory_message(most, true));
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || size.at_most())
      fail("damaged or truncated deflate data", body);
  }
}

// Checks the CRC-32 and length at `pos`, after the member's deflate data,
// against its `content`.
void check_member_trailer(std::string_view data, size_t pos, std::string_view content,
                          size_t member) {
  if (data.size() - pos < 8) fail("truncated gzip member", member);
  if (libdeflate_crc32(0, content.data(), content.size()) != read_le32(data.data() + pos))
    fail("CRC-32 mismatch in gzip member", member);
  if (static_cast<uint32_t>(content.size()) != read_le32(data.data() + pos + 4))
    fail("length mismatch in gzip member", member);
}

}  // namespace

std::string gzip_decompress(std::string_view data, uint64_t most) {
  std::string out;
  if (data.empty()) return out;
  if (!starts_member(data, 0)) throw Error("not a gzip file");
  const DecompressorPtr d = new_decompressor();

  // The last four bytes are the size of a lone member's content (modulo
  // 2^32): the usual case, and otherwise only a claim.
  uint64_t claim = data.size() >= 18 ? read_le32(data.data() + data.size() - 4) : 0;

  size_t pos = 0;
  while (pos < data.size()) {
    const size_t member = pos;
    const size_t body = skip_member_header(data, member);
    const size_t content_start = out.size();
    pos = body + inflate_member(d.get(), data, body, claim, most, out);
    check_member_trailer(data, pos, std::string_view(out).substr(content_start), member);
    pos += 8;
    claim = 0;
    while (pos < data.size() && data[pos] == 0) ++pos;
    if (pos < data.size() && !starts_member(data, pos)) fail("data after the gzip stream", pos);
  }
  return out;
}

std::string gzip_compress(RunPools& pools, std::string_view data, int level) {
  // Large documents are compressed in pieces, side by side on the threads
  // that are free. Their number follows the machine, never its load, so the
  // same set always gives the same bytes: two pieces a core, counting four
  // cores at most (more pieces than threads let the threads even out pieces
  // that take longer).
  constexpr size_t kPieceSize = 8 << 20;
  const size_t cores = std::min<size_t>(4, hardware_threads());
  const size_t pieces = std::min(2 * cores, data.size() / kPieceSize + 1);
  std::string out("\x1f\x8b\x08\0\0\0\0\0\x02\xff", 10);  // deflate, no name, no time
  out += deflate_in_pieces(pools, data, level, pieces);
  append_le32(out, libdeflate_crc32(0, data.data(), data.size()));
  append_le32(out, static_cast<uint32_t>(data.size()));
  return out;
}

}  // namespace updateToQuelmira2
