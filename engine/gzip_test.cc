#include "gzip.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(gzip_decompress(system_gzip(a) + std::string(7, '\0') + system_gzip(b) + std::string(3, '\0')),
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
      {good + std::string("\0\0x", 3), "data after the gzip stream at byte " + std::to_string(good.size() + 2)},
      {good + "\x1f", "data after the gzip stream at byte " + std::to_string(good.size())},
      {good + good.substr(0, 20), "damaged or truncated deflate data at byte " +
                                      std::to_string(good.size() + 10)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.data), c.message);
}

TEST(GzipWrite, OneMemberThatGzipAccepts) {
  TestDir temp;
  std::string text;
  for (int i = 0; i < 400000; ++i) text += "<Line n=\"" + std::to_string(i) + "\"/>\r\n";
  put_file(temp / "out.gz", gzip_compress(text, 9));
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
