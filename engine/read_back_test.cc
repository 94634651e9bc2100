#include "read_back.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <functional>
#include <map>

#include "batch.h"
#include "test_converter_support.h"
#include "files.h"
#include "gzip.h"
#include "test_live_set_fixtures.h"
#include "presets.h"
#include "text_scan.h"
#include "zip_write.h"

namespace updateToQuelmira2 {
namespace {

constexpr std::string_view kReadBackError = "the converted copy did not read back correctly: ";

// The message `check` throws, "" when it passes.
std::string failure_of(const std::function<void()>& check) {
  try {
    check();
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

std::string with_middle_byte_flipped(std::string bytes) {
  bytes[bytes.size() / 2] ^= 0xFF;
  return bytes;
}

struct ReadBackTest : ConverterTest {
  RunPools pools;  // of the copies that the tests write and read back
};

TEST_F(ReadBackTest, LiveSetCopyDecompressesToTheConvertedSet) {
  const std::string xml = "<Ableton>" + std::string(5000, 'x') + kQuelmira1Uid + "</Ableton>";
  const std::string gz = gzip_compress(pools, xml, 9);
  const std::string prefix(kReadBackError);
  struct Case {
    const char* name;
    std::string file;
    const char* failure;  // after the prefix; "" for any cause, nullptr when it passes
  } cases[] = {
      {"intact", gz, nullptr},
      {"a byte flipped", with_middle_byte_flipped(gz), ""},
      {"cut short", gz.substr(0, gz.size() - 3), ""},
      {"another set", gzip_compress(pools, xml + "\n", 9),
       "its content differs from the converted set"},
      {"empty", "", "its content differs from the converted set"},
  };
  for (const Case& c : cases) {
    const std::string path = work(std::string(c.name) + ".als");
    put_file(path, c.file);
    const std::string failure =
        failure_of([&] { check_live_set_copy(opened(path).get(), digest_of(xml)); });
    if (!c.failure) {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      EXPECT_TRUE(failure.starts_with(prefix + c.failure)) << c.name << ": " << failure;
      EXPECT_GT(failure.size(), prefix.size()) << c.name;
    }
  }
}

uint32_t crc_of(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

// Copies the archive `bytes` into the file at `path` after `head`, with
// `changes`, leaving out the files that `left_out` names.
CopiedArchive copy_into(const std::string& path, const std::string& bytes,
                        const CopyChanges& changes = {}, const std::string& head = "",
                        const std::function<bool(const std::string&)>& left_out = {}) {
  const ArchiveSource source = source_in_memory(bytes);
  CopyPlan plan = plan_copy(source);
  if (left_out)
    std::erase_if(plan.files, [&](const CopyPlan::File& f) { return left_out(f.name); });
  std::error_code ec;
  const FilePtr out(open_file(path, "wb", &ec));
  if (!out) throw Error(cannot_write_message(path, ec));
  std::fwrite(head.data(), 1, head.size(), out.get());
  RunPools pools;
  return copy_archive(source, plan, out.get(), path, changes, {}, kNoMemoryLimit, pools);
}

TEST_F(ReadBackTest, ArchiveCopyHoldsTheProjectDataAndEveryFileOfTheProject) {
  const std::string take = incompressible(1 << 16);
  const std::vector<CopiedFile> files =
      copy_into(work("packed.zip"), zip_bytes({{"notes.txt", "notes"}, {"/Media/take.wav", take}}))
          .files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name + files[0].entry_name, "notes.txtnotes.txt");
  EXPECT_EQ(files[1].name + " " + files[1].entry_name, "Media/take.wav /Media/take.wav");
  EXPECT_EQ(files[0].crc, crc_of("notes"));
  EXPECT_EQ(files[1].crc, crc_of(take));
  EXPECT_EQ(files[1].size, take.size());
  const std::string archive = read_file(work("packed.zip"));
  const std::string data = "BtWg project data ";

  auto changed = [&](const std::function<void(std::vector<CopiedFile>*)>& change) {
    std::vector<CopiedFile> expected = files;
    change(&expected);
    return expected;
  };
  const std::string prefix(kReadBackError);
  struct Case {
    const char* name;
    std::string file;
    std::string_view project_data;
    std::vector<CopiedFile> expected;
    std::string failure;  // after the prefix; "" when it passes
  } cases[] = {
      {"song", archive, "", files, ""},
      {"project", data + archive, data, files, ""},
      {"in another order", archive, "", {files[1], files[0]}, ""},
      {"project data changed", "BtWg Project data " + archive, data, files,
       "the project data before the archive differs from what was written"},
      {"entry data changed", data + with_middle_byte_flipped(archive), data, files,
       "ZIP entry Media/take.wav: CRC-32 mismatch"},
      {"archive cut short", data + archive.substr(0, archive.size() - 1), data, files,
       "not a ZIP archive: no end of central directory record"},
      {"other content", archive, "", changed([](auto* e) { e->front().crc ^= 1; }),
       "entry notes.txt differs from what the project holds"},
      {"other size", archive, "", changed([](auto* e) { e->back().size = 6; }),
       "entry /Media/take.wav (as Media/take.wav) differs from what the project holds"},
      {"a file of the project missing", archive, "", changed([](auto* e) {
         e->insert(e->begin() + 1, {"Song/mixer.xml", "Song/mixer.xml", 1, 0, {"Song/mixer.xml"}});
       }),
       "entry Song/mixer.xml of the project is missing"},
      {"an entry not the project's", archive, "", changed([](auto* e) { e->pop_back(); }),
       "entry Media/take.wav is not the project's"},
      {"a name in another encoding than the project's", archive, "",
       changed([](auto* e) { e->front().written.utf8 = true; }),
       "entry notes.txt is not the project's"},
  };
  for (const Case& c : cases) {
    const std::string path = work(std::string(c.name) + ".bwproject");
    put_file(path, c.file);
    const std::string failure = failure_of(
        [&] { check_archive_copy(opened(path).get(), c.project_data, c.expected, pools.threads); });
    EXPECT_EQ(failure, c.failure.empty() ? "" : prefix + c.failure) << c.name;
  }
}

// The content a file must have once the conversion replaced an ID in it is
// known from the file's CRC-32 and the places replaced, without its bytes.
TEST_F(ReadBackTest, ReplacementsAreAccountedForWithoutReadingTheFile) {
  const std::string from = hex_form(kSourceClassId), to = hex_form(kTargetClassId);
  const std::string filler = incompressible(3000);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"alone", from},
      {"at the start", from + filler},
      {"at the end", filler + from},
      {"twice, back to back", filler + from + from + filler},
      {"a large file", filler + from + std::string(5 << 20, 'x') + from},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string converted = c.content;
    const std::vector<uint64_t> positions = replace_all(converted, from, to);
    CopiedFile file{"f", "f", c.content.size(), crc_of(c.content), {"f"}};
    account_replacements(file, positions, from, to);
    EXPECT_EQ(file.crc, crc_of(converted));
    EXPECT_EQ(file.size, converted.size());
  }
  // Carried over more bytes than a 32-bit file offset holds.
  const uint64_t zeros = (uint64_t{1} << 31) + 7;
  auto crc_then_zeros = [&](std::string_view head) {
    const std::string block(1 << 20, '\0');
    uint32_t crc = crc_of(head);
    for (uint64_t left = zeros; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      crc = libdeflate_crc32(crc, block.data(), n);
      left -= n;
    }
    return crc;
  };
  CopiedFile large{"f", "f", from.size() + zeros, crc_then_zeros(from), {"f"}};
  account_replacements(large, {0}, from, to);
  EXPECT_EQ(large.crc, crc_then_zeros(to));

  CopiedFile short_file{"f", "f", 10, 0, {"f"}};
  EXPECT_THROW(account_replacements(short_file, {0}, from, to), Error);  // past its end
}

// The presets the copy re-labels, in their first piece only, are what the
// copy must hold once accounted for.
TEST_F(ReadBackTest, RelabelledPresetsAreAccountedFor) {
  const std::string later = std::string(kPieceSize, 'x') + hex_form(kSourceClassId);
  const std::vector<Entry> entries = {
      {"Presets/a.vstpreset", preset(kSourceClassId)},
      {"Presets/long.vstpreset", preset(kSourceClassId, later)},
      {"Presets/other.vstpreset", preset(kTargetClassId)},
      {"notes.txt", preset(kSourceClassId)},
  };
  const std::string copy = work("copy.song");
  CopiedArchive copied = copy_into(copy, zip_bytes(entries), CopyChanges{"", "", is_preset_name});
  const std::string prefix(kReadBackError);
  EXPECT_EQ(
      failure_of([&] { check_archive_copy(opened(copy).get(), "", copied.files, pools.threads); }),
      prefix + "entry Presets/a.vstpreset differs from what the project holds");
  account_relabelled_presets(copied);
  EXPECT_EQ(
      failure_of([&] { check_archive_copy(opened(copy).get(), "", copied.files, pools.threads); }),
      "");
  const std::map<std::string, ReadEntry> read = read_entries(copy);
  EXPECT_EQ(read.at("Presets/a.vstpreset").content, preset(kTargetClassId));
  EXPECT_EQ(read.at("Presets/long.vstpreset").content, preset(kTargetClassId, later));
  EXPECT_EQ(read.at("Presets/other.vstpreset").content, preset(kTargetClassId));
  EXPECT_EQ(read.at("notes.txt").content, preset(kSourceClassId));
}

TEST_F(ReadBackTest, ACopySpoiledOnDiskIsReportedAndNeverNamed) {
  const std::vector<Entry> states = {{"plugin-states/Lead.vstpreset", preset(kSourceClassId)},
                                     {"take.wav", incompressible(1 << 16)}};
  for (const std::string folder : {"kept", "spoiled"}) {
    write_live_set(work(folder + "/Set.als"), 3);
    put_file(work(folder + "/Track.bwproject"),
             "BtWg " + hex_form(kSourceClassId) + "\n" + zip_bytes(states));
    write_zip(work(folder + "/Demo.song"),
              {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
               {"Media/take.wav", incompressible(1 << 16)}});
  }
  const std::map<std::string, std::string> originals = read_tree(work("spoiled"));
  const std::string spoiled_folder = work("spoiled") + kPathSeparator;
  const PathStep spoil = [&](const std::string& temp_path) {
    if (temp_path.starts_with(spoiled_folder))
      put_file(temp_path, with_middle_byte_flipped(read_file(temp_path)));
  };

  const BatchResult result =
      update_recursively({work("kept"), work("spoiled")}, {}, RunLimits{2}, before_check(spoil));
  std::vector<std::string> converted, failed;
  for (const auto& [path, count] : result.replacements_list) converted.push_back(path);
  for (const auto& [path, message] : result.errors_list) {
    failed.push_back(path);
    EXPECT_TRUE(message.starts_with(kReadBackError)) << path << ": " << message;
  }
  // In the order of the names, as the folders list them in any order.
  std::ranges::sort(converted);
  std::ranges::sort(failed);
  const std::vector<std::string> names = {"Demo.song", "Set.als", "Track.bwproject"};
  std::vector<std::string> expected_converted, expected_failed;
  for (const std::string& name : names) {
    expected_converted.push_back(work("kept/" + name));
    expected_failed.push_back(work("spoiled/" + name));
  }
  EXPECT_EQ(converted, expected_converted);
  EXPECT_EQ(failed, expected_failed);
  // Nothing new beside the spoiled projects, which are as they were.
  EXPECT_EQ(read_tree(work("spoiled")), originals);
  EXPECT_TRUE(gzip_intact(work("kept/Set_Quelmira2.als")));
  EXPECT_TRUE(zip_intact(work("kept/Demo_Quelmira2.song")));
  EXPECT_EQ(read_entries(work("kept/Track_Quelmira2.bwproject")).size(), states.size());
}

// Whatever loses a file of the project on its way into the copy, the copy
// is refused: here it is written again as a copy that passed it over
// would have written it.
TEST_F(ReadBackTest, AFileLostBeforePackingIsReportedAndNeverNamed) {
  write_zip(work("projects/Demo.song"),
            {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
             {"Media/take.wav", incompressible(1 << 16)}});
  put_file(work("projects/Track.bwproject"),
           "BtWg " + hex_form(kSourceClassId) + "\n" +
               zip_bytes({{"notes.txt", "notes"}, {"Media/take.wav", incompressible(1 << 16)}}));
  const std::map<std::string, std::string> originals = read_tree(work("projects"));
  const PathStep lose_a_file = [&](const std::string& temp_path) {
    const std::string copy = read_file(temp_path);
    const size_t archive = copy.find("PK\x03\x04");
    copy_into(temp_path, copy.substr(archive), {}, copy.substr(0, archive),
              [](const std::string& name) { return name == "Media/take.wav"; });
  };

  const BatchResult result =
      update_recursively({work("projects")}, {}, RunLimits{2}, before_check(lose_a_file));
  EXPECT_TRUE(result.replacements_list.empty());
  const std::string missing =
      std::string(kReadBackError) + "entry Media/take.wav of the project is missing";
  EXPECT_EQ(result.errors_list.size(), 2u);
  for (const auto& [path, message] : result.errors_list) EXPECT_EQ(message, missing) << path;
  EXPECT_EQ(read_tree(work("projects")), originals);
}

}  // namespace
}  // namespace updateToQuelmira2
