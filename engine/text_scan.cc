#include "text_scan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "class_ids.h"

namespace updateToQuelmira2 {

namespace {

// The end of the run of ASCII bytes at `i`, eight bytes at a time.
size_t ascii_run_end(const unsigned char* s, size_t i, size_t n) {
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// The length of the well-formed UTF-8 sequence at `i`, which starts with a
// byte above 0x7F; 0 when it is not one.
size_t sequence_length(const unsigned char* s, size_t i, size_t n) {
  const unsigned char c = s[i];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // stray continuation byte, C0, C1 or F5..FF
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= n) return 0;
    const unsigned char b = s[i + k];
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return length;
}

}  // namespace

size_t find_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = ascii_run_end(s, 0, n); i < n; i = ascii_run_end(s, i, n)) {
    const size_t length = sequence_length(s, i, n);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::vector<uint64_t> replace_all(std::string& data, std::string_view from, std::string_view to) {
  std::vector<uint64_t> positions;
  if (from.empty()) return positions;
  const std::boyer_moore_horspool_searcher searcher(from.begin(), from.end());
  auto it = data.begin();
  for (;;) {
    it = std::search(it, data.end(), searcher);
    if (it == data.end()) return positions;
    positions.push_back(static_cast<uint64_t>(it - data.begin()));
    it = std::copy(to.begin(), to.end(), it);
  }
}

size_t white_space_length(std::string_view t) {
  if (t.empty()) return 0;
  auto c = static_cast<unsigned char>(t[0]);
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
  auto at = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
  if (c == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;  // U+3000
  if (c != 0xE2) return 0;
  if (at(1) == 0x81) return at(2) == 0x9F ? 3 : 0;  // U+205F
  if (at(1) != 0x80) return 0;
  unsigned char b = at(2);
  if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;  // U+2000..
  return 0;
}

namespace {

// A cursor over the text for the Uid matcher.
struct Cursor {
  std::string_view text;
  size_t pos = 0;

  bool literal(std::string_view s) {
    if (text.substr(pos, s.size()) != s) return false;
    pos += s.size();
    return true;
  }
  // Skips white space; returns whether there was any.
  bool spaces() {
    size_t start = pos;
    while (size_t n = white_space_length(text.substr(pos))) pos += n;
    return pos > start;
  }
};

struct UidNumbers {
  std::string value[4];
};

const UidNumbers& source_numbers() {
  static const UidNumbers numbers{{uid_field(kSourceClassId, 0), uid_field(kSourceClassId, 1),
                                   uid_field(kSourceClassId, 2), uid_field(kSourceClassId, 3)}};
  return numbers;
}

}  // namespace

size_t match_source_uid(std::string_view text) {
  Cursor c{text};
  if (!c.literal("<Uid>")) return 0;
  c.spaces();
  for (int i = 0; i < 4; ++i) {
    const char field[] = {'<', 'F', 'i', 'e', 'l', 'd', 's', '.', static_cast<char>('0' + i)};
    if (!c.literal(std::string_view(field, sizeof field)) || !c.spaces() || !c.literal("Value"))
      return 0;
    c.spaces();
    if (!c.literal("=")) return 0;
    c.spaces();
    if (!c.literal("\"") || !c.literal(source_numbers().value[i]) || !c.literal("\"")) return 0;
    c.spaces();
    if (!c.literal("/>")) return 0;
    c.spaces();
  }
  return c.literal("</Uid>") ? c.pos : 0;
}

const std::string& target_uid_element() {
  static const std::string element = [] {
    std::string s = "<Uid>\n";
    for (int i = 0; i < 4; ++i)
      s += "    <Fields." + std::to_string(i) + " Value=\"" + uid_field(kTargetClassId, i) +
           "\" />\n";
    return s + "</Uid>";
  }();
  return element;
}

namespace {

struct Match {
  size_t start, length;
};

std::vector<Match> find_source_uids(std::string_view text) {
  static constexpr std::string_view kStart = "<Uid>";
  std::vector<Match> matches;
  // "<" is everywhere in XML but "U" is rare, so candidates are found by their "U".
  for (size_t u = text.find('U', 1); u != std::string_view::npos;) {
    const size_t start = u - 1;
    const size_t length =
        text.substr(start, kStart.size()) == kStart ? match_source_uid(text.substr(start)) : 0;
    if (length == 0) {
      u = text.find('U', u + 1);
      continue;
    }
    matches.push_back({start, length});
    u = text.find('U', start + length + 1);
  }
  return matches;
}

// Splices left to right; safe when no text moves towards the end.
void splice_moving_left(std::string& text, const std::vector<Match>& matches,
                        std::string_view element) {
  char* data = text.data();
  size_t read = 0, write = 0;
  for (const Match& m : matches) {
    std::memmove(data + write, data + read, m.start - read);
    write += m.start - read;
    std::memcpy(data + write, element.data(), element.size());
    write += element.size();
    read = m.start + m.length;
  }
  std::memmove(data + write, data + read, text.size() - read);
  text.resize(write + text.size() - read);
}

// Splices right to left into the grown text; safe when no text moves towards the start.
void splice_moving_right(std::string& text, const std::vector<Match>& matches,
                         std::string_view element, size_t new_size) {
  size_t read_end = text.size(), write_end = new_size;
  text.resize(new_size);
  char* data = text.data();
  for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
    const size_t tail = read_end - (m->start + m->length);
    write_end -= tail;
    std::memmove(data + write_end, data + m->start + m->length, tail);
    write_end -= element.size();
    std::memcpy(data + write_end, element.data(), element.size());
    read_end = m->start;
  }
}

void splice_by_copy(std::string& text, const std::vector<Match>& matches, std::string_view element,
                    size_t new_size) {
  std::string copy;
  copy.reserve(new_size);
  size_t read = 0;
  for (const Match& m : matches) {
    copy.append(text, read, m.start - read);
    copy += element;
    read = m.start + m.length;
  }
  copy.append(text, read);
  text.swap(copy);
}

}  // namespace

size_t replace_source_uids(std::string& text) {
  const std::vector<Match> matches = find_source_uids(text);
  const std::string& element = target_uid_element();
  // Edited in place where that is safe, since a second copy of a large
  // document costs as much as the rest of the conversion.
  long long shift = 0, lowest = 0, highest = 0;  // how far the text after each match moves
  for (const Match& m : matches) {
    shift += static_cast<long long>(element.size()) - static_cast<long long>(m.length);
    lowest = std::min(lowest, shift);
    highest = std::max(highest, shift);
  }
  const size_t new_size = text.size() + shift;
  if (highest <= 0)
    splice_moving_left(text, matches, element);
  else if (lowest >= 0)
    splice_moving_right(text, matches, element, new_size);
  else
    splice_by_copy(text, matches, element, new_size);
  return matches.size();
}

}  // namespace updateToQuelmira2
