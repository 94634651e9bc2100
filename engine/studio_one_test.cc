#include "update_to_quelmira2.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <random>

#include "test_converter_support.h"
#include "error.h"
#include "formats.h"
#include "memory_needed.h"
#include "project_context.h"
#include "platform.h"

namespace updateToQuelmira2 {
namespace {

const std::string kSource = dashed_form(kSourceClassId);
const std::string kTarget = dashed_form(kTargetClassId);

std::string device_document(const std::string& id_text) {
  return "<AudioSynthFolder><Attributes classID=" + id_text +
         " name=\"Quelmira\"/></AudioSynthFolder>";
}

class StudioOneTest : public ConverterTest {
 protected:
  std::string input() const { return work("Demo.song"); }
  std::string output() const { return work("Demo_Quelmira2.song"); }

  // A song whose device document is `document`, with presets inside and
  // outside Presets, another file naming the ID, a stored entry and a
  // directory entry.
  std::vector<Entry> song(const std::string& document) const {
    return {
        {"Song/song.xml", "<Song plugin=\"" + kSource + "\"/>"},
        {"Devices/audiosynthfolder.xml", document},
        {"Media/", ""},
        {"Presets/Synths/Quelmira/Lead.vstpreset", preset(kSourceClassId)},
        {"Presets/Pad.vstpreset", preset(kSourceClassId, "pad"), true},
        {"Other/Lead.vstpreset", preset(kSourceClassId)},
        {"metainfo.xml", "<MetaInformation/>", true},
    };
  }

  void expect_error(const std::string& needle) {
    try {
      update_studio_one_file(input());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
    }
    EXPECT_FALSE(path_exists(output()));
  }
};

TEST_F(StudioOneTest, ConvertsDeviceDocumentAndPresets) {
  const auto entries = song(device_document("\"{" + kSource + "}\""));
  write_zip(input(), entries);
  const std::string original = read_file(input());
  ASSERT_EQ(update_studio_one_file(input()), 1u);
  EXPECT_EQ(read_file(input()), original);
  EXPECT_TRUE(zip_intact(output()));

  auto copy = read_entries(output());
  ASSERT_EQ(copy.size(), 6u) << "one entry per file, no directory entries";
  for (const Entry& entry : entries) {
    if (entry.name.ends_with("/")) continue;
    std::string expected = entry.content;
    if (entry.name == "Devices/audiosynthfolder.xml")
      expected = device_document("\"{" + kTarget + "}\"");
    if (entry.name.starts_with("Presets/")) expected.replace(8, 32, hex_form(kTargetClassId));
    EXPECT_EQ(copy[entry.name].content, expected) << entry.name;
    EXPECT_EQ(copy[entry.name].method, 8) << entry.name;
  }

  // The copy, met by a later walk, holds nothing to replace.
  EXPECT_EQ(update_studio_one_file(output()), 0u);
  EXPECT_FALSE(path_exists(work("Demo_Quelmira2_Quelmira2.song")));
}

TEST_F(StudioOneTest, CountsOnlyTheDashedUpperCaseFormInTheDeviceDocument) {
  std::string lower = kSource;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    std::string id_text, converted;
    size_t count;
  } cases[] = {
      {"{" + kSource + "}", "{" + kTarget + "}", 1},
      {"'" + kSource + "' '" + kSource + "'", "'" + kTarget + "' '" + kTarget + "'", 2},
      {hex_form(kSourceClassId), "", 0},
      {lower, "", 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(input());
    std::filesystem::remove(output());
    write_zip(input(), song(device_document(c.id_text)));
    EXPECT_EQ(update_studio_one_file(input()), c.count) << c.id_text;
    if (c.count == 0) {
      EXPECT_FALSE(path_exists(output()));
      continue;
    }
    auto copy = read_entries(output());
    EXPECT_EQ(copy["Devices/audiosynthfolder.xml"].content, device_document(c.converted));
  }
}

TEST_F(StudioOneTest, NamesInAnyLetterCase) {
  write_zip(input(), {{"devices/AudioSynthFolder.XML", device_document(kSource)},
                      {"PRESETS/a.vstpreset", preset(kSourceClassId)}});
  ASSERT_EQ(update_studio_one_file(input()), 1u);
  auto copy = read_entries(output());
  EXPECT_EQ(copy["devices/AudioSynthFolder.XML"].content, device_document(kTarget));
  EXPECT_EQ(copy["PRESETS/a.vstpreset"].content, preset(kTargetClassId));
}

// Every file of the song reaches the copy, or the song is an error.
TEST_F(StudioOneTest, EveryFileOfTheSongReachesTheCopy) {
  // A file with data, though marked by the MS-DOS folder attribute.
  put_file(
      input(),
      zip_archive(
          {{"Devices/audiosynthfolder.xml", device_document(kSource)},
           {"Song/mixer.xml", std::string(330, 'm'), kMethodDeflate, {}, kDosDirectoryAttribute}}));
  ASSERT_EQ(update_studio_one_file(input()), 1u);
  EXPECT_EQ(read_entries(output())["Song/mixer.xml"].content, std::string(330, 'm'));

  // Names as a song made on macOS or Linux gives them, each its own file.
  std::filesystem::remove(input());
  std::filesystem::remove(output());
  write_zip(input(), {{"Devices/audiosynthfolder.xml", device_document(kSource)},
                      {"Media/loop.", "first"},
                      {"Media/loop", "second"},
                      {"Media/Vocal (best?).wav", "vocal"},
                      {"Presets/12:30 Lead.vstpreset", preset(kSourceClassId)}});
  ASSERT_EQ(update_studio_one_file(input()), 1u);
  auto copy = read_entries(output());
  EXPECT_EQ(copy.size(), 5u);
  EXPECT_EQ(copy["Media/loop."].content, "first");
  EXPECT_EQ(copy["Media/loop"].content, "second");
  EXPECT_EQ(copy["Media/Vocal (best?).wav"].content, "vocal");
  EXPECT_EQ(copy["Presets/12:30 Lead.vstpreset"].content, preset(kTargetClassId));

  // Two files that the copy cannot both hold under their names made safe.
  std::filesystem::remove(input());
  std::filesystem::remove(output());
  write_zip(input(), {{"Devices/audiosynthfolder.xml", device_document(kSource)},
                      {"Media/dup.wav", "first"},
                      {"../Media/dup.wav", "second"}});
  expect_error("entries Media/dup.wav and ../Media/dup.wav would both be written as Media/dup.wav");
}

// A device document of 20 MB converts within what the song's estimate
// states, which is what a run gives it beside other projects: on its first
// try, not again alone.
TEST_F(StudioOneTest, ALargeDeviceDocumentConvertsWithinItsEstimate) {
  std::string document = device_document("\"{" + kSource + "}\"");
  while (document.size() < (20 << 20)) document += "<Parameter name=\"x\" value=\"0.25\"/>\n";
  write_zip(input(), song(document));
  const uint64_t estimate = studio_one_memory_needed(input());
  EXPECT_LT(estimate, 2 * document.size()) << "held once";
  RunPools pools;
  ProjectContext beside_others;
  beside_others.memory_cap = estimate;
  beside_others.pools = &pools;
  EXPECT_EQ(convert_studio_one_song(input(), beside_others), 1u);
  EXPECT_TRUE(zip_intact(output()));
}

TEST_F(StudioOneTest, SongWithoutPresets) {
  write_zip(input(), {{"Devices/audiosynthfolder.xml", device_document(kSource)}});
  ASSERT_EQ(update_studio_one_file(input()), 1u);
  EXPECT_EQ(read_entries(output()).size(), 1u);
}

TEST_F(StudioOneTest, Failures) {
  // The report line names the song; its message gives only the cause.
  try {
    update_studio_one_file(input());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read file: " + error_text(ENOENT));
  }

  put_file(input(), "just text, not an archive");
  expect_error("not a ZIP archive: no end of central directory record");

  std::filesystem::remove(input());
  write_zip(input(), {{"Devices/other.xml", device_document(kSource)}});
  expect_error("no Devices/audiosynthfolder.xml in the song");
  try {
    update_studio_one_file(input());
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "no Devices/audiosynthfolder.xml in the song");
  }

  // An entry said to hold more than any memory: read until its data ends.
  std::filesystem::remove(input());
  put_file(input(), zip_archive({{"Devices/audiosynthfolder.xml", raw_deflate("x"), kMethodDeflate,
                                  RecordedContent{0, uint64_t{1} << 60}}}));
  expect_error("ZIP entry Devices/audiosynthfolder.xml: data shorter than recorded");

  // A damaged file is found also in a song that is not converted.
  std::filesystem::remove(input());
  put_file(input(),
           zip_archive({{"Devices/audiosynthfolder.xml", "<Nothing/>"},
                        {"Media/take.wav", "take", kMethodStored, RecordedContent{1, 4}}}));
  expect_error("ZIP entry Media/take.wav: CRC-32 mismatch");
}

#ifndef _WIN32
// A copy that the disk cannot take is named as the copy, not as the hidden
// file it is written to first. A limit on the file size stands in for a full
// disk: the entries fit under it, the packed song does not.
TEST_F(StudioOneTest, CopyThatCannotBeWrittenIsNamed) {
  std::vector<Entry> entries = song(device_document("\"{" + kSource + "}\""));
  std::minstd_rand noise(7);
  for (int i = 0; i < 4; ++i) {
    std::string sample(48 << 10, '\0');
    for (char& c : sample) c = static_cast<char>(noise());
    entries.push_back({"Media/take" + std::to_string(i) + ".wav", sample, true});
  }
  write_zip(input(), entries);
  const std::string outcome =
      run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
        const rlimit most{128 << 10, 128 << 10};
        setrlimit(RLIMIT_FSIZE, &most);
        return std::to_string(update_studio_one_file(input()));
      }).result;
  EXPECT_EQ(outcome, "error: " + cannot_write_message(
                                     output(), std::make_error_code(std::errc::file_too_large)));
  EXPECT_EQ(read_tree(work_).size(), 1u);  // no copy, no temporary file
}
#endif

TEST_F(StudioOneTest, ExistingCopyIsNeverOpenedOrReplaced) {
  expect_error("cannot read file: " + error_text(ENOENT));  // the input is missing
  put_file(output(), "older copy");
  EXPECT_EQ(update_studio_one_file(input()), 0u);
  EXPECT_EQ(read_file(output()), "older copy");
  EXPECT_EQ(names_in(tmp_), std::set<std::string>{});
}

TEST_F(StudioOneTest, DispatchedByTheBatchDriver) {
  write_zip(input(), song(device_document(kSource)));
  put_file(work("Text.song"), "not a song");
  BatchResult result = update_recursively({work_});
  ASSERT_EQ(result.replacements_list.size(), 1u);
  EXPECT_EQ(result.replacements_list.begin()->first, input());
  EXPECT_EQ(result.errors_list.size(), 1u);
}

}  // namespace
}  // namespace updateToQuelmira2
