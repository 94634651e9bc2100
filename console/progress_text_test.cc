#include "progress_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace updateToQuelmira2 {
namespace {

std::string utf8(char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  const auto low = [&](int shift) { return byte(0x80 | (c >> shift & 0x3F)); };
  if (c < 0x80) return {byte(c)};
  if (c < 0x800) return {byte(0xC0 | c >> 6), low(0)};
  if (c < 0x10000) return {byte(0xE0 | c >> 12), low(6), low(0)};
  return {byte(0xF0 | c >> 18), low(12), low(6), low(0)};
}

std::string hex(char32_t c) {
  char text[12];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Converting: 1 of 3 projects done, 1 of 3 MB, `name` among those in flight.
Progress converting(const std::string& name) {
  return {.found = 3,
          .done = 1,
          .current = name,
          .converting = 1,
          .walked = true,
          .bytes = 3'000'000,
          .bytes_done = 1'000'000};
}
const std::string kCounts = "1 of 3 projects, 1.0 of 3.0 MB: ";

Progress walking(size_t files) { return {.files_seen = files}; }

Progress converted(size_t done, size_t found, uint64_t bytes_done, uint64_t bytes,
                   std::optional<std::chrono::seconds> time_left = std::nullopt) {
  return {.found = found,
          .done = done,
          .walked = true,
          .bytes = bytes,
          .bytes_done = bytes_done,
          .time_left = time_left};
}

TEST(ProgressText, TellsTheWalkThenProjectsSizesAndTimeLeft) {
  using std::chrono::seconds;
  for (const auto& [progress, text] : std::vector<std::pair<Progress, std::string>>{
           {walking(0), "looking for projects: 0 files"},
           {walking(1), "looking for projects: 1 file"},
           {walking(1234567), "looking for projects: 1,234,567 files"},
           {converted(0, 0, 0, 0), "0 of 0 projects, 0.0 of 0.0 MB"},
           // The total is rounded up and what is done down, until all is done.
           {converted(1, 1, 1, 1), "1 of 1 project, 0.1 of 0.1 MB"},
           {converted(0, 1, 0, 1), "0 of 1 project, 0.0 of 0.1 MB"},
           {converted(1, 2, 2'399'999, 5'000'001), "1 of 2 projects, 2.3 of 5.1 MB"},
           {converted(12, 40, 310'999'999, 1'199'000'001), "12 of 40 projects, 310 of 1,200 MB"},
           {converted(12345, 67890, 300'000'000'000, 1'500'000'000'000),
            "12,345 of 67,890 projects, 300,000 of 1,500,000 MB"},
           {converted(1, 2, 10'000'000, 20'000'000, seconds(59)),
            "1 of 2 projects, 10 of 20 MB, less than a minute left"},
           {converted(1, 2, 10'000'000, 20'000'000, seconds(89)),
            "1 of 2 projects, 10 of 20 MB, about 1 min left"},
           {converted(1, 2, 10'000'000, 20'000'000, seconds(90)),
            "1 of 2 projects, 10 of 20 MB, about 2 min left"},
           {converted(1, 2, 10'000'000, 20'000'000, seconds(3599)),
            "1 of 2 projects, 10 of 20 MB, about 1 h left"},
           {converted(1, 2, 10'000'000, 20'000'000, seconds(3900)),
            "1 of 2 projects, 10 of 20 MB, about 1 h 5 min left"},
           {converted(1, 2, 10'000'000, 20'000'000, seconds(7200)),
            "1 of 2 projects, 10 of 20 MB, about 2 h left"},
       })
    EXPECT_EQ(progress_line_text(progress, 200), text);
  Progress now = converted(12, 40, 310'000'000, 1'200'000'000, std::chrono::seconds(120));
  now.current = "/music/set.als";
  EXPECT_EQ(progress_line_text(now, 79),
            "12 of 40 projects, 310 of 1,200 MB, about 2 min left: /music/set.als");
}

TEST(ProgressText, ControlCharactersAndBrokenBytesAreEscaped) {
  for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
           {"\x1b]0;PWNED\x07.als", "\\x1B]0;PWNED\\x07.als"},
           {"\x1b[2J\x1b[31mred.als", "\\x1B[2J\\x1B[31mred.als"},
           {"two\nlines\r.als", "two\\x0Alines\\x0D.als"},
           {"del\x7f \xc2\x9b(CSI).als", "del\\x7F \\xC2\\x9B(CSI).als"},
           {"bad\xff\xc3.als", "bad\\xFF\\xC3.als"},
           {"Caf\xc3\xa9 \xe6\x9b\xb2 \xf0\x9f\x8e\xb9.als",
            "Caf\xc3\xa9 \xe6\x9b\xb2 \xf0\x9f\x8e\xb9.als"},
           // U+202E, then U+200E, U+200F, U+202A, U+2066, U+2069, U+061C.
           {"mix\xe2\x80\xaeslaes.als", "mix\\xE2\\x80\\xAEslaes.als"},
           {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa",
            "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA"},
           {"\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9\\xD8\\x9C"},
           // Their neighbours are text: U+200D joins emoji, U+2065 is unassigned.
           {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4 \xe2\x81\xa5",
            "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4 \xe2\x81\xa5"},
       })
    EXPECT_EQ(escape_controls(name), shown);
}

TEST(ProgressText, FitsTheColumnsWideCharactersTakingTwo) {
  const std::string kanji = "\xe6\x9b\xb2";  // 曲, two columns
  std::string cjk;
  for (int i = 0; i < 36; ++i) cjk += kanji;
  EXPECT_EQ(display_columns(cjk), 72u);
  EXPECT_EQ(display_columns("e\xcc\x81"), 1u);  // e and a combining accent
  for (const std::string& name :
       {"/music/" + cjk + ".als", "/music/" + std::string(200, 'a') + ".als",
        "/m/" + cjk + "\x1b[2J" + cjk + ".als", std::string("/music/short.als")}) {
    const std::string line = progress_line_text(converting(name), 79);
    EXPECT_LE(display_columns(line), 79u) << line;
    EXPECT_TRUE(line.starts_with(kCounts)) << line;
    EXPECT_TRUE(line.ends_with(".als")) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(progress_line_text(converting("/music/short.als"), 79), kCounts + "/music/short.als");
  EXPECT_EQ(progress_line_text(converting("/music/short.als"), 40), kCounts + "...t.als");
  // Too narrow for even a cut name: the counts alone.
  EXPECT_EQ(progress_line_text(converting("/music/short.als"), 35), kCounts.substr(0, 30));
  EXPECT_EQ(progress_line_text(converting(""), 79), kCounts.substr(0, 30));
}

TEST(ProgressText, ColumnsAsATerminalCountsThem) {
  for (const auto& [text, columns] : std::vector<std::pair<std::string, size_t>>{
           {"a", 1},
           {"\xe2\xad\x90", 2},              // U+2B50 star
           {"\xe2\xad\x90\xef\xb8\x8f", 2},  // the star and a variation selector
           {"\xf0\x9f\x9f\xa2", 2},          // U+1F7E2 green circle
           {"\xf0\x9f\x8e\xb9", 2},          // U+1F3B9 keyboard
           {"\xe2\x8f\xb3", 2},              // U+23F3 hourglass
           {"\xe2\x99\xbf", 2},              // U+267F wheelchair
           {"\xf0\x9f\xab\xb7", 2},          // U+1FAF7, an emoji of Unicode 15
           {"\xf0\xb1\x8d\x90", 2},          // U+31350, a character of Unicode 15
           {"\xe6\x9b\xb2", 2},              // U+66F2, a kanji
           {"\xe2\xad\x8f", 1},              // U+2B4F, an arrow
           {"\xe2\x8f\xb1", 1},              // U+23F1 stopwatch, a picture only with U+FE0F
           {"\xf0\x9f\x8c\xa1", 1},          // U+1F321 thermometer, likewise
           {"\xe2\x9d\xa4", 1},              // U+2764 heart, likewise
           {"e\xcc\x81", 1},                 // e and a combining accent
       })
    EXPECT_EQ(display_columns(text), columns) << text;
}

// A name of emoji is cut to the line's width; where a wide character would
// cross the edge, the line ends a column short.
TEST(ProgressText, LineOfEmojiFitsTheColumns) {
  const std::string star = "\xe2\xad\x90", circle = "\xf0\x9f\x9f\xa2";
  std::string emoji;
  for (int i = 0; i < 30; ++i) emoji += star + circle;
  const std::string line = progress_line_text(converting("/music/" + emoji + ".als"), 79);
  EXPECT_TRUE(line.starts_with(kCounts + "...") && line.ends_with(".als")) << line;
  EXPECT_GE(display_columns(line), 78u) << line;
  EXPECT_LE(display_columns(line), 79u) << line;
  const std::string stars = "/" + star + star + star + ".als";
  EXPECT_EQ(progress_line_text(converting(stars), 43), kCounts + stars);
  EXPECT_EQ(progress_line_text(converting(stars), 42), kCounts + "..." + star + ".als");
}

#ifdef __GLIBC__
// Every character glibc's wcwidth() counts as two columns counts two here;
// others count two only where glibc knows no character yet.
TEST(ProgressText, WideWhereGlibcSaysSo) {
  const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::vector<std::string> differing;
  for (char32_t c = 0x20; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const int glibc = wcwidth(static_cast<wchar_t>(c));
    const bool wide = display_columns(utf8(c)) == 2;
    if (wide != (glibc == 2) && !(wide && glibc == -1)) differing.push_back(hex(c));
  }
  std::setlocale(LC_CTYPE, old_locale.c_str());
  EXPECT_TRUE(differing.empty()) << differing.size() << " differ, the first " << differing[0];
}
#endif

}  // namespace
}  // namespace updateToQuelmira2
