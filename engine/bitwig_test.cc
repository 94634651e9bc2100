#include "update_to_quelmira2.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cerrno>
#include <functional>

#include "test_converter_support.h"
#include "deflate_join.h"
#include "error.h"
#include "platform.h"
#include "zip_format.h"
#include "zip_directory.h"
#include "zip_entry_reader.h"
#include "zip_write.h"

namespace updateToQuelmira2 {
namespace {

// An archive of these files as ZipWriter writes it.
std::string written_by_our_writer(const std::vector<std::pair<std::string, std::string>>& files) {
  std::FILE* out = std::tmpfile();
  ZipWriter writer(out, "archive", 0);
  IdleCompressors idle;
  for (const auto& [name, data] : files) {
    writer.begin_entry(utf8_name(name), data.size());
    writer.add_piece(data, deflate_piece(idle, data, 6, true));
  }
  writer.finish();
  std::string bytes(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  return bytes;
}

const std::string kSource = hex_form(kSourceClassId);
const std::string kTarget = hex_form(kTargetClassId);
const std::string kProjectData = "BtWg project: plugin " + kSource + " state " + kSource + " end\n";
const std::string kConvertedData =
    "BtWg project: plugin " + kTarget + " state " + kTarget + " end\n";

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
    EXPECT_TRUE(zip_intact(tail_path)) << "offsets must count from the new archive's start";

    auto entries = read_entries(work("Track_Quelmira2.bwproject"));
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

  void expect_no_valid_zip_because(const std::string& project, const std::string& cause) {
    put_file(work("Track.bwproject"), project);
    try {
      update_bitwig_file(work("Track.bwproject"));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "No valid ZIP found in data. Cause: " + cause);
    }
    EXPECT_FALSE(path_exists(work("Track_Quelmira2.bwproject")));
  }
};

// The bytes of a file that `make` writes at `path`, removed afterwards.
std::string bytes_written(const std::string& path, const std::function<void()>& make) {
  make();
  const std::string bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

TEST_F(BitwigTest, ConvertsWhereverTheArchiveBegins) {
  const std::string archive = zip_bytes(kEntries);
  const std::string appended = work("input.bin");
  const std::string tree = work("tree");
  struct Case {
    const char* what;
    std::function<std::string()> project;
    std::string data_before_archive;
    size_t count;
  } cases[] = {
      {"offsets from the archive's own start", [&] { return kProjectData + archive; },
       kConvertedData, 2},
      {"offsets from the file's start, as zip -A and Python's append mode write them",
       [&] {
         return bytes_written(appended, [&] {
           put_file(appended, kProjectData);
           write_zip(appended, kEntries, /*append=*/true);
         });
       },
       kConvertedData, 2},
#ifndef _WIN32  // Info-ZIP's own adjustment; Windows has no zip, and the case above has the layout
      {"adjusted by zip -A",
       [&] {
         return bytes_written(appended, [&] {
           put_file(appended, kProjectData + archive);
           ASSERT_TRUE(succeeds("zip -qA " + shell_quote(appended)));
         });
       },
       kConvertedData, 2},
#endif
      {"written by our writer",
       [&] {
         return kProjectData +
                written_by_our_writer(
                    {{"notes.txt", "some notes"},
                     {"plugin-states/Lead.vstpreset", preset(kSourceClassId)},
                     {"plugin-states/deep/Pad.vstpreset", preset(kTargetClassId, "already new")}});
       },
       kConvertedData, 2},
      {"the signature in the project data, which is kept",
       [&] { return "PK\x03\x04 looks like a header " + kProjectData + "PK\x03\x04" + archive; },
       "PK\x03\x04 looks like a header " + kConvertedData + "PK\x03\x04", 2},
      {"trailing bytes up to the longest comment, which are dropped",
       [&] { return kProjectData + archive + std::string(65535, 'x'); }, kConvertedData, 2},
      // The hex form begins and ends with "5": the second would start on the
      // first one's last digit.
      {"overlapping occurrences, counted once",
       [&] { return "id " + kSource + kSource.substr(1) + "\n" + archive; },
       "id " + kTarget + kSource.substr(1) + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_converted(c.project(), c.data_before_archive, c.count);
    std::filesystem::remove(work("Track.bwproject"));
    std::filesystem::remove(work("Track_Quelmira2.bwproject"));
  }
}

TEST_F(BitwigTest, OccurrenceInUncompressedArchiveBytes) {
  // Counted in an entry name and replaced there, the archive staying sound.
  auto entries = kEntries;
  entries[0].name = "notes-" + kSource + ".txt";
  const std::string input = work("Track.bwproject");
  put_file(input, kProjectData + zip_bytes(entries));
  // The name stands in both headers.
  ASSERT_EQ(update_bitwig_file(input), 4u);
  auto copy = read_entries(work("Track_Quelmira2.bwproject"));
  EXPECT_EQ(copy.count("notes-" + kTarget + ".txt"), 1u);
}

TEST_F(BitwigTest, NoValidZip) {
  const std::string archive = zip_bytes(kEntries);
  expect_no_valid_zip(kProjectData + archive + std::string(65536, 'x'));
  expect_no_valid_zip(kProjectData);
  expect_no_valid_zip(kProjectData + "PK\x03\x04" + archive.substr(0, archive.size() / 2));
  // The signature in the project data is tried too.
  expect_no_valid_zip("PK\x03\x04" + kProjectData + archive.substr(0, archive.size() - 1));
}

TEST_F(BitwigTest, IdStandingLiterallyInEntryData) {
  // Each entry holds the ID where it stands in the archive's bytes: it is
  // counted, and the entry is checked as it was and written as replaced.
  struct Case {
    const char* what;
    Entry entry;
    std::string written;
  } cases[] = {
      {"stored preset",
       {"plugin-states/Lead.vstpreset", preset(kSourceClassId), true},
       preset(kTargetClassId)},
      {"deflated preset with incompressible state",
       {"plugin-states/Lead.vstpreset", preset(kSourceClassId, incompressible(4000))},
       preset(kTargetClassId, incompressible(4000))},
      {"stored text", {"notes.txt", "id " + kSource + "\n", true}, "id " + kTarget + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = work("Track.bwproject");
    put_file(input, kProjectData + zip_bytes({{"a.txt", "alpha"}, c.entry}));
    ASSERT_EQ(update_bitwig_file(input), 3u);
    auto copy = read_entries(work("Track_Quelmira2.bwproject"));
    EXPECT_EQ(copy[c.entry.name].content, c.written);
    EXPECT_EQ(copy["a.txt"].content, "alpha");
    std::filesystem::remove(work("Track_Quelmira2.bwproject"));
  }
}

TEST_F(BitwigTest, NoValidZipSaysWhyAnEntryFailed) {
  // Each damage applied to the stored entry "notes.txt", which holds the ID.
  const std::string notes = "state " + kSource + " end";
  const std::string sound = zip_bytes({{"notes.txt", notes, true}});
  const size_t central = sound.find("PK\x01\x02");
  struct Case {
    const char* what;
    size_t offset;
    char value;
    std::string cause;
  } cases[] = {
      {"a byte beside the ID", sound.find(" end"), 'E', "ZIP entry notes.txt: CRC-32 mismatch"},
      {"encrypted", central + 8, 1, "ZIP entry notes.txt: encrypted entries are not supported"},
      {"unknown method", central + 10, 99,
       "ZIP entry notes.txt: unsupported compression method 99"},
      {"deflate that is not", central + 10, 8,
       "ZIP entry notes.txt: deflate data cannot be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = sound;
    damaged[c.offset] = c.value;
    expect_no_valid_zip_because(kProjectData + damaged, c.cause);
  }
  // Two entries that one file of the copy would have to hold, also once the
  // ID is replaced in the names.
  expect_no_valid_zip_because(
      kProjectData + zip_bytes({{"Media/take.wav", "1"}, {"Media/../take.wav", "2"}}),
      "entries Media/take.wav and Media/../take.wav would both be written as Media/take.wav");
  const std::string target = hex_form(kTargetClassId);
  expect_no_valid_zip_because(kProjectData + zip_bytes({{"state/p_" + kSource + ".bin", "1"},
                                                        {"state/p_" + target + ".bin", "2"}}),
                              "entries state/p_" + kSource + ".bin and state/p_" + target +
                                  ".bin would both be written as state/p_" + target + ".bin");
}

TEST_F(BitwigTest, EntryDeclaringMoreThanItHoldsIsNoValidZip) {
  expect_no_valid_zip_because(
      kProjectData + zip_archive({{"big.bin", raw_deflate("b"), kMethodDeflate,
                                   RecordedContent{0, uint64_t{1} << 60}}}),
      "ZIP entry big.bin: data shorter than recorded");
}

std::string le32(size_t value) {
  std::string bytes;
  append_le32(bytes, static_cast<uint32_t>(value));
  return bytes;
}

// An archive of `count` copies of the one entry of `single` (no comment),
// their central directory records in reverse order when `reversed`.
std::string repeated_entry(const std::string& single, size_t count, bool reversed) {
  const char* end = single.data() + single.size() - kEndSize;
  const size_t dir_size = read_le32(end + 12), dir_offset = read_le32(end + 16);
  const std::string local = single.substr(0, dir_offset);
  std::string locals, central;
  for (size_t i = 0; i < count; ++i) {
    locals += local;
    const size_t entry = reversed ? count - 1 - i : i;
    central += single.substr(dir_offset, 42) + le32(entry * local.size()) +
               single.substr(dir_offset + 46, dir_size - 46);
  }
  std::string counts;
  append_le16(counts, static_cast<uint16_t>(count));
  return locals + central + single.substr(dir_offset + dir_size, 8) + counts + counts +
         le32(central.size()) + le32(locals.size()) + single.substr(single.size() - 2);
}

TEST_F(BitwigTest, DirectoryIsReadOnceWhateverItsOrder) {
  // Every entry's local header is a candidate; with the directory in reverse
  // order each one would read far into it before meeting a header in front of
  // it. The directory is read once, and each candidate judged from that
  // reading: only the first entry's header gets past it, so only that one is
  // extracted.
  const std::string single = zip_bytes({{"d/", ""}});
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    const std::string project = kProjectData + repeated_entry(single, 5000, reversed);
    const DirectoryReach reach = directory_reach(project);
    std::vector<size_t> passing;
    for (size_t p = project.find("PK\x03\x04"); p != std::string::npos;
         p = project.find("PK\x03\x04", p + 4))
      if (directory_reads_from(reach, project, p)) passing.push_back(p);
    EXPECT_EQ(passing, std::vector<size_t>{kProjectData.size()});

    put_file(work("Track.bwproject"), project);
    EXPECT_EQ(update_bitwig_file(work("Track.bwproject")), 2u);
    std::filesystem::remove(work("Track_Quelmira2.bwproject"));
  }
}

TEST_F(BitwigTest, DirectoryIsReadWhereTheEntriesAreExtracted) {
  // The ID stands in the central record from its name length on, so that its
  // digits are the record's field values and the first 14 bytes of the name.
  // Its digits differ from the 16th on: only the local header offset and the
  // name change. The local header names the entry as replaced, and only the
  // replaced offset leads to it: the archive reads once replaced, as
  // extraction reads it.
  constexpr size_t kIdAt = 28;  // the name length's place in a central record
  const size_t in_name = kCentralHeaderSize - kIdAt;
  const uint16_t name_size = read_le16(kSource.data());
  const uint16_t extra_size = read_le16(kSource.data() + 2);
  const uint16_t comment_size = read_le16(kSource.data() + 4);
  const uint32_t replaced_offset = read_le32(kTarget.data() + 42 - kIdAt);
  ASSERT_NE(read_le32(kSource.data() + 42 - kIdAt), replaced_offset);
  // Empty components are dropped: the file lands at "<digits>/x".
  const std::string name =
      kTarget.substr(in_name) + std::string(name_size - (kSource.size() - in_name) - 1, '/') + "x";
  const std::string single = zip_archive({{name, "content"}});
  const size_t dir_offset = read_le32(single.data() + single.size() - kEndSize + 16);
  const std::string locals = single.substr(0, dir_offset);
  const std::string central = single.substr(dir_offset, kIdAt) + kSource +
                              name.substr(kSource.size() - in_name) +
                              std::string(extra_size, '\0') + std::string(comment_size, 'c');
  const std::string project = kProjectData + locals + central +
                              end_records(1, central.size(), replaced_offset + dir_offset, false);
  ASSERT_FALSE(directory_reach(project).highest_start) << "it must not read as it was";

  put_file(work("Track.bwproject"), project);
  ASSERT_EQ(update_bitwig_file(work("Track.bwproject")), 3u);
  auto copy = read_entries(work("Track_Quelmira2.bwproject"));
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[kTarget.substr(in_name) + "/x"].content, "content");
}

TEST_F(BitwigTest, NoOccurrenceWritesNothing) {
  // Not even the presets in the archive make a copy, nor does a missing
  // archive make an error.
  for (const std::string& project : {"project " + zip_bytes(kEntries), std::string("project")}) {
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

  put_file(work("Track.bwproject"), kProjectData + zip_bytes(kEntries));
  std::filesystem::create_directory(work("Track_Quelmira2.bwproject"));
  EXPECT_EQ(update_bitwig_file(work("Track.bwproject")), 0u);
}

TEST_F(BitwigTest, DispatchedByTheBatchDriver) {
  put_file(work("Track.bwproject"), kProjectData + zip_bytes(kEntries));
  put_file(work("Broken.bwproject"), kProjectData);
  BatchResult result = update_recursively({work_});
  EXPECT_EQ(result.replacements_list.size(), 1u);
  ASSERT_EQ(result.errors_list.size(), 1u);
  EXPECT_EQ(result.errors_list.begin()->second, "No valid ZIP found in data.");
}

}  // namespace
}  // namespace updateToQuelmira2
