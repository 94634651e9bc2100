#include "parse_paths.h"

#include <gtest/gtest.h>

#include "error.h"

namespace updateToQuelmira2 {
namespace {

TEST(ParsePaths, DroppedPathNotation) {
  struct Case {
    const char* data;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"", {}},
      {"/a.als", {"/a.als"}},
      {"/a.als /b.als C:\\c.als", {"/a.als", "/b.als", "C:\\c.als"}},
      {"{/my music/a.als}", {"/my music/a.als"}},
      {"{/my music/a.als} /b.als", {"/my music/a.als", "/b.als"}},
      {"/a.als   /b.als   ", {"/a.als", "/b.als"}},
      {"{/x y}/b.als", {"/x y", "/b.als"}},
      {"{/x y}{/z w}", {"/x y", "/z w"}},
      {"/a{b c}", {"/a{b", "c}"}},
      {"/a}b", {"/a}b"}},
      {"{}", {""}},
      {"{} /a", {"", "/a"}},
      {"{/a{b}", {"/a{b"}},
      {"{/a}b}", {"/a", "b}"}},
      {" /a", {"", "/a"}},
      {"/tab\there /line\nbreak", {"/tab\there", "/line\nbreak"}},
      {"/caf\xC3\xA9 {/\xC3\xA9 \xC3\xA9}", {"/caf\xC3\xA9", "/\xC3\xA9 \xC3\xA9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_paths(c.data), c.paths) << "data: " << c.data;
}

TEST(ParsePaths, UnclosedBraceFailsWholeDrop) {
  for (const char* data : {"{", "{/a b", "/a.als /b.als {/c d", "{/a} {/b"}) {
    try {
      parse_paths(data);
      ADD_FAILURE() << "no failure for: " << data;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Mismatched braces");
    }
  }
}

}  // namespace
}  // namespace updateToQuelmira2
