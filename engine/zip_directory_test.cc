/*
 * Builds archives, by a fixture writer or with the zip tool, then prefixes, cuts or damages them,
 * and checks the tree a copy yields or the error it stops with. The first tests cover how offsets
 * are shifted when the archive doesn't begin at the source's first byte, the middle ones which odd
 * records are accepted or refused, and the last one compares directory_reads_from() with a plain
 * reading from each start.
 */
#include "zip_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.h"
#include "test_zip_copy_support.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {
namespace {

TEST(ZipDirectory, BytesBeforeAndAfterTheArchive) {
  TestDir dir;
  const Tree tree = sample_tree(true);
  const std::string prefix(100, '#');
#ifdef _WIN32
  const std::string archive = zip_archive(entries_of(tree, kMethodDeflate));
  overwrite_file(dir.path + "/whole.zip",
                 prefix + zip_archive(entries_of(tree, kMethodDeflate), prefix.size()));
#else
  put_tree(dir.path + "/src", tree);
  ASSERT_TRUE(succeeds("cd " + shell_quote(dir / "src") + " && zip -q -r ../out.zip ."));
  const std::string archive = read_file(dir.path + "/out.zip");
  overwrite_file(dir.path + "/whole.zip", prefix + archive);
  ASSERT_TRUE(succeeds("zip -q -A " + shell_quote(dir / "whole.zip")));
#endif
  // Offsets counting from the archive's own first byte.
  overwrite_file(dir.path + "/own.zip", prefix + archive);
  // The directory begins 100 bytes after its recorded offset, so shifted_position() moves each
  // local header forward by 100: one recorded at 0 is read at 100.
  expect_copies(dir.path + "/own.zip", tree);
  // Offsets counting from the file's first byte (as zip -A adjusts them).
  ASSERT_NE(read_file(dir.path + "/whole.zip"), prefix + archive);
  // Recorded and found positions agree here, so the shift is 0.
  expect_copies(dir.path + "/whole.zip", tree);
  // The same archive read from its own first byte: the shift is negative.
  const std::string whole = read_file(dir.path + "/whole.zip");
  // An entry recorded at 100 must come out at 0. The directory's recorded offset is 100 more than
  // its position, so the distance back equals that position exactly, the furthest
  // shifted_position() allows.
  EXPECT_EQ(copied_tree(std::string_view(whole).substr(prefix.size())), tree);
  // Trailing bytes count as the comment, up to the longest comment.
  overwrite_file(dir.path + "/trailing.zip", archive + std::string(65535, '\x07'));
  // The end record is now the very first thing in the tail that find_end_record() reads, reached
  // by the last step of its backward search. One byte more pushes its signature out of the tail.
  expect_copies(dir.path + "/trailing.zip", tree);
  EXPECT_NE(copy_error(archive + std::string(65536, '\x07')).find("not a ZIP archive"),
            std::string::npos);
}

TEST(ZipDirectory, SourceStartingInsideTheArchiveFailsBeforeReadingData) {
  const std::string archive =
      zip_archive({{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}});
  for (size_t start = 1; start < archive.size(); ++start) {
    // Only starts that look like the beginning of an archive are of interest, those at the local
    // headers of the later entries.
    if (archive.compare(start, 4, "PK\x03\x04") != 0) continue;
    // Cutting off `start` bytes moves the directory down by as much, so one.txt, recorded at 0,
    // would lie `start` bytes before the source. Its record comes first, so the error names it
    // rather than an entry that is still whole.
    EXPECT_NE(copy_error(std::string_view(archive).substr(start))
                  .find("one.txt: local header lies outside"),
              std::string::npos);
  }
}

#ifndef _WIN32
// Whether Python's zipfile reads every entry of the archive at `path`,
// CRC-checked.
bool python_reads(const std::string& path) {
  // ZipFile.read() raises on a wrong CRC-32, which ends the interpreter with a failure status. The
  // path goes in as an argument, so it needs quoting for the shell but not for Python.
  return succeeds(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "[z.read(i) for i in z.infolist()]' " +
      shell_quote(path));
}
#endif

// The marked folders have no separator at the end of their names. Were one taken for an empty
// file, the entry below it could not be written, so a successful copy shows that names_folder()
// recognized it. The VFAT case sets another attribute bit as well, since the directory bit has to
// be tested by itself. In the last case the two sizes differ by exactly 4 GiB, whose low 32 bits
// are 0, so for_each_entry() takes the compressed size instead.
TEST(ZipDirectory, ArchivesOtherReadersRead) {
  struct Case {
    const char* what;
    std::vector<ZipFixtureEntry> entries;
    Tree written;
  } cases[] = {
      {"a folder marked only by its MS-DOS attribute",
       {{"abc", "x"}, {"def", "", kMethodStored, {}, kDosDirectoryAttribute}, {"def/foo", "foo"}},
       {{"abc", "x"}, {"def/foo", "foo"}}},
      {"the same from NTFS and VFAT hosts",
       {{"n", "", kMethodStored, {}, kDosDirectoryAttribute, 11},
        {"n/a", "a"},
        {"v", "", kMethodStored, {}, kDosDirectoryAttribute | 0x20, 14},
        {"v/b", "b"}},
       {{"n/a", "a"}, {"v/b", "b"}}},
      {"a file marked by the MS-DOS folder attribute, but holding data",
       {{"Song/mixer.xml", std::string(330, 'm'), kMethodDeflate, {}, kDosDirectoryAttribute}},
       {{"Song/mixer.xml", std::string(330, 'm')}}},
      {"a stored entry whose recorded size is 4 GiB more than its data",
       {{"big", kStored, kMethodStored, RecordedContent{kStoredCrc, kStored.size() + k4GiB}}},
       {{"big", kStored}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string archive = zip_archive(c.entries);
    EXPECT_EQ(copied_tree(archive), c.written);
#ifndef _WIN32
    put_file(dir / "case.zip", archive);
    EXPECT_TRUE(python_reads(dir / "case.zip"));
#endif
  }
}

// The allowance for a size 4 GiB too large replaces the size only, so the CRC-32 still decides. A
// difference of 1, from cut data or a raised size, has nonzero low 32 bits: the recorded size
// stands and the reader comes up one byte short.
TEST(ZipDirectory, WrongSizesAndFoldersThatAreFilesStayRefused) {
  struct Case {
    const char* what;
    ZipFixtureEntry entry;
    const char* message;
  } cases[] = {
      {"4 GiB more, but another CRC-32",
       {"big", kStored, kMethodStored, RecordedContent{kStoredCrc ^ 1, kStored.size() + k4GiB}},
       "big: CRC-32 mismatch"},
      {"truncated data",
       {"cut", kStored.substr(1), kMethodStored, RecordedContent{kStoredCrc, kStored.size()}},
       "cut: data shorter than recorded"},
      {"a byte more",
       {"more", kStored, kMethodStored, RecordedContent{kStoredCrc, kStored.size() + 1}},
       "more: data shorter than recorded"},
      // The attribute means a folder only where hosts write MS-DOS's.
      {"the directory attribute from a Unix host",
       {"def", "", kMethodStored, {}, kDosDirectoryAttribute, 3},
       "entry def/foo would be written inside the file def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second entry matters to the last case alone: def from host 3 is an empty file, so
    // nothing can be written below it.
    const std::string error = copy_error(zip_archive({c.entry, {"def/foo", "foo"}}));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(ZipDirectory, Cp437AndUtf8Names) {
  std::string archive = zip_archive({{"\x81\xE1\xB0.txt", "cp437"}});
  // Without flag bit 11 the three bytes are read as code page 437: 0x81 is U+00FC, 0xE1 is U+00DF
  // and 0xB0 is U+2591.
  EXPECT_EQ(copied_tree(archive), (Tree{{"\xC3\xBC\xC3\x9F\xE2\x96\x91.txt", "cp437"}}));
  // With flag bit 11 the name must be valid UTF-8.
  archive[archive.find("PK\x01\x02") + 9] = 0x08;
  EXPECT_NE(copy_error(archive).find("not valid UTF-8"), std::string::npos);
}

TEST(ZipDirectory, DamagedArchivesAreErrors) {
  const std::string sound = zip_archive({{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}});
  const size_t central = sound.find("PK\x01\x02");
  const size_t end = sound.find("PK\x05\x06");
  // Offsets are those of the record fields: 8 flags, 10 method, 24 size and 42 local header in a
  // central record, 12 directory size and 16 directory offset in the end record. The first match
  // for "a.txt" is in its local header, so the last case leaves the directory's name as it was.
  const ByteDamage cases[] = {
      {"flipped data byte", sound.find("alpha"), 'A', "a.txt: CRC-32 mismatch"},
      {"encrypted entry", central + 8, 1, "a.txt: encrypted"},
      {"unknown method", central + 10, 99, "a.txt: unsupported compression method 99"},
      {"local header offset lies", central + 42, 3, "a.txt: bad local header"},
      {"size lies", central + 24, 9, "a.txt: data"},
      {"directory size lies", end + 12, 1, "central directory"},
      {"directory offset lies", end + 16, 7, "local header"},
      {"local name differs", sound.find("a.txt"), 'x', "another entry"},
  };
  for (const ByteDamage& damage : cases) expect_refused(sound, damage);
  // Every truncation fails cleanly.
  for (size_t size = 0; size < sound.size(); ++size) {
    // The end record closes the archive, so even a cut of one byte leaves no complete one to find.
    EXPECT_NE(copy_error(std::string_view(sound).substr(0, size)), "") << size;
  }
}

TEST(ZipDirectory, OverlappingEntriesAreRefused) {
  const std::string sound = zip_archive({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  const size_t central = sound.find("PK\x01\x02");
  const size_t record_size = sound.find("PK\x01\x02", central + 1) - central;
  // One entry listed 40 times: its bytes would be decoded 40 times.
  std::string repeated = sound.substr(0, central);
  // The copies begin where the directory began, so the offset in the end record stays right and
  // only its counts and size need changing.
  for (int i = 0; i < 40; ++i) repeated += sound.substr(central, record_size);
  std::string end = sound.substr(sound.find("PK\x05\x06"));
  end[8] = end[10] = 40;  // entries
  // The size is written low byte first: for a record of 51 bytes, 40 of them take 2040, or 0x07F8,
  // stored as F8 07.
  end[12] = static_cast<char>(40 * record_size);
  end[13] = static_cast<char>(40 * record_size >> 8);
  repeated += end;
  // The first entry's data said to reach into the second's local header.
  std::string reaching = sound;
  // "alpha" takes 5 bytes, so a compressed size of 6 ends its span one byte into the record of
  // b.txt. The local header is changed to match, though the overlap check goes by the directory's
  // figure.
  reaching[central + 20] = 6;
  reaching[sound.find("PK\x03\x04") + 18] = 6;
  for (const std::string& archive : {repeated, reaching})
    EXPECT_EQ(copy_error(archive), "archive entries overlap");
}

TEST(ZipDirectory, DirectoryReachAgreesWithReadingFromEachStart) {
  // Every start, checked against reading the directory from there; the
  // empty archives put a signature among the last records.
  const std::string entries = zip_archive({{"one.txt", "first"}, {"two.txt", "second"}});
  const std::string zip64 =
      zip_archive({{"one.txt", "first"}, {"two.txt", "second"}}, 0, /*zip64=*/true);
  // An empty Zip64 archive whose end record names the directory too, with a
  // signature in the locator's disk field: a start there no longer sees the
  // locator and reads the end record's directory.
  std::string locator_start = zip_archive({}, 0, /*zip64=*/true);
  locator_start.replace(locator_start.size() - kEndSize - kZip64LocatorSize + 4, 4, "PK\x03\x04");
  // Clears the end record's directory size and offset, so that without the locator it describes an
  // empty directory just in front of itself, which reads without error.
  locator_start.replace(locator_start.size() - kEndSize + 12, 8, std::string(8, '\0'));
  for (const std::string& data :
       {"PK\x03\x04 project " + entries, "PK\x03\x04 project " + zip64,
        "project " + entries + std::string(100, 'c'), "PK\x03\x04" + zip_archive({}),
        "PK\x03\x04" + zip_archive({}, 0, /*zip64=*/true), locator_start,
        entries.substr(0, entries.size() - 30)}) {
    const DirectoryReach reach = directory_reach(data);
    // No start is below 0, so this reach sends each call down the path that reads the directory,
    // giving the answer to compare with.
    const DirectoryReach every_start_read{0, std::nullopt};
    // The start equal to the size is included: it leaves no bytes, and both ways must say no.
    for (size_t start = 0; start <= data.size(); ++start)
      EXPECT_EQ(directory_reads_from(reach, data, start),
                directory_reads_from(every_start_read, data, start))
          << start << " of " << data.size();
  }
}

}  // namespace
}  // namespace updateToQuelmira2
