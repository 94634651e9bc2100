#include "parse_paths.h"

#include <gtest/gtest.h>

#include "error.h"

namespace updateToQuelmira2 {
namespace {

TEST(ParsePaths, UndoesTclListQuoting) {
  const std::vector<std::vector<std::string>> drops = {
      {},
      {"/a.als"},
      {"/my music/a.als", "/b.als", "C:\\Users\\me\\c.als"},
      {"/My {old} set.als", "/a}b.als", "/a{b.als", "/{", "}", "/x\\", "/\\{x\\}"},
      {"", "/\"quoted\" set.als", "\"", "/$music [1];.als", "#first"},
      {"/tab\there", "/line\nbreak", " /leading space", "/trailing space "},
      {"/caf\xC3\xA9/na\xC3\xAFve \xC3\xA9.als", "/keys \xF0\x9F\x8E\xB9.als",
       "/\xF0\x9F\x8E\xB9{\xF0\x9F\x8E\xB9"},
  };
  for (const auto& paths : drops) {
    const std::string data = join_paths(paths);
    EXPECT_EQ(parse_paths(data), paths) << "data: " << data;
  }
}

TEST(ParsePaths, ReadsWhatTkdndDelivers) {
  struct Case {
    const char* data;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"{/x/My {old} set.als}", {"/x/My {old} set.als"}},
      {"/x/a\\}b.als", {"/x/a}b.als"}},
      {"/a.als   /b.als   ", {"/a.als", "/b.als"}},
      {"{/x y} /\\{z\\ w", {"/x y", "/{z w"}},
      {"/keys\\ \xF0\x9F\x8E\xB9.als", {"/keys \xF0\x9F\x8E\xB9.als"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_paths(c.data), c.paths) << "data: " << c.data;
}

TEST(ParsePaths, MalformedListFailsWholeDrop) {
  struct Case {
    const char* data;
    const char* message;
  };
  const Case cases[] = {
      {"{", "unmatched open brace in list"},
      {"/a.als /b.als {/c d", "unmatched open brace in list"},
      {"{/x y}/b.als", "list element in braces followed by \"/b.als\" instead of space"},
      {"/a.als \"/b c", "unmatched open quote in list"},
  };
  for (const Case& c : cases) {
    try {
      parse_paths(c.data);
      ADD_FAILURE() << "no failure for: " << c.data;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace updateToQuelmira2
