#include "read_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "converter_test_support.h"
#include "files.h"
#include "gzip.h"
#include "live_set_fixtures.h"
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

using ReadBackTest = ConverterTest;

TEST_F(ReadBackTest, LiveSetCopyDecompressesToTheConvertedSet) {
  const std::string xml = "<Ableton>" + std::string(5000, 'x') + kQuelmira1Uid + "</Ableton>";
  const std::string gz = gzip_compress(xml, 9);
  const std::string prefix(kReadBackError);
  struct Case {
    const char* name;
    std::string file;
    const char* failure;  // after the prefix; "" for any cause, nullptr when it passes
  } cases[] = {
      {"intact", gz, nullptr},
      {"a byte flipped", with_middle_byte_flipped(gz), ""},
      {"cut short", gz.substr(0, gz.size() - 3), ""},
      {"another set", gzip_compress(xml + "\n", 9), "its content differs from the converted set"},
      {"empty", "", "its content differs from the converted set"},
  };
  for (const Case& c : cases) {
    const std::string path = work(std::string(c.name) + ".als");
    put_file(path, c.file);
    const std::string failure = failure_of([&] { check_live_set_copy(path, digest_of(xml)); });
    if (!c.failure) {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      EXPECT_TRUE(failure.starts_with(prefix + c.failure)) << c.name << ": " << failure;
      EXPECT_GT(failure.size(), prefix.size()) << c.name;
    }
  }
}

TEST_F(ReadBackTest, ArchiveCopyHoldsTheProjectDataAndTheEntriesPacked) {
  const std::string tree = work("tree");
  put_file(tree + "/notes.txt", "notes");
  put_file(tree + "/Media/take.wav", incompressible(1 << 16));
  const std::vector<PackedEntry> packed = pack_tree(tree, work("packed.zip"));
  ASSERT_EQ(packed, (std::vector<PackedEntry>{{"notes.txt", 5}, {"Media/take.wav", 1 << 16}}));
  const std::string archive = read_file(work("packed.zip"));
  const std::string data = "BtWg project data ";

  auto changed = [&](const std::function<void(std::vector<PackedEntry>*)>& change) {
    std::vector<PackedEntry> entries = packed;
    change(&entries);
    return entries;
  };
  const std::string prefix(kReadBackError);
  struct Case {
    const char* name;
    std::string file;
    std::string_view project_data;
    std::vector<PackedEntry> packed;
    std::string failure;  // after the prefix; "" when it passes
  } cases[] = {
      {"song", archive, "", packed, ""},
      {"project", data + archive, data, packed, ""},
      {"project data changed", "BtWg Project data " + archive, data, packed,
       "the project data before the archive differs from what was written"},
      {"entry data changed", data + with_middle_byte_flipped(archive), data, packed,
       "ZIP entry Media/take.wav: CRC-32 mismatch"},
      {"archive cut short", data + archive.substr(0, archive.size() - 1), data, packed,
       "not a ZIP archive: no end of central directory record"},
      {"other name", data + archive, data, changed([](auto* e) { e->front().name = "Notes.txt"; }),
       "entry notes.txt (5 bytes) where Notes.txt (5 bytes) was packed"},
      {"other size", data + archive, data, changed([](auto* e) { e->front().size = 6; }),
       "entry notes.txt (5 bytes) where notes.txt (6 bytes) was packed"},
      {"entry missing", data + archive, data, changed([](auto* e) {
         e->push_back({"extra.txt", 1});
       }),
       "entry extra.txt (1 bytes) is missing"},
      {"entry not packed", data + archive, data, changed([](auto* e) { e->pop_back(); }),
       "entry Media/take.wav (65536 bytes) was not packed"},
  };
  for (const Case& c : cases) {
    const std::string path = work(std::string(c.name) + ".bwproject");
    put_file(path, c.file);
    const std::string failure =
        failure_of([&] { check_archive_copy(path, c.project_data, c.packed); });
    EXPECT_EQ(failure, c.failure.empty() ? "" : prefix + c.failure) << c.name;
  }
}

// Removes the hook when the test ends, however it ends.
struct BeforeCheckHook {
  explicit BeforeCheckHook(std::function<void(const std::string& temp_path)> hook) {
    set_before_check_for_tests(std::move(hook));
  }
  ~BeforeCheckHook() { set_before_check_for_tests({}); }
};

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
  BeforeCheckHook hook([&](const std::string& temp_path) {
    if (temp_path.starts_with(spoiled_folder))
      put_file(temp_path, with_middle_byte_flipped(read_file(temp_path)));
  });

  const BatchResult result = update_recursively({work("kept"), work("spoiled")}, {}, {2, 0});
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

}  // namespace
}  // namespace updateToQuelmira2
