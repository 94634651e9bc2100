/*
 * Translates entry names between their recorded bytes and UTF-8, and reduces a decoded name to a
 * relative path. decode_name() looks bytes up in kCp437High and encode_name() searches the same
 * table backwards through cp437_byte_at(), so the table's order fixes both directions. ASCII names
 * bypass the table, being the same in both encodings. safe_path() expects text that is already
 * decoded.
 */
#include "zip_names.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "error.h"
#include "text_scan.h"

namespace updateToQuelmira2 {

namespace {

// Unicode code points of IBM code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough for 16 bits. U+00E9 takes the middle branch: its top bits give 0xC3 and
// its low six 0xA9.
void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The code page 437 byte whose character `text` begins with, and the
// length of that character in UTF-8; no length when it has none.
std::pair<char, size_t> cp437_byte_at(std::string_view text) {
  // `text` must not be empty; the loop in encode_name() sees to that.
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {static_cast<char>(lead), 1};
  // decode_name() writes characters of two or three bytes only.
  const size_t length = lead >= 0xE0 ? 3 : 2;
  if (text.size() < length) return {0, 0};
  char16_t c = lead & (length == 3 ? 0x0F : 0x1F);
  for (size_t i = 1; i < length; ++i)
    c = static_cast<char16_t>(c << 6 | (static_cast<unsigned char>(text[i]) & 0x3F));
  const auto found = std::find(std::begin(kCp437High), std::end(kCp437High), c);
  if (found == std::end(kCp437High)) return {0, 0};
  // Malformed sequences that happen to give a table entry's bits are not it.
  std::string form;
  append_utf8(form, c);
  // Encoding the character again exposes bad lead or continuation bytes: 0xC3 0x28 yields U+00E8,
  // whose proper form is 0xC3 0xA8.
  if (text.substr(0, length) != form) return {0, 0};
  // The index in the table gives the byte: U+00E9 stands at index 2, so it becomes 0x82.
  return {static_cast<char>(0x80 + (found - std::begin(kCp437High))), length};
}

}  // namespace

std::string decode_name(std::string_view raw, uint16_t flags) {
  if (flags & kFlagUtf8Name) {
    // Bytes after the first NUL are not checked, yet they are returned with the rest.
    const std::string_view shown = raw.substr(0, raw.find('\0'));
    if (find_invalid_utf8(shown) != std::string::npos)
      throw Error("ZIP entry " + std::string(shown) + ": name is not valid UTF-8");
    return std::string(raw);
  }
  if (is_ascii(raw)) return std::string(raw);
  std::string name;
  // A starting size only: characters from U+0800 up take three bytes, and the string then grows.
  name.reserve(2 * raw.size());
  for (unsigned char c : raw) append_utf8(name, c < 0x80 ? c : kCp437High[c - 0x80]);
  return name;
}

ZipName encode_name(std::string_view text, bool utf8) {
  if (utf8 || is_ascii(text)) return {std::string(text), utf8};
  ZipName name;
  name.bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [byte, length] = cp437_byte_at(text.substr(i));
    // Going on with a length of 0 would repeat this position forever.
    if (length == 0)
      throw Error("ZIP entry " + std::string(text) + ": name has no code page 437 form");
    name.bytes += byte;
    i += length;
  }
  return name;
}

std::string safe_path(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  size_t start = 0;
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // A network share: skip "\\server\share".
    for (int skipped = 0; skipped < 2 && start < name.size(); ++skipped) {
      // Each round passes the separators and then one component, so "\\server\share\a\b.txt"
      // leaves "\a\b.txt". A name that ends sooner leaves nothing.
      start = name.find_first_not_of("/\\", start);
      start = start == std::string_view::npos ? name.size() : name.find_first_of("/\\", start);
      if (start == std::string_view::npos) start = name.size();
    }
  } else if (name.size() >= 2 && name[1] == ':' &&
             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    // Only the drive's two characters go here; the loop below drops a separator after them, so
    // "C:\a" and "C:a" both give "a".
    start = 2;
  }
  std::string path;
  path.reserve(name.size() - start);
  while (start < name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // May land one past the end of the name, which ends the loop.
    start = end + 1;
    // A ".." is dropped without removing the component before it: "a/../b" becomes "a/b", not "b".
    if (part.empty() || part == "." || part == "..") continue;
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

}  // namespace updateToQuelmira2
