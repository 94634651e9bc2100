#include "zip_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "class_ids.h"
#include "test_converter_support.h"
#include "embedded_archive.h"
#include "update_to_quelmira2.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"
#include "zip_entry_reader.h"

namespace updateToQuelmira2 {
namespace {

// Every byte that a name may hold in code page 437 is written back as it
// was; text that code page 437 cannot hold is refused, never written
// otherwise.
TEST(ZipNames, CodePage437GivesBackItsOwnBytes) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string text = decode_name(every_byte, 0);
  EXPECT_EQ(encode_name(text, false), (ZipName{every_byte, false}));
  EXPECT_EQ(encode_name(text, true), (ZipName{text, true}));
  const char* foreign[] = {
      "\xE2\x82\xAC",      // the euro sign
      "\xF0\x9F\x8E\xB9",  // a keyboard, beyond 16 bits
      "\xC3",              // cut short
      "\xC3\x28",          // malformed, its bits those of U+00E8
  };
  for (const char* text : foreign)
    EXPECT_THROW(encode_name(std::string("a/") + text, false), Error);
}

// An entry's name as an archive records it, and its content.
struct Named {
  std::string bytes;
  bool utf8 = false;
  std::string content;
  bool operator==(const Named&) const = default;
};

void PrintTo(const Named& named, std::ostream* out) {
  *out << '"';
  for (unsigned char c : named.bytes)
    if (c >= 0x20 && c < 0x7F) {
      *out << c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      *out << hex;
    }
  *out << '"' << (named.utf8 ? " flagged" : "") << ": " << named.content;
}

// What converting a project gives: the copy's entries, in its order, or
// the cause of refusing it.
struct Outcome {
  std::vector<Named> copied;
  std::string refused = {};
};

const std::string kDeviceDocument = "Devices/audiosynthfolder.xml";
const std::string kSourceHex = hex_form(kSourceClassId);
const std::string kTargetHex = hex_form(kTargetClassId);
const std::string kBitwigData = "BtWg project: plugin " + kSourceHex + "\n";

class ZipNamesTest : public ConverterTest {
 protected:
  // Converts a song, or a Bitwig project, holding `entries` and reads its
  // copy: with Python's zipfile and unzip -t, then each name's bytes and
  // flag with our reader. The song's device document is left out.
  Outcome converted(const std::vector<Named>& entries, bool bitwig) {
    std::vector<ZipFixtureEntry> fixture = {
        {kDeviceDocument, "<Attributes classID=\"" + dashed_form(kSourceClassId) + "\"/>"}};
    for (const Named& e : entries)
      fixture.push_back({e.bytes, e.content, kMethodDeflate, {}, {}, 0, e.utf8});
    const std::string head = bitwig ? kBitwigData : "";
    const std::string input = work(bitwig ? "Names.bwproject" : "Names.song");
    const std::string output = work(bitwig ? "Names_Quelmira2.bwproject" : "Names_Quelmira2.song");
    put_file(input, head + zip_archive(fixture));
    Outcome outcome;
    try {
      EXPECT_GT(bitwig ? update_bitwig_file(input) : update_studio_one_file(input), 0u);
    } catch (const Error& e) {
      outcome.refused = e.what();
      EXPECT_FALSE(path_exists(output));
      return outcome;
    }
    const std::string copy = read_file(output);
#ifndef _WIN32
    EXPECT_TRUE(
        succeeds("/usr/bin/python3 -c 'import sys, zipfile\n"
                 "assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " +
                 shell_quote(output)));
#endif
    // unzip warns of bytes in front of an archive: the archive alone.
    const std::string archive = work("archive.zip");
    put_file(archive, copy.substr(head.size()));
    EXPECT_TRUE(zip_intact(archive));
    const ArchiveSource source = source_in_memory(copy);
    for (const ZipEntry& entry : read_zip_directory(source))
      if (entry.name != kDeviceDocument)
        outcome.copied.push_back({entry.raw_name, (entry.flags & kFlagUtf8Name) != 0,
                                  read_entry(source, entry, kNoMemoryLimit)});
    std::filesystem::remove(archive);
    std::filesystem::remove(output);
    return outcome;
  }
};

// Each name is written in the bytes and encoding that the project wrote it
// in, its path made safe on its decoded text; the same text in both
// encodings is one name, in a Bitwig project too, whose ID replacement
// acts on the names' bytes and refuses only names it makes one.
TEST_F(ZipNamesTest, NamesAreWrittenAsTheProjectWroteThem) {
  const std::string from_source = "state/p_" + kSourceHex + ".bin";
  const std::string from_target = "state/p_" + kTargetHex + ".bin";
  struct Case {
    const char* what;
    std::vector<Named> project;
    Outcome song;
    std::optional<Outcome> bitwig = {};  // when not the song's
  } cases[] = {
      {"UTF-8 bytes without the flag",
       {{"Media/caf\xC3\xA9.wav", false, "take"}},
       {{{"Media/caf\xC3\xA9.wav", false, "take"}}}},
      {"code page 437 bytes without the flag",
       {{"Media/caf\x82.wav", false, "take"}},
       {{{"Media/caf\x82.wav", false, "take"}}}},
      {"flagged UTF-8, ASCII too",
       {{"Media/caf\xC3\xA9.wav", true, "take"}, {"notes.txt", true, "notes"}},
       {{{"notes.txt", true, "notes"}, {"Media/caf\xC3\xA9.wav", true, "take"}}}},
      {"backslashes and a path step in an unflagged name",
       {{"..\\Media\\caf\x82.wav", false, "take"}},
       {{{"Media/caf\x82.wav", false, "take"}}}},
      {"one text in both encodings: the later one wins",
       {{"\x82t.txt", false, "code page 437"}, {"\xC3\xA9t.txt", true, "UTF-8"}},
       {{{"\xC3\xA9t.txt", true, "UTF-8"}}}},
      {"the same the other way round",
       {{"\xC3\xA9t.txt", true, "UTF-8"}, {"\x82t.txt", false, "code page 437"}},
       {{{"\x82t.txt", false, "code page 437"}}}},
      {"one set of bytes as two texts, in both encodings",
       {{"caf\xC3\xA9", false, "code page 437"}, {"caf\xC3\xA9", true, "UTF-8"}},
       {{{"caf\xC3\xA9", false, "code page 437"}, {"caf\xC3\xA9", true, "UTF-8"}}}},
      {"names that the ID replacement makes one",
       {{from_source, false, "1"}, {from_target, false, "2"}},
       {{{from_source, false, "1"}, {from_target, false, "2"}}},
       Outcome{{},
               std::string(kNoValidZip) + " Cause: entries " + from_source + " and " + from_target +
                   " would both be written as " + from_target}},
      {"an unflagged name holding the ID",
       {{"p_" + kSourceHex + "\x82", false, "p"}},
       {{{"p_" + kSourceHex + "\x82", false, "p"}}},
       Outcome{{{"p_" + kTargetHex + "\x82", false, "p"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome song = converted(c.project, false);
    EXPECT_EQ(song.copied, c.song.copied);
    EXPECT_EQ(song.refused, c.song.refused);
    const Outcome& expected = c.bitwig ? *c.bitwig : c.song;
    const Outcome bitwig = converted(c.project, true);
    EXPECT_EQ(bitwig.copied, expected.copied);
    EXPECT_EQ(bitwig.refused, expected.refused);
  }
}

}  // namespace
}  // namespace updateToQuelmira2
