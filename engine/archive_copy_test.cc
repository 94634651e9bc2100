#include "archive_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "files.h"
#include "test_support.h"
#include "zip_archive_entries.h"
#include "test_zip_copy_support.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {
namespace {

// Names are kept as the project gives them, made safe only as paths.
TEST(ArchiveCopy, SafeEntryNames) {
  struct Case {
    std::string name;
    std::string copied;  // "" when the entry is refused
  } cases[] = {
      {"../../notes.txt", "notes.txt"},
      {"/Presets/a.vstpreset", "Presets/a.vstpreset"},
      {"C:\\Presets\\a.vstpreset", "Presets/a.vstpreset"},
      {"c:Presets/a.vstpreset", "Presets/a.vstpreset"},
      {"\\\\server\\share\\Presets\\a.vstpreset", "Presets/a.vstpreset"},
      {"//server/share/../a.vstpreset", "a.vstpreset"},
      {"a/./b//c.txt", "a/b/c.txt"},
      {"Media/Vocal (best?).wav", "Media/Vocal (best?).wav"},
      {"ab:<y>|\"?*.txt", "ab:<y>|\"?*.txt"},
      {"dir. . /name.txt. ", "dir. . /name.txt. "},
      {"Media/Loop.", "Media/Loop."},
      {"... /.. /f", "... /.. /f"},
      {std::string("safe.txt\0/../../evil", 20), "safe.txt"},
      {"..", ""},
      {"../..\\.", ""},
      {std::string("\0abc", 4), ""},
      {"C:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(copied_tree(zip_archive({{c.name, "data"}})), (Tree{{c.copied, "data"}}));
      EXPECT_NE(c.copied, "");
    } catch (const Error& e) {
      EXPECT_EQ(c.copied, "");
      EXPECT_NE(std::string(e.what()).find("leaves no file name"), std::string::npos) << e.what();
    }
  }
}

TEST(ArchiveCopy, FoldersDuplicatesAndFilesInsideFiles) {
  // A backslash ends a folder's name as a slash does; folders give nothing.
  EXPECT_EQ(copied_tree(zip_archive({{"Empty/", ""},
                                     {"../", ""},
                                     {"f", "old"},
                                     {"f", "new"},
                                     {"Presets\\", ""},
                                     {"Presets\\a.vstpreset", "a"},
                                     {"Deep\\Empty\\", ""},
                                     {"a/", ""},
                                     {"a", "file a"}})),
            (Tree{{"f", "new"}, {"Presets/a.vstpreset", "a"}, {"a", "file a"}}));
  EXPECT_EQ(copy_error(zip_archive({{"Song/song.xml", "x"}, {"Song/song.xml/x", "y"}})),
            "entry Song/song.xml/x would be written inside the file Song/song.xml");
  EXPECT_EQ(copy_error(zip_archive({{"a/b/c", "y"}, {"a", "x"}})),
            "entry a/b/c would be written inside the file a");
}

// Entries of different names that would write one path: the copy could
// hold only one of them, so nothing is copied. A later entry of the same
// name, or of a name that decodes to the same text, replaces an earlier one.
TEST(ArchiveCopy, NamesThatMeetOnceMadeSafeAreRefused) {
  struct Case {
    const char* what;
    std::vector<ZipFixtureEntry> entries;
    std::string error;  // "" when it copies
    Tree copied = {};
  } cases[] = {
      {"a path step",
       {{"dup.txt", "1"}, {"../dup.txt", "2"}},
       "entries dup.txt and ../dup.txt would both be written as dup.txt"},
      {"a backslash",
       {{"Song\\a.xml", "1"}, {"./Song/a.xml", "2"}},
       "entries Song\\a.xml and ./Song/a.xml would both be written as Song/a.xml"},
      {"a NUL",
       {{std::string("take\0one.wav", 12), "1"}, {std::string("take\0two.wav", 12), "2"}},
       "entries take\\0one.wav and take\\0two.wav would both be written as take"},
      {"characters Windows forbids are names of their own",
       {{"Media/take:1.wav", "1"}, {"Media/take_1.wav", "2"}},
       "",
       {{"Media/take:1.wav", "1"}, {"Media/take_1.wav", "2"}}},
      {"letter case",
       {{"Song/A.xml", "1"}, {"Song/a.xml", "2"}},
       "",
       {{"Song/A.xml", "1"}, {"Song/a.xml", "2"}}},
      {"one name twice",
       {{"Song/a.xml", "1"}, {"Media/", ""}, {"Song/a.xml", "2"}},
       "",
       {{"Song/a.xml", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(copy_error(zip_archive(c.entries)), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(copied_tree(zip_archive(c.entries)), c.copied);
    }
  }
  // CP437 "caf\x82.wav" and UTF-8 "caf\xC3\xA9.wav" are one name.
  EXPECT_EQ(copied_tree(zip_archive({{"caf\x82.wav", "cp437"}, {"caf\xC3\xA9.wav", "utf-8"}})),
            (Tree{{"caf\xC3\xA9.wav", "utf-8"}}));
}

TEST(ArchiveCopy, TheCopyListsItsFilesWithTheProjectsContent) {
  const std::string archive = zip_archive({{"Media/", ""},
                                           {"notes.txt", "old"},
                                           {"/Media/take:1.wav", "take", kMethodDeflate},
                                           {"b/x", "x"},
                                           {"notes.txt", "new", kMethodBzip2},
                                           {"top", "t"}});
  const ArchiveSource source = source_in_memory(archive);
  const CopyPlan plan = plan_copy(source);
  TestDir dir;
  std::error_code ec;
  FilePtr out(open_file(dir / "copy.zip", "wb", &ec));
  RunPools pools;
  const CopiedArchive copied =
      copy_archive(source, plan, out.get(), "copy", {}, {}, kNoMemoryLimit, pools);
  std::fclose(out.release());
  // A folder's own files first, each in the order the directory names it.
  ASSERT_EQ(copied.files.size(), 4u);
  EXPECT_EQ(copied.files[0].name, "notes.txt");
  EXPECT_EQ(copied.files[0].crc, libdeflate_crc32(0, "new", 3));
  EXPECT_EQ(copied.files[1].name, "top");
  EXPECT_EQ(copied.files[2].name, "Media/take:1.wav");
  EXPECT_EQ(copied.files[2].entry_name, "/Media/take:1.wav");
  EXPECT_EQ(copied.files[2].size, 4u);
  EXPECT_EQ(copied.files[2].crc, libdeflate_crc32(0, "take", 4));
  EXPECT_EQ(copied.files[3].name, "b/x");
  std::vector<std::string> names;
  for (const PackedEntry& e : read_archive_entries(pools.threads, opened(dir / "copy.zip").get()))
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "top", "Media/take:1.wav", "b/x"}));
}

TEST(ArchiveCopy, OnlyTheLastEntryOfAFileIsDecoded) {
  // Deflate data that cannot be decoded, said to hold 1 GiB: an earlier
  // entry of the same file is checked but not decoded.
  const ZipFixtureEntry undecodable{"f", std::string(64, '\xFF'), kMethodDeflate,
                                    RecordedContent{0, uint64_t{1} << 30}};
  std::vector<ZipFixtureEntry> entries(8, undecodable);
  entries.push_back({"f", "last"});
  EXPECT_EQ(copied_tree(zip_archive(entries)), (Tree{{"f", "last"}}));

  // What needs no decoding is still checked.
  const std::string sound = zip_archive({{"f", "first"}, {"f", "last"}});
  const size_t central = sound.find("PK\x01\x02");
  const ByteDamage cases[] = {
      {"stored data that fails its CRC-32", sound.find("first"), 'F', "f: CRC-32 mismatch"},
      {"encrypted", central + 8, 1, "f: encrypted"},
      {"unknown method", central + 10, 99, "f: unsupported compression method 99"},
      {"local header names another entry", kLocalHeaderSize, 'g', "f: local header names another"},
  };
  for (const ByteDamage& damage : cases) expect_refused(sound, damage);
}

}  // namespace
}  // namespace updateToQuelmira2
