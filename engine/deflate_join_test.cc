/*
 * Compresses generated noise, repetitive text and audio-like samples in pieces, then inflates the
 * result with libdeflate and compares it with the input. Where exact sizes or bytes are
 * predictable they are checked as well, so that stored pieces and appended output are pinned down.
 * The last test reads block positions directly and feeds the parser damaged streams. The random
 * generators have fixed seeds, so each run sees the same data.
 */
#include "deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace updateToQuelmira2 {
namespace {

// Inflates a raw stream that must hold exactly `size` bytes: with a null output count, libdeflate
// reports a shorter result as an error. Comparing `in_used` with the stream's length catches a
// final-block bit left set in an earlier piece, which would end decoding too soon.
std::string inflate(const std::string& stream, size_t size) {
  std::string out(size, '\0');
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t in_used = 0;
  libdeflate_result r = libdeflate_deflate_decompress_ex(d, stream.data(), stream.size(),
                                                         out.data(), size, &in_used, nullptr);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(in_used, stream.size());
  return out;
}

// Stored, fixed-code and dynamic-code blocks, at piece boundaries of every bit offset.
TEST(DeflateInPieces, JoinedStreamsInflateToTheInput) {
  std::mt19937 random(7);
  std::string noise(300000, '\0'), text, mixed;
  for (char& c : noise) c = static_cast<char>(random());
  for (int i = 0; i < 20000; ++i) text += "<Event Time=\"" + std::to_string(i % 97) + "\" />\r\n";
  mixed = text.substr(0, 100000) + noise.substr(0, 50000) + text;
  RunPools pools;
  for (const std::string* input : {&noise, &text, &mixed}) {
    for (int level : {1, 6, 9, 12}) {
      for (size_t pieces = 1; pieces <= 5; ++pieces) {
        std::string stream = deflate_in_pieces(pools, *input, level, pieces);
        EXPECT_TRUE(inflate(stream, input->size()) == *input) << level << " " << pieces;
      }
    }
  }
  // Inputs shorter than the piece count fall back to a single piece; "abcd" in four pieces gives
  // one byte to each.
  for (const std::string tiny : {"", "a", "abc", "abcd"})
    for (size_t pieces = 1; pieces <= 5; ++pieces)
      EXPECT_TRUE(inflate(deflate_in_pieces(pools, tiny, 9, pieces), tiny.size()) == tiny);
}

// Noise would come out of the compressor as stored blocks too, after a
// search for matches at every position; audio compresses a little and is
// deflated.
TEST(DeflateInPieces, StoresWhatDoesNotCompress) {
  std::mt19937 random(11);
  std::string noise(1 << 20, '\0'), audio;
  for (char& c : noise) c = static_cast<char>(random());
  for (size_t i = 0; i < noise.size() / 2; ++i) {
    const auto sample = static_cast<int16_t>(8000 * std::sin(i * 0.031) +
                                             3000 * std::sin(i * 0.0071) + random() % 64);
    audio.append(reinterpret_cast<const char*>(&sample), 2);
  }
  // Rounded up: 1048576 bytes make 16 full blocks of 65535 and one of 16, so 17 blocks with 5
  // header bytes each, 85 in all.
  const size_t stored_blocks = (noise.size() + 65534) / 65535;
  IdleCompressors idle;
  for (bool last : {false, true}) {
    std::string stream = deflate_piece(idle, noise, 6, last);
    EXPECT_EQ(stream.size(), noise.size() + 5 * stored_blocks);
    // A piece that is not last has no final block, so an empty last piece must close the stream
    // before it can be inflated.
    if (!last) stream += deflate_piece(idle, "", 6, true);
    EXPECT_TRUE(inflate(stream, noise.size()) == noise);
    // Appended, in place or not, a piece stored or deflated is the same.
    for (const std::string* data : {&noise, &audio}) {
      for (bool in_place : {false, true}) {
        // The prefix makes the piece start at offset 6, so positions wrongly counted from the
        // string's beginning would show.
        std::string appended = "before";
        deflate_piece_into(appended, idle, *data, 6, last, in_place);
        EXPECT_EQ(appended.substr(6), deflate_piece(idle, *data, 6, last)) << in_place;
      }
    }
  }
  const std::string deflated = deflate_piece(idle, audio, 6, true);
  EXPECT_LT(deflated.size(), audio.size() * 98 / 100);
  EXPECT_TRUE(inflate(deflated, audio.size()) == audio);
}

TEST(DeflateInPieces, FindsTheFinalBlockOrRejectsDamage) {
  // One fixed-code block holding "a": final bit, type 01, literal, end of block.
  RunPools pools;
  const std::string fixed = deflate_in_pieces(pools, "a", 1, 1);
  const std::optional<FinalBlock> block = find_final_block(fixed);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->header_bit, 0u);
  EXPECT_LE(block->end_bit, fixed.size() * 8);
  // The stream ends within its last byte, with fewer than eight bits of padding.
  EXPECT_GT(block->end_bit, fixed.size() * 8 - 8);
  // Bits past the end read as zeros, which look like a stored block whose length 0 and complement
  // 0 disagree.
  EXPECT_FALSE(find_final_block(""));
  EXPECT_FALSE(find_final_block(std::string("\x06", 1)));  // reserved type 11
  EXPECT_FALSE(find_final_block(fixed.substr(0, 1)));
}

}  // namespace
}  // namespace updateToQuelmira2
