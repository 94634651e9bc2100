/*
 * Makes text fit to show on one terminal line: it escapes what would disturb the line, counts the
 * columns a text takes, and cuts a project's name from the front. All of it steps through UTF-8
 * one sequence at a time, with the length taken from the lead byte. progress_line_text escapes the
 * name before it measures it, since an escape is wider than what it replaces and the counting
 * expects well-formed text.
 */
#include "progress_text.h"

#include <cstdint>
#include <cstdio>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

// Both ends belong to the range.
struct Range {
  char32_t first, last;
};

// Characters that a terminal shows in two columns: those that glibc's wcwidth()
// counts so (East Asian Wide and Fullwidth, and emoji shown as pictures),
// with the unassigned code points between them, which later versions of
// Unicode fill likewise.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x3029},
    {0x302E, 0x303E},   {0x3041, 0x3096},   {0x309B, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAD9},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},
    {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE3}, {0x16FF0, 0x1B2FB},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Characters that take no column of their own: combining marks, zero-width
// characters, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Looks through the ranges one by one, so their order does not matter. The array is taken by
// reference because its length is needed for the loop.
bool among(char32_t c, const auto& ranges) {
  for (const Range& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// The code point of the well-formed sequence of `length` bytes at `s`.
char32_t decode(std::string_view s, size_t length) {
  // Plain char may be signed, and a byte from 0x80 up would then carry its sign into the code
  // point.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (length == 1) return byte(0);
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  char32_t c = byte(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = c << 6 | (byte(i) & 0x3F);
  return c;
}

// Looks at the lead byte alone: a stray continuation byte such as 0x80 counts as 2. Whether the
// sequence is valid is for the caller to check.
size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Bidirectional formatting characters: shown raw, they reorder the rest of
// the line.
constexpr Range kBidiControls[] = {
    {0x061C, 0x061C}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}};

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || among(c, kBidiControls);
}

void append_escaped(std::string& out, unsigned char byte) {
  // Room for a backslash, an x, two digits and the ending null, as in \x1B.
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  out += text;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // Four bytes hold the longest sequence, but may also reach into the next character. Only a
    // fault before `length` concerns this one: in "a" followed by FF the fault is at 1, so the "a"
    // is kept and FF is escaped in the next round.
    const size_t bad = find_invalid_utf8(text.substr(0, 4));
    const size_t length = sequence_length(static_cast<unsigned char>(text[0]));
    if ((bad != std::string_view::npos && bad < length) || length > text.size()) {
      append_escaped(out, static_cast<unsigned char>(text[0]));
      // Only one byte is dropped, so reading resumes at the very next one: E2 followed by "A"
      // becomes \xE2A.
      text.remove_prefix(1);
      continue;
    }
    // A control character of several bytes is escaped byte by byte: U+200E becomes \xE2\x80\x8E.
    if (is_control(decode(text, length)))
      for (size_t i = 0; i < length; ++i) append_escaped(out, static_cast<unsigned char>(text[i]));
    else
      out += text.substr(0, length);
    text.remove_prefix(length);
  }
  return out;
}

size_t display_columns(std::string_view text) {
  size_t columns = 0;
  while (!text.empty()) {
    // The limit keeps decode inside the text when its last sequence is cut short.
    const size_t length =
        std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
    const char32_t c = decode(text, length);
    columns += among(c, kZeroWidth) ? 0 : among(c, kWide) ? 2 : 1;
    text.remove_prefix(length);
  }
  return columns;
}

std::string progress_line_text(const Progress& progress, size_t columns) {
  const std::string text = progress_counts_text(progress);
  // 2 is for ": " and 4 for "..." with at least one column of the name. This also keeps the
  // unsigned subtractions below from wrapping.
  if (progress.current.empty() || display_columns(text) + 2 + 4 > columns) return text;
  // The end of the name, which tells projects apart, with "..." in front when cut.
  const std::string name = escape_controls(progress.current);
  const size_t room = columns - display_columns(text) - 2;
  if (display_columns(name) <= room) return text + ": " + name;
  // Goes back from the end a whole character at a time, so the cut cannot split a sequence.
  size_t start = name.size(), used = 0;
  while (start > 0) {
    size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(name[lead]) & 0xC0) == 0x80) --lead;
    const size_t width = display_columns(std::string_view(name).substr(lead, start - lead));
    // The dots take 3 columns of the room. With a room of 10, "/music/my set.als" keeps its last 7
    // columns and shows as "...set.als"; a wide character that would need an eighth is left out.
    if (used + width > room - 3) break;
    used += width;
    start = lead;
  }
  return text + ": ..." + name.substr(start);
}

}  // namespace updateToQuelmira2
