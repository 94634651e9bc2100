#include "progress_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updateToQuelmira2 {
namespace {

TEST(ProgressText, ControlCharactersAndBrokenBytesAreEscaped) {
  for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
           {"\x1b]0;PWNED\x07.als", "\\x1B]0;PWNED\\x07.als"},
           {"\x1b[2J\x1b[31mred.als", "\\x1B[2J\\x1B[31mred.als"},
           {"two\nlines\r.als", "two\\x0Alines\\x0D.als"},
           {"del\x7f \xc2\x9b(CSI).als", "del\\x7F \\xC2\\x9B(CSI).als"},
           {"bad\xff\xc3.als", "bad\\xFF\\xC3.als"},
           {"Caf\xc3\xa9 \xe6\x9b\xb2 \xf0\x9f\x8e\xb9.als",
            "Caf\xc3\xa9 \xe6\x9b\xb2 \xf0\x9f\x8e\xb9.als"},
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
    const std::string line = progress_line_text({3, 1, name, 1}, 79);
    EXPECT_LE(display_columns(line), 79u) << line;
    EXPECT_TRUE(line.starts_with("1 of 3 projects done, ")) << line;
    EXPECT_TRUE(line.ends_with(".als")) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(progress_line_text({3, 1, "/music/short.als", 1}, 79),
            "1 of 3 projects done, /music/short.als");
  EXPECT_EQ(progress_line_text({3, 1, "/music/short.als", 1}, 30),
            "1 of 3 projects done, ...t.als");
  EXPECT_EQ(progress_line_text({3, 3, "", 0}, 79), "3 of 3 projects done");
}

}  // namespace
}  // namespace updateToQuelmira2
