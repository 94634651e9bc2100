/*
 * Checks the byte scanners against expected offsets, lengths and rewritten text. The white-space
 * test builds its characters with utf8() and covers the whole code range. The Uid tests vary the
 * spacing and layout of one element through uid_with() and kCompact, so that a matcher tied to a
 * single form fails. The replacement tests check the returned count or positions together with the
 * resulting text, since either could be right alone.
 */
#include "text_scan.h"

#include <gtest/gtest.h>

#include <set>

namespace updateToQuelmira2 {
namespace {

// Encodes without checking for surrogates, which callers must leave out. The lead byte takes the
// top bits and each following byte six more: 0x20AC becomes E2 82 AC.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(Utf8, WellFormedAndMalformed) {
  const std::string ascii_run(21, 'x');  // longer than the eight-byte fast path
  struct Case {
    std::string text;
    // Index where the malformed sequence begins, not where it breaks: E2 82 followed by x gives 0,
    // not 2. Well-formed text gives npos.
    size_t bad;
  } cases[] = {
      {"", std::string::npos},
      {"\xEF\xBB\xBFplain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", std::string::npos},
      {"\xF4\x8F\xBF\xBF", std::string::npos},  // U+10FFFF
      {"\xED\x9F\xBF", std::string::npos},      // U+D7FF
      {"a\xC0\x80", 1},                         // overlong NUL
      {"\xC1\xBF", 0},
      {"\xE0\x80\xAF", 0},  // overlong '/'
      {"\xF0\x80\x80\xAF", 0},
      {"ab\xED\xA0\x80", 2},    // surrogate U+D800
      {"\xF4\x90\x80\x80", 0},  // U+110000
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"x\x80", 1},     // stray continuation
      {"\xE2\x82", 0},  // truncated at the end
      {"\xE2\x82x", 0},
      {"\xC3\xA9\xC3", 2},
      {ascii_run + "\xBF" + ascii_run, 21},
  };
  for (const Case& c : cases) EXPECT_EQ(find_invalid_utf8(c.text), c.bad) << c.text;
}

TEST(WhiteSpace, ExactlyTheTwentyNineCharacters) {
  const std::set<char32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
      0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(expected.size(), 29u);
  std::set<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // utf8() would turn a surrogate into a malformed sequence, so they are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s = utf8(c);
    // The x after the character shows that the length stops at the character's end: U+3000 must
    // give 3, not 4.
    size_t n = white_space_length(s + "x");
    if (n) {
      EXPECT_EQ(n, s.size());
      found.insert(c);
    }
  }
  EXPECT_EQ(found, expected);
}

const std::string kCompact =
    "<Uid><Fields.0 Value=\"1448301649\"/><Fields.1 Value=\"1683126134\"/>"
    "<Fields.2 Value=\"1936994911\"/><Fields.3 Value=\"1718185061\"/></Uid>";

// Puts `between` after the opening tag and after each field, five times in all, and never inside a
// tag. `field_tail` and `value_part` change the inside of all four fields alike.
std::string uid_with(const std::string& between, const std::string& field_tail = " />",
                     const std::string& value_part = " Value=") {
  std::string s = "<Uid>" + between;
  const char* numbers[] = {"1448301649", "1683126134", "1936994911", "1718185061"};
  for (int i = 0; i < 4; ++i)
    s += "<Fields." + std::to_string(i) + value_part + "\"" + numbers[i] + "\"" + field_tail +
         between;
  return s + "</Uid>";
}

TEST(UidMatcher, WhatMatches) {
  const std::string nbsp = "\xC2\xA0", line_separator = "\xE2\x80\xA8";
  const std::string matching[] = {
      kCompact,       uid_with("\r\n\t\t"),     uid_with("\n    "),
      uid_with(nbsp), uid_with(line_separator), uid_with("", " />", "\t\tValue \u3000= \r\n"),
  };
  for (const std::string& text : matching) {
    EXPECT_EQ(match_source_uid(text), text.size()) << text;
    // The length covers only the element, so text after it must not change the result.
    EXPECT_EQ(match_source_uid(text + "tail"), text.size()) << text;
  }
}

TEST(UidMatcher, WhatDoesNotMatch) {
  std::string single_quotes = kCompact;
  // The quoted number takes 12 bytes, ten digits and two quotes, so the element keeps its length
  // and only the quote style differs.
  single_quotes.replace(single_quotes.find("\"1683126134\""), 12, "'1683126134'");
  std::string lower = kCompact;
  lower.replace(lower.find("Value"), 5, "value");
  const std::string not_matching[] = {
      single_quotes,
      lower,
      uid_with("", " Extra=\"1\" />"),
      uid_with("", " / >"),
      uid_with("", "></Fields>"),
      uid_with("", " />", "Value="),  // no space between digit and Value
      uid_with("\xE2\x80\x8B"),       // U+200B is not white space
      "<Uid >" + kCompact.substr(5),
      kCompact.substr(0, kCompact.size() - 1),  // truncated
      "<Uid><Fields.0 Value=\"1448301649\"/><Fields.1 Value=\"1683126129\"/>"
      "<Fields.2 Value=\"1969581165\"/><Fields.3 Value=\"1769103616\"/></Uid>",  // target ID
  };
  for (const std::string& text : not_matching) EXPECT_EQ(match_source_uid(text), 0u) << text;
}

TEST(UidReplacement, ReplacesEachOccurrenceWithTheFixedBlock) {
  const std::string& block = target_uid_element();
  EXPECT_EQ(block.size(), 156u);
  EXPECT_EQ(block,
            "<Uid>\n"
            "    <Fields.0 Value=\"1448301649\" />\n"
            "    <Fields.1 Value=\"1683126129\" />\n"
            "    <Fields.2 Value=\"1969581165\" />\n"
            "    <Fields.3 Value=\"1769103616\" />\n"
            "</Uid>");

  // Longer and shorter occurrences than the block, in every order, so that
  // the text around them moves left, right and both.
  const std::string longer = uid_with("\r\n\t\t\t\t\t\t");
  const std::string shorter = kCompact;
  // The block has 156 bytes, `longer` 175 and `shorter` 131, so a replacement moves the later text
  // 19 bytes left or 25 right.
  ASSERT_GT(longer.size(), block.size());
  ASSERT_LT(shorter.size(), block.size());
  const std::string kinds[][2] = {
      {longer, longer}, {shorter, shorter}, {longer, shorter}, {shorter, longer}};
  for (const auto& [first, second] : kinds) {
    // The empty Uid element and the unclosed tag at the end begin like a match and must come
    // through unchanged.
    auto document = [](const std::string& a, const std::string& b) {
      return "\xEF\xBB\xBF<a>\r\n\t\t" + a + "\r\n<Uid></Uid>" + b + "\r\n<Uid>";
    };
    std::string text = document(first, second);
    EXPECT_EQ(replace_source_uids(text), 2u);
    EXPECT_EQ(text, document(block, block));
  }

  std::string none = "no uid <Uid> here U";
  EXPECT_EQ(replace_source_uids(none), 0u);
  EXPECT_EQ(none, "no uid <Uid> here U");
}

TEST(ReplaceAll, FindsNonOverlappingOccurrencesLeftToRight) {
  // The match at 0 uses up bytes 0 to 2, so the one beginning at 2 is passed over and the next is
  // at 10.
  std::string data = "5A5A5 and 5A5";
  EXPECT_EQ(replace_all(data, "5A5", "xyz"), (std::vector<uint64_t>{0, 10}));
  EXPECT_EQ(data, "xyzA5 and xyz");
  std::string none = "nothing";
  EXPECT_TRUE(replace_all(none, "5A5", "xyz").empty());
  EXPECT_EQ(none, "nothing");
}

}  // namespace
}  // namespace updateToQuelmira2
