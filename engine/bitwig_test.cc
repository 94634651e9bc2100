#include "bitwig.h"

#include <gtest/gtest.h>

#include "batch.h"
#include "converter_test_support.h"
#include "error.h"
#include "zip_write.h"

namespace updateToQuelmira2 {
namespace {

const std::string kSource = hex_form(kSourceClassId);
const std::string kTarget = hex_form(kTargetClassId);
const std::string kProjectData = "BtWg project: plugin " + kSource + " state " + kSource + " end\n";
const std::string kConvertedData = "BtWg project: plugin " + kTarget + " state " + kTarget + " end\n";

// Three files, a preset naming the source ID inside deflated data, and a
// directory entry.
const std::vector<Entry> kEntries = {
    {"notes.txt", "some notes"},
    {"Empty/", ""},
    {"plugin-states/Lead.vstpreset", preset(kSourceClassId)},
    {"plugin-states/deep/Pad.vstpreset", preset(kTargetClassId, "already new")},
};

class BitwigTest : public ConverterTest {
 protected:
  // Converts `project` and checks the copy: converted data before the
  // archive's start, then a sound archive of the expected entries.
  void expect_converted(const std::string& project, const std::string& data_before_archive,
                        size_t count) {
    const std::string input = work("Track.bwproject");
    put_file(input, project);
    ASSERT_EQ(update_bitwig_file(input), count);
    EXPECT_EQ(read_file(input), project);

    const std::string copy = read_file(work("Track_Quelmira2.bwproject"));
    ASSERT_GE(copy.size(), data_before_archive.size());
    EXPECT_EQ(copy.substr(0, data_before_archive.size()), data_before_archive);
    const std::string tail_path = work("tail.zip");
    put_file(tail_path, copy.substr(data_before_archive.size()));
    EXPECT_TRUE(zip_intact(tail_path))
        << "offsets must count from the new archive's start";

    auto entries = python_entries(work("Track_Quelmira2.bwproject"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["notes.txt"].content, "some notes");
    EXPECT_EQ(entries["plugin-states/Lead.vstpreset"].content, preset(kTargetClassId));
    EXPECT_EQ(entries["plugin-states/deep/Pad.vstpreset"].content,
              preset(kTargetClassId, "already new"));
    for (const auto& [name, entry] : entries) EXPECT_EQ(entry.method, 8) << name;
    std::filesystem::remove(tail_path);

    // The copy, met by a later walk, holds nothing to replace.
    EXPECT_EQ(update_bitwig_file(work("Track_Quelmira2.bwproject")), 0u);
    EXPECT_FALSE(path_exists(work("Track_Quelmira2_Quelmira2.bwproject")));
  }

  void expect_no_valid_zip(const std::string& project) {
    const std::string input = work("Track.bwproject");
    put_file(input, project);
    try {
      update_bitwig_file(input);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "No valid ZIP found in data.");
    }
    EXPECT_FALSE(path_exists(work("Track_Quelmira2.bwproject")));
  }
};

TEST_F(BitwigTest, ArchiveWithOffsetsFromItsOwnStart) {
  expect_converted(kProjectData + python_zip_bytes(kEntries), kConvertedData, 2);
}

TEST_F(BitwigTest, ArchiveWithOffsetsFromTheFileStart) {
  // `zip -A` and Python's append mode both count offsets from the file start.
  const std::string path = work("input.bin");
  put_file(path, kProjectData);
  python_zip(path, kEntries, /*append=*/true);
  const std::string project = read_file(path);
  std::filesystem::remove(path);
  expect_converted(project, kConvertedData, 2);
}

#ifndef _WIN32  // Info-ZIP's own adjustment; Windows has no zip, and the test above has the layout
TEST_F(BitwigTest, ArchiveAdjustedByZipA) {
  const std::string path = work("input.bin");
  put_file(path, kProjectData + python_zip_bytes(kEntries));
  ASSERT_TRUE(succeeds("zip -qA " + shell_quote(path)));
  const std::string project = read_file(path);
  std::filesystem::remove(path);
  expect_converted(project, kConvertedData, 2);
}
#endif

TEST_F(BitwigTest, ArchiveWrittenByOurWriter) {
  const std::string tree = work("tree");
  put_file(tree + "/notes.txt", "some notes");
  put_file(tree + "/plugin-states/Lead.vstpreset", preset(kSourceClassId));
  put_file(tree + "/plugin-states/deep/Pad.vstpreset", preset(kTargetClassId, "already new"));
  pack_tree(tree, work("ours.zip"));
  const std::string archive = read_file(work("ours.zip"));
  std::filesystem::remove_all(tree);
  std::filesystem::remove(work("ours.zip"));
  expect_converted(kProjectData + archive, kConvertedData, 2);
}

TEST_F(BitwigTest, SignatureInProjectDataIsKept) {
  const std::string data = "PK\x03\x04 looks like a header " + kProjectData + "PK\x03\x04";
  std::string converted = "PK\x03\x04 looks like a header " + kConvertedData + "PK\x03\x04";
  expect_converted(data + python_zip_bytes(kEntries), converted, 2);
}

TEST_F(BitwigTest, TrailingBytesUpToTheLongestCommentAreDropped) {
  expect_converted(kProjectData + python_zip_bytes(kEntries) + std::string(65535, 'x'),
                   kConvertedData, 2);
}

TEST_F(BitwigTest, OverlappingOccurrencesCountOnce) {
  // The hex form begins and ends with "5": the second would start on the
  // first one's last digit.
  const std::string data = "id " + kSource + kSource.substr(1) + "\n";
  expect_converted(data + python_zip_bytes(kEntries), "id " + kTarget + kSource.substr(1) + "\n", 1);
}

TEST_F(BitwigTest, OccurrenceInUncompressedArchiveBytes) {
  // Counted in an entry name and replaced there, the archive staying sound.
  auto entries = kEntries;
  entries[0].name = "notes-" + kSource + ".txt";
  const std::string input = work("Track.bwproject");
  put_file(input, kProjectData + python_zip_bytes(entries));
  // Python's zipfile stores the name in both headers.
  ASSERT_EQ(update_bitwig_file(input), 4u);
  auto copy = python_entries(work("Track_Quelmira2.bwproject"));
  EXPECT_EQ(copy.count("notes-" + kTarget + ".txt"), 1u);
}

TEST_F(BitwigTest, NoValidZip) {
  const std::string archive = python_zip_bytes(kEntries);
  // A stored entry holding the ID fails its CRC-32 once replaced.
  auto stored = kEntries;
  stored[0] = {"notes.txt", "state " + kSource, true};
  // The signature in the project data is tried too, in a new directory:
  // the failed entry left a file in the last one.
  expect_no_valid_zip("PK\x03\x04" + kProjectData + python_zip_bytes(stored));
  expect_no_valid_zip(kProjectData + archive + std::string(65536, 'x'));
  expect_no_valid_zip(kProjectData);
  expect_no_valid_zip(kProjectData + "PK\x03\x04" + archive.substr(0, archive.size() / 2));
}

TEST_F(BitwigTest, NoOccurrenceWritesNothing) {
  // Not even the presets in the archive make a copy, nor does a missing
  // archive make an error.
  for (const std::string& project : {"project " + python_zip_bytes(kEntries), std::string("project")}) {
    put_file(work("Track.bwproject"), project);
    EXPECT_EQ(update_bitwig_file(work("Track.bwproject")), 0u);
    EXPECT_FALSE(path_exists(work("Track_Quelmira2.bwproject")));
  }
}

TEST_F(BitwigTest, ExistingCopyIsNeverOpenedOrReplaced) {
  const std::string missing = work("Gone.bwproject");
  EXPECT_THROW(update_bitwig_file(missing), Error);
  put_file(work("Gone_Quelmira2.bwproject"), "older copy");
  EXPECT_EQ(update_bitwig_file(missing), 0u);

  put_file(work("Track.bwproject"), kProjectData + python_zip_bytes(kEntries));
  std::filesystem::create_directory(work("Track_Quelmira2.bwproject"));
  EXPECT_EQ(update_bitwig_file(work("Track.bwproject")), 0u);
}

TEST_F(BitwigTest, DispatchedByTheBatchDriver) {
  put_file(work("Track.bwproject"), kProjectData + python_zip_bytes(kEntries));
  put_file(work("Broken.bwproject"), kProjectData);
  BatchResult result = update_recursively({work_});
  EXPECT_EQ(result.replacements_list.size(), 1u);
  ASSERT_EQ(result.errors_list.size(), 1u);
  EXPECT_EQ(result.errors_list.begin()->second, "No valid ZIP found in data.");
}

}  // namespace
}  // namespace updateToQuelmira2
