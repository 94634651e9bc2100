#include "gzip.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>

#include "deflate_join.h"
#include "error.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

std::string error_of(const std::string& data) {
  try {
    gzip_decompress(data);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(GzipRead, MembersJoinedAndZeroPaddingSkipped) {
  const std::string a = "first member <Uid>\r\n", b(100000, 'b');
  EXPECT_EQ(gzip_decompress(system_gzip(a)), a);
  EXPECT_EQ(gzip_decompress(system_gzip(a, "-N -1")), a);  // header with a file name
  EXPECT_EQ(gzip_decompress(system_gzip(a) + system_gzip(b)), a + b);
  EXPECT_EQ(gzip_decompress(system_gzip(a) + std::string(7, '\0') + system_gzip(b) +
                            std::string(3, '\0')),
            a + b);
  EXPECT_EQ(gzip_decompress(system_gzip("")), "");
  EXPECT_EQ(gzip_decompress(""), "");
}

TEST(GzipRead, BadInputIsAnErrorNamingTheCause) {
  const std::string good = system_gzip("some text that is long enough to be worth it");
  std::string bad_crc = good, bad_length = good, bad_method = good, bad_data = good;
  bad_crc[good.size() - 8] ^= 1;
  bad_length[good.size() - 4] ^= 1;
  bad_method[2] = 7;
  bad_data[12] = '\xFF';
  struct Case {
    std::string data;
    std::string message;
  } cases[] = {
      {"<?xml version=\"1.0\"?><Ableton/>", "not a gzip file"},
      {std::string(10, '\0'), "not a gzip file"},
      {bad_crc, "CRC-32 mismatch in gzip member at byte 0"},
      {bad_length, "length mismatch in gzip member at byte 0"},
      {bad_method, "unsupported gzip compression method at byte 2"},
      {bad_data, "damaged or truncated deflate data at byte 10"},
      {good.substr(0, good.size() - 3), "truncated gzip member at byte 0"},
      {good.substr(0, 15), "damaged or truncated deflate data at byte 10"},
      {good.substr(0, 5), "truncated gzip header at byte 0"},
      {good + std::string("\0\0x", 3),
       "data after the gzip stream at byte " + std::to_string(good.size() + 2)},
      {good + "\x1f", "data after the gzip stream at byte " + std::to_string(good.size())},
      {good + good.substr(0, 20),
       "damaged or truncated deflate data at byte " + std::to_string(good.size() + 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.data), c.message);
}

// One gzip member of `content`, its trailer claiming `claimed_size`.
std::string member_claiming(const std::string& content, uint32_t claimed_size) {
  RunPools pools;
  std::string out = gzip_compress(pools, content, 1);
  for (int i = 0; i < 4; ++i) out[out.size() - 4 + i] = static_cast<char>(claimed_size >> (8 * i));
  return out;
}

// One gzip member of `mebibytes` MiB of zeros, built from joined pieces
// without holding them.
std::string zeros_member(size_t mebibytes) {
  const std::string zeros(1 << 20, '\0');
  IdleCompressors idle;
  const std::string piece = deflate_piece(idle, zeros, 1, false);
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  uint32_t crc = 0;
  for (size_t i = 0; i < mebibytes; ++i) {
    out += i + 1 < mebibytes ? piece : deflate_piece(idle, zeros, 1, true);
    crc = libdeflate_crc32(crc, zeros.data(), zeros.size());
  }
  for (uint32_t value : {crc, static_cast<uint32_t>(mebibytes << 20)})
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// Run with the address space limited, where a reader that believed the size
// a stream claims would fail for want of memory, and one that held a bomb
// would take the machine's.
TEST(GzipRead, MemoryFollowsTheContentNotTheClaim) {
  if (kAddressSanitizer) GTEST_SKIP() << "address-space limits conflict with the sanitizer";
#ifdef _WIN32
  // Wine takes a job's memory limit and enforces none of it; Windows fails
  // the commit past the limit, as a POSIX system fails the mapping.
  if (under_wine()) GTEST_SKIP() << "Wine does not enforce a job's memory limit";
#endif
  constexpr size_t kLimit = 96 << 20;
  auto decompressed_size = [](const std::string& data) {
    return [&data] { return std::to_string(gzip_decompress(data).size()); };
  };
  std::mt19937 random(3);
  std::string noise(4 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // 4 MB of data claiming 3.7 GB, within deflate's 1032-fold reach.
  const std::string false_claim = member_claiming(noise, 0xF0000000u);
  EXPECT_EQ(run_in_child(decompressed_size(false_claim), kLimit).result,
            "error: length mismatch in gzip member at byte 0");

  // 128 MiB of zeros in 130 KB: more than the limit allows.
  const std::string bomb = zeros_member(128);
  EXPECT_EQ(run_in_child(decompressed_size(zeros_member(32)), kLimit).result,
            std::to_string(32 << 20));
  EXPECT_EQ(run_in_child(decompressed_size(bomb), kLimit).result,
            "error: not enough memory to hold the decompressed set: 134 MB");
  // Unclaimed, as in a second member, it is told by a lower bound.
  const std::string result = run_in_child(decompressed_size(system_gzip("") + bomb), kLimit).result;
  EXPECT_EQ(result.rfind("error: not enough memory to hold the decompressed set: more than ", 0),
            0u)
      << result;
}

// Content beyond what the caller allows stops the reader, whatever the
// stream claims; up to it, the content is read whole.
TEST(GzipRead, ContentStopsAtWhatTheCallerAllows) {
  const std::string zeros = zeros_member(1);
  const std::string understated = member_claiming(std::string(1 << 20, '\0'), 1234);
  EXPECT_EQ(gzip_decompress(zeros, 1 << 20).size(), size_t{1} << 20);
  for (const std::string* data : {&zeros, &understated}) {
    try {
      gzip_decompress(*data, (1 << 20) - 1);
      ADD_FAILURE() << "no error";
    } catch (const NotEnoughMemory& e) {
      EXPECT_STREQ(e.what(), "not enough memory to hold the decompressed set: more than 1.0 MB");
    }
  }
}

TEST(GzipWrite, OneMemberThatGzipAccepts) {
  TestDir temp;
  std::string text;
  // About 19 MB: above twice the size of a piece, so pieces are joined.
  for (int i = 0; i < 900000; ++i) text += "<Line n=\"" + std::to_string(i) + "\"/>\r\n";
  RunPools pools;
  put_file(temp / "out.gz", gzip_compress(pools, text, 9));
  EXPECT_TRUE(gzip_intact(temp / "out.gz"));
  EXPECT_EQ(gunzip(temp / "out.gz"), text);
  // One member of the whole size.
#ifdef _WIN32
  const std::string written = read_file(temp / "out.gz");
  EXPECT_EQ(read_le32(&written[written.size() - 4]), text.size());
#else
  EXPECT_EQ(run("gzip -l " + shell_quote(temp / "out.gz") + " | tail -n 1 | awk '{print $2}'"),
            std::to_string(text.size()) + "\n");
#endif
}

}  // namespace
}  // namespace updateToQuelmira2
