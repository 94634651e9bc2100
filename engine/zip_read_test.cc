#include "zip_read.h"

#include "archive_copy.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "error.h"
#include "files.h"
#include "memory_needed.h"
#include "platform.h"
#include "test_support.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {
namespace {

using Tree = std::map<std::string, std::string>;

Tree sample_tree(bool ascii_only) {
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) >> (i % 5));
  Tree tree = {{"a.txt", "hello\n"}, {"empty.txt", ""}, {"sub/deep/b.bin", binary}};
  if (!ascii_only)
    tree
        ["sub/\xC3\xBCn\xC3\xAF c\xC3\xB6"
         "de.txt"] = std::string(5000, 'x');
  return tree;
}

#ifndef _WIN32  // trees packed by other tools
void put_tree(const std::string& root, const Tree& tree) {
  for (const auto& [relative, data] : tree) put_file(root + "/" + relative, data);
}
#endif

// What the archive at `bytes` holds, read with the reader.
Tree read_zip_tree(const std::string& bytes) {
  const ArchiveSource source = source_in_memory(bytes);
  Tree tree;
  for (const ZipEntry& entry : read_zip_directory(source))
    tree[entry.name] = read_entry(source, entry, kNoMemoryLimit);
  return tree;
}

// Copies the archive as the converters do, and returns what the copy holds,
// which other readers must read too (unzip and Python here; on Windows the
// copy is handed to them for later).
Tree copied_tree(const ArchiveSource& source, const EntryCheck& check = {},
                 uint64_t memory_cap = kNoMemoryLimit) {
  const CopyPlan plan = plan_copy(source, check);
  TestDir dir;
  const std::string path = dir / "copy.zip";
  std::error_code ec;
  FilePtr out(open_file(path, "wb", &ec));
  RunPools pools;
  copy_archive(source, plan, out.get(), path, {}, check, memory_cap, pools);
  std::fclose(out.release());
  EXPECT_TRUE(zip_intact(path));
#ifndef _WIN32
  EXPECT_TRUE(succeeds("unzip -tqq " + shell_quote(path) + " >/dev/null"));
  EXPECT_TRUE(
      succeeds("/usr/bin/python3 -c 'import sys, zipfile\n"
               "assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " +
               shell_quote(path)));
#endif
  return read_zip_tree(read_file(path));
}

Tree copied_tree(std::string_view bytes) { return copied_tree(source_in_memory(bytes)); }

void expect_copies(const std::string& archive_path, const Tree& expected) {
  uint64_t size = 0;
  const FilePtr file = open_regular_file(archive_path, "cannot read file", &size);
  EXPECT_EQ(copied_tree(ArchiveSource{{}, file.get(), size}), expected);
  const std::string bytes = read_file(archive_path);
  EXPECT_EQ(copied_tree(std::string_view(bytes)), expected);
}

// Copies from memory; returns the error message, or "" on success.
std::string copy_error(std::string_view bytes) {
  try {
    copied_tree(bytes);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

// One byte of an archive set to `value`, and what extracting it must then say.
struct ByteDamage {
  const char* what;
  size_t offset;
  char value;
  const char* message;
};

// Copies `archive` with the damage done and expects the damage's message.
void expect_refused(std::string archive, const ByteDamage& damage) {
  SCOPED_TRACE(damage.what);
  archive[damage.offset] = damage.value;
  const std::string error = copy_error(archive);
  EXPECT_NE(error.find(damage.message), std::string::npos) << error;
}

std::vector<ZipFixtureEntry> entries_of(const Tree& tree, uint16_t method) {
  std::vector<ZipFixtureEntry> entries;
  for (const auto& [name, data] : tree) entries.push_back({name, data, method});
  return entries;
}

TEST(ZipRead, EveryMethodFromTheCodecLibraries) {
  for (uint16_t method : {kMethodStored, kMethodDeflate, kMethodBzip2, kMethodLzma}) {
    SCOPED_TRACE(method);
    TestDir dir;
    const Tree tree = sample_tree(false);
    put_file(dir / "out.zip", zip_archive(entries_of(tree, method)));
    expect_copies(dir / "out.zip", tree);
  }
}

#ifndef _WIN32  // Windows has none of these tools; the test above has their methods
constexpr const char* kPython =
    "python3 -c 'import sys, zipfile, os\n"
    "z = zipfile.ZipFile(\"../out.zip\", \"w\", getattr(zipfile, sys.argv[1]))\n"
    "z.comment = b\"made by Python\"\n"
    "[z.write(os.path.join(d, f)) for d, _, fs in os.walk(\".\") for f in fs]' ";

TEST(ZipRead, ArchivesOfOtherTools) {
  struct Case {
    std::string command;  // run in the tree's folder, writes ../out.zip
    bool ascii_only;      // Info-ZIP's zip stores UTF-8 names without flag bit 11
  } cases[] = {
      {"zip -q -r ../out.zip .", true},
      {"zip -q -0 -r ../out.zip .", true},
      {"7z a -tzip -bd -bso0 ../out.zip .", false},
      {"7z a -tzip -mm=BZip2 -bd -bso0 ../out.zip .", false},
      {"7z a -tzip -mm=LZMA -bd -bso0 ../out.zip .", false},
      {std::string(kPython) + "ZIP_DEFLATED", false},
      {std::string(kPython) + "ZIP_BZIP2", false},
      {std::string(kPython) + "ZIP_LZMA", false},
      {std::string(kPython) + "ZIP_STORED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TestDir dir;
    const Tree tree = sample_tree(c.ascii_only);
    put_tree(dir.path + "/src", tree);
    ASSERT_TRUE(succeeds("cd " + shell_quote(dir / "src") + " && " + c.command));
    expect_copies(dir.path + "/out.zip", tree);
  }
}
#endif

TEST(ZipRead, BytesBeforeAndAfterTheArchive) {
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
  expect_copies(dir.path + "/own.zip", tree);
  // Offsets counting from the file's first byte (as zip -A adjusts them).
  ASSERT_NE(read_file(dir.path + "/whole.zip"), prefix + archive);
  expect_copies(dir.path + "/whole.zip", tree);
  // The same archive read from its own first byte: the shift is negative.
  const std::string whole = read_file(dir.path + "/whole.zip");
  EXPECT_EQ(copied_tree(std::string_view(whole).substr(prefix.size())), tree);
  // Trailing bytes count as the comment, up to the longest comment.
  overwrite_file(dir.path + "/trailing.zip", archive + std::string(65535, '\x07'));
  expect_copies(dir.path + "/trailing.zip", tree);
  EXPECT_NE(copy_error(archive + std::string(65536, '\x07')).find("not a ZIP archive"),
            std::string::npos);
}

TEST(ZipRead, SourceStartingInsideTheArchiveFailsBeforeReadingData) {
  const std::string archive =
      zip_archive({{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}});
  for (size_t start = 1; start < archive.size(); ++start) {
    if (archive.compare(start, 4, "PK\x03\x04") != 0) continue;
    EXPECT_NE(copy_error(std::string_view(archive).substr(start))
                  .find("one.txt: local header lies outside"),
              std::string::npos);
  }
}

// Names are kept as the project gives them, made safe only as paths.
TEST(ZipRead, SafeEntryNames) {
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

TEST(ZipRead, FoldersDuplicatesAndFilesInsideFiles) {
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
TEST(ZipRead, NamesThatMeetOnceMadeSafeAreRefused) {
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

TEST(ZipRead, TheCopyListsItsFilesWithTheProjectsContent) {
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

#ifndef _WIN32
// Whether Python's zipfile reads every entry of the archive at `path`,
// CRC-checked.
bool python_reads(const std::string& path) {
  return succeeds(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "[z.read(i) for i in z.infolist()]' " +
      shell_quote(path));
}
#endif

// A stored entry's data and its CRC-32.
const std::string kStored = "stored data";
const uint32_t kStoredCrc = libdeflate_crc32(0, kStored.data(), kStored.size());
constexpr uint64_t k4GiB = uint64_t{1} << 32;

TEST(ZipRead, ArchivesOtherReadersRead) {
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

TEST(ZipRead, WrongSizesAndFoldersThatAreFilesStayRefused) {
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
    const std::string error = copy_error(zip_archive({c.entry, {"def/foo", "foo"}}));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(ZipRead, OnlyTheLastEntryOfAFileIsDecoded) {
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

// An entry whose decoding would hold more than the project reserved stops
// the extraction before it is decoded.
TEST(ZipRead, DecodingBeyondTheCapIsRefused) {
  const std::string archive =
      zip_archive({{"take.wav", std::string(4 << 20, 'w'), kMethodDeflate}});
  try {
    copied_tree(source_in_memory(archive), {}, 4 << 20);
    FAIL() << "no error";
  } catch (const NotEnoughMemory& e) {
    EXPECT_STREQ(e.what(), "not enough memory to decode ZIP entry take.wav");
  }
  EXPECT_EQ(copied_tree(source_in_memory(archive), {}, 16 << 20).at("take.wav"),
            std::string(4 << 20, 'w'));
}

TEST(ZipRead, Cp437AndUtf8Names) {
  std::string archive = zip_archive({{"\x81\xE1\xB0.txt", "cp437"}});
  EXPECT_EQ(copied_tree(archive), (Tree{{"\xC3\xBC\xC3\x9F\xE2\x96\x91.txt", "cp437"}}));
  // With flag bit 11 the name must be valid UTF-8.
  archive[archive.find("PK\x01\x02") + 9] = 0x08;
  EXPECT_NE(copy_error(archive).find("not valid UTF-8"), std::string::npos);
}

TEST(ZipRead, DamagedArchivesAreErrors) {
  const std::string sound = zip_archive({{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}});
  const size_t central = sound.find("PK\x01\x02");
  const size_t end = sound.find("PK\x05\x06");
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
    EXPECT_NE(copy_error(std::string_view(sound).substr(0, size)), "") << size;
  }
}

TEST(ZipRead, OverlappingEntriesAreRefused) {
  const std::string sound = zip_archive({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  const size_t central = sound.find("PK\x01\x02");
  const size_t record_size = sound.find("PK\x01\x02", central + 1) - central;
  // One entry listed 40 times: its bytes would be decoded 40 times.
  std::string repeated = sound.substr(0, central);
  for (int i = 0; i < 40; ++i) repeated += sound.substr(central, record_size);
  std::string end = sound.substr(sound.find("PK\x05\x06"));
  end[8] = end[10] = 40;  // entries
  end[12] = static_cast<char>(40 * record_size);
  end[13] = static_cast<char>(40 * record_size >> 8);
  repeated += end;
  // The first entry's data said to reach into the second's local header.
  std::string reaching = sound;
  reaching[central + 20] = 6;
  reaching[sound.find("PK\x03\x04") + 18] = 6;
  for (const std::string& archive : {repeated, reaching})
    EXPECT_EQ(copy_error(archive), "archive entries overlap");
}

TEST(ZipRead, CallerIsAskedWhereTheDataWouldBeChecked) {
  const std::vector<ZipFixtureEntry> entries = {{"Media/", ""},
                                                {"a", "first"},
                                                {"b", "bee", kMethodDeflate},
                                                {"a", "last", kMethodDeflate},
                                                {"b", "second"}};
  const std::string archive = zip_archive(entries);
  std::vector<EntryData> asked;
  EXPECT_EQ(copied_tree(source_in_memory(archive),
                        [&](const EntryData& entry) {
                          asked.push_back(entry);
                          return false;
                        }),
            (Tree{{"a", "last"}, {"b", "second"}}));
  // Not for a folder, nor for an overwritten entry that is not decoded.
  const ZipFixtureEntry* checked[] = {&entries[1], &entries[3], &entries[4]};
  ASSERT_EQ(asked.size(), std::size(checked));
  for (size_t i = 0; i < asked.size(); ++i) {
    const ZipFixtureEntry& e = *checked[i];
    SCOPED_TRACE(e.name + " " + e.data);
    EXPECT_EQ(asked[i].name, e.name);
    EXPECT_EQ(asked[i].method, e.method);
    EXPECT_EQ(asked[i].crc, libdeflate_crc32(0, e.data.data(), e.data.size()));
    EXPECT_EQ(asked[i].size, e.data.size());
    EXPECT_EQ(archive.substr(asked[i].position, asked[i].compressed_size), packed_data(e));
    EXPECT_NO_THROW(check_entry_data(archive, asked[i]));
  }

  // The caller's own check says what extraction would.
  auto check_error = [](std::string_view source, const EntryData& entry) -> std::string {
    try {
      check_entry_data(source, entry);
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  };
  std::string damaged = archive;
  damaged[damaged.find("first")] = 'F';
  EXPECT_EQ(check_error(damaged, asked[0]), "ZIP entry a: CRC-32 mismatch");
  EntryData beyond = asked[0];
  beyond.position = archive.size() - 2;
  EXPECT_EQ(check_error(archive, beyond), "ZIP entry a: data ends early");
}

TEST(ZipRead, EntriesTheCallerVouchesForAreWrittenUnchecked) {
  const ZipFixtureEntry wrong_crc{"f", kStored, kMethodStored,
                                  RecordedContent{kStoredCrc ^ 1, kStored.size()}};
  const EntryCheck vouches = [](const EntryData&) { return true; };
  const EntryCheck leaves_it = [](const EntryData&) { return false; };
  const EntryCheck refuses = [](const EntryData& entry) -> bool {
    throw Error("refused " + entry.name);
  };
  struct Case {
    const char* what;
    std::vector<ZipFixtureEntry> entries;
    EntryCheck check;
    std::string error;  // "" when it copies
    Tree written;
  } cases[] = {
      {"vouched for", {wrong_crc}, vouches, "", {{"f", kStored}}},
      {"left to the reader", {wrong_crc}, leaves_it, "ZIP entry f: CRC-32 mismatch", {}},
      {"overwritten, vouched for", {wrong_crc, {"f", "last"}}, vouches, "", {{"f", "last"}}},
      {"overwritten, left to the reader",
       {wrong_crc, {"f", "last"}},
       leaves_it,
       "ZIP entry f: CRC-32 mismatch",
       {}},
      {"refused", {{"g", "good"}}, refuses, "refused g", {}},
      {"overwritten, refused", {{"g", "good"}, {"g", "last"}}, refuses, "refused g", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = zip_archive(c.entries);
    try {
      EXPECT_EQ(copied_tree(source_in_memory(archive), c.check), c.written);
      EXPECT_EQ(c.error, "");
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(ZipRead, DirectoryReachAgreesWithReadingFromEachStart) {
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
  locator_start.replace(locator_start.size() - kEndSize + 12, 8, std::string(8, '\0'));
  for (const std::string& data :
       {"PK\x03\x04 project " + entries, "PK\x03\x04 project " + zip64,
        "project " + entries + std::string(100, 'c'), "PK\x03\x04" + zip_archive({}),
        "PK\x03\x04" + zip_archive({}, 0, /*zip64=*/true), locator_start,
        entries.substr(0, entries.size() - 30)}) {
    const DirectoryReach reach = directory_reach(data);
    const DirectoryReach every_start_read{0, std::nullopt};
    for (size_t start = 0; start <= data.size(); ++start)
      EXPECT_EQ(directory_reads_from(reach, data, start),
                directory_reads_from(every_start_read, data, start))
          << start << " of " << data.size();
  }
}

// Resident memory of this process in bytes.
size_t resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

// A deflate stream of `size` zero bytes (1 + 258 k): a literal and then
// matches of 258 bytes at distance 1, in one block of the fixed code.
std::string deflated_zeros(size_t size) {
  std::string out;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int length) {  // LSB first
    bits |= static_cast<uint64_t>(value) << count;
    for (count += length; count >= 8; count -= 8, bits >>= 8) out += static_cast<char>(bits);
  };
  auto put_code = [&](uint32_t code, int length) {  // Huffman codes MSB first
    for (int i = length - 1; i >= 0; --i) put(code >> i & 1, 1);
  };
  put(1, 1);          // final block
  put(1, 2);          // fixed code
  put_code(0x30, 8);  // literal 0
  for (size_t left = size - 1; left > 0; left -= 258) {
    put_code(0xC5, 8);  // length 258
    put_code(0, 5);     // distance 1
  }
  put_code(0, 7);  // end of block
  put(0, 7);
  return out;
}

// Bits most significant first, as bzip2 writes them.
uint64_t bits_at(const std::string& bytes, uint64_t pos, int length) {
  uint64_t value = 0;
  for (uint64_t i = pos; i < pos + length; ++i)
    value = value << 1 | (static_cast<unsigned char>(bytes[i / 8]) >> (7 - i % 8) & 1);
  return value;
}

void put_bits(std::string& bytes, uint64_t& count, uint64_t value, int length) {
  for (int i = length - 1; i >= 0; --i, ++count) {
    if (count % 8 == 0) bytes += '\0';
    if (value >> i & 1) bytes.back() = static_cast<char>(bytes.back() | 0x80 >> count % 8);
  }
}

// A bzip2 stream of `copies` times the first block that bzip2 makes of
// zeros (blocks stand on their own, each with its CRC); sets `size` to what
// it decodes to.
std::string bzip2_zeros(int copies, size_t* size) {
  constexpr uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
  std::string zeros(6 << 20, '\0'), packed(1 << 16, '\0');
  unsigned packed_size = static_cast<unsigned>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, zeros.data(),
                                     static_cast<unsigned>(zeros.size()), 1, 0, 0),
            BZ_OK);
  packed.resize(packed_size);
  const uint64_t first = 32;  // after "BZh1"
  uint64_t next = first + 48;
  while (bits_at(packed, next, 48) != kBlockMagic) ++next;
  const uint32_t block_crc = static_cast<uint32_t>(bits_at(packed, first + 48, 32));
  std::string stream = "BZh1";
  uint64_t count = 32;
  uint32_t combined_crc = 0;
  for (int i = 0; i < copies; ++i) {
    for (uint64_t bit = first; bit < next; ++bit)
      put_bits(stream, count, bits_at(packed, bit, 1), 1);
    combined_crc = (combined_crc << 1 | combined_crc >> 31) ^ block_crc;
  }
  put_bits(stream, count, kEndMagic, 48);
  put_bits(stream, count, combined_crc, 32);
  unsigned block_size = static_cast<unsigned>(zeros.size());
  std::string one_block = copies == 1 ? stream : bzip2_zeros(1, size);
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(zeros.data(), &block_size, one_block.data(),
                                       static_cast<unsigned>(one_block.size()), 0, 0),
            BZ_OK);
  *size = size_t{block_size} * copies;
  return stream;
}

uint32_t crc_of_zeros(size_t size) {
  const std::string zeros(1 << 20, '\0');
  uint32_t crc = 0;
  for (size_t done = 0; done < size; done += zeros.size())
    crc = libdeflate_crc32(crc, zeros.data(), std::min(zeros.size(), size - done));
  return crc;
}

TEST(ZipRead, LargeEntriesCopyWithBoundedMemory) {
  // About 128 MB of zeros each from a tiny archive, copied in a child
  // process whose peak memory is compared with what it started with.
  const size_t deflated_size = 1 + 258 * 520224;
  size_t bzip2_size = 0;
  const std::string bzip2_data = bzip2_zeros(25, &bzip2_size);
  ASSERT_GT(bzip2_size, size_t{100} << 20);
  const ZipFixtureEntry cases[] = {
      {"deflated", deflated_zeros(deflated_size), kMethodDeflate,
       RecordedContent{crc_of_zeros(deflated_size), static_cast<uint32_t>(deflated_size)}},
      {"bzip2", bzip2_data, kMethodBzip2,
       RecordedContent{crc_of_zeros(bzip2_size), static_cast<uint32_t>(bzip2_size)}},
  };
  for (const ZipFixtureEntry& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string archive = zip_archive({entry});
    const size_t start = resident_bytes();
    const ChildOutcome outcome = run_in_child([&] {
      TestDir dir;
      const ArchiveSource source = source_in_memory(archive);
      std::error_code ec;
      FilePtr out(open_file(dir / "copy.zip", "wb", &ec));
      RunPools pools;
      const CopiedArchive copied =
          copy_archive(source, plan_copy(source), out.get(), "copy", {}, {}, kNoMemoryLimit, pools);
      std::fclose(out.release());
      return std::to_string(
          read_archive_entries(pools.threads, opened(dir / "copy.zip").get()).at(0).size);
    });
    EXPECT_EQ(outcome.result, std::to_string(entry.recorded->size));
    // AddressSanitizer keeps freed pieces in quarantine, far beyond this.
    if (!kAddressSanitizer) {
      EXPECT_LT(outcome.peak_memory, start + (48 << 20)) << "started at " << start << " bytes";
    }
  }
}

}  // namespace
}  // namespace updateToQuelmira2
