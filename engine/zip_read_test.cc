#include "zip_read.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "error.h"
#include "files.h"
#include "test_support.h"
#include "zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {
namespace {

using Tree = std::map<std::string, std::string>;

Tree sample_tree(bool ascii_only) {
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) >> (i % 5));
  Tree tree = {{"a.txt", "hello\n"}, {"empty.txt", ""}, {"sub/deep/b.bin", binary}};
  if (!ascii_only) tree["sub/\xC3\xBCn\xC3\xAF c\xC3\xB6" "de.txt"] = std::string(5000, 'x');
  return tree;
}

#ifndef _WIN32  // trees packed by other tools
void put_tree(const std::string& root, const Tree& tree) {
  for (const auto& [relative, data] : tree) put_file(root + "/" + relative, data);
}
#endif

void expect_extracts(const std::string& archive_path, const Tree& expected) {
  TestDir from_file, from_memory;
  extract_archive(ArchiveFile{archive_path}, from_file.path);
  EXPECT_EQ(read_tree(from_file.path), expected);
  const std::string bytes = read_file(archive_path);
  extract_archive(std::string_view(bytes), from_memory.path);
  EXPECT_EQ(read_tree(from_memory.path), expected);
}

// Extracts from memory; returns the error message, or "" on success.
std::string extract_error(std::string_view bytes, const std::string& target) {
  try {
    extract_archive(bytes, target);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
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
    expect_extracts(dir / "out.zip", tree);
  }
}

#ifndef _WIN32  // Windows has none of these tools; the test above has their methods
constexpr const char* kPython = "python3 -c 'import sys, zipfile, os\n"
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
    expect_extracts(dir.path + "/out.zip", tree);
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
  expect_extracts(dir.path + "/own.zip", tree);
  // Offsets counting from the file's first byte (as zip -A adjusts them).
  ASSERT_NE(read_file(dir.path + "/whole.zip"), prefix + archive);
  expect_extracts(dir.path + "/whole.zip", tree);
  // The same archive read from its own first byte: the shift is negative.
  const std::string whole = read_file(dir.path + "/whole.zip");
  TestDir target;
  EXPECT_EQ(extract_error(std::string_view(whole).substr(prefix.size()), target.path), "");
  EXPECT_EQ(read_tree(target.path), tree);
  // Trailing bytes count as the comment, up to the longest comment.
  overwrite_file(dir.path + "/trailing.zip", archive + std::string(65535, '\x07'));
  expect_extracts(dir.path + "/trailing.zip", tree);
  TestDir too_long;
  EXPECT_NE(extract_error(archive + std::string(65536, '\x07'), too_long.path)
                .find("not a ZIP archive"), std::string::npos);
}

TEST(ZipRead, SourceStartingInsideTheArchiveFailsBeforeWriting) {
  const std::string archive =
      zip_archive({{"one.txt", "first"}, {"two.txt", "second"}, {"three.txt", "third"}});
  for (size_t start = 1; start < archive.size(); ++start) {
    if (archive.compare(start, 4, "PK\x03\x04") != 0) continue;
    TestDir target;
    EXPECT_NE(extract_error(std::string_view(archive).substr(start), target.path)
                  .find("one.txt: local header lies outside"), std::string::npos);
    EXPECT_TRUE(read_tree(target.path).empty());
  }
}

TEST(ZipRead, SafeEntryNames) {
  struct Case {
    std::string name;
    std::string written;  // "" when the entry is refused
  } cases[] = {
      {"../../notes.txt", "notes.txt"},
      {"/Presets/a.vstpreset", "Presets/a.vstpreset"},
      {"C:\\Presets\\a.vstpreset", "Presets/a.vstpreset"},
      {"c:Presets/a.vstpreset", "Presets/a.vstpreset"},
      {"\\\\server\\share\\Presets\\a.vstpreset", "Presets/a.vstpreset"},
      {"//server/share/../a.vstpreset", "a.vstpreset"},
      {"a/./b//c.txt", "a/b/c.txt"},
      {"ab:<y>|\"?*.txt", "ab__y_____.txt"},
      {"dir. . /name.txt. ", "dir/name.txt"},
      {"... /.. /f", "f"},
      {std::string("safe.txt\0/../../evil", 20), "safe.txt"},
      {"..", ""},
      {"../..\\.", ""},
      {". . ./...", ""},
      {std::string("\0abc", 4), ""},
      {"C:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir target;
    const std::string error = extract_error(zip_archive({{c.name, "data"}}), target.path);
    if (c.written.empty()) {
      EXPECT_NE(error.find("leaves no file name"), std::string::npos) << error;
      EXPECT_TRUE(read_tree(target.path).empty());
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read_tree(target.path), (Tree{{c.written, "data"}}));
    }
  }
}

TEST(ZipRead, FoldersDuplicatesAndClashes) {
  TestDir target;
  EXPECT_EQ(extract_error(zip_archive({{"Empty/", ""}, {"../", ""}, {"f", "old"}, {"f", "new"}}),
                          target.path), "");
  EXPECT_TRUE(is_directory(target.path + "/Empty"));
  EXPECT_EQ(read_tree(target.path), (Tree{{"f", "new"}}));
  // A file where a folder must go, and a folder where a file must go.
  TestDir file_first, folder_first;
  EXPECT_NE(extract_error(zip_archive({{"a", "x"}, {"a/b", "y"}}), file_first.path)
                .find("cannot create folder"), std::string::npos);
  EXPECT_NE(extract_error(zip_archive({{"a/", ""}, {"a", "y"}}), folder_first.path)
                .find("cannot write"), std::string::npos);
}

TEST(ZipRead, Cp437AndUtf8Names) {
  TestDir target;
  std::string archive = zip_archive({{"\x81\xE1\xB0.txt", "cp437"}});
  ASSERT_EQ(extract_error(archive, target.path), "");
  EXPECT_EQ(read_tree(target.path), (Tree{{"\xC3\xBC\xC3\x9F\xE2\x96\x91.txt", "cp437"}}));
  // With flag bit 11 the name must be valid UTF-8.
  archive[archive.find("PK\x01\x02") + 9] = 0x08;
  TestDir utf8;
  EXPECT_NE(extract_error(archive, utf8.path).find("not valid UTF-8"), std::string::npos);
}

TEST(ZipRead, DamagedArchivesAreErrors) {
  const std::string sound = zip_archive({{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}});
  const size_t central = sound.find("PK\x01\x02");
  const size_t end = sound.find("PK\x05\x06");
  struct Case {
    const char* what;
    size_t offset;
    char value;
    const char* message;
  } cases[] = {
      {"flipped data byte", sound.find("alpha"), 'A', "a.txt: CRC-32 mismatch"},
      {"encrypted entry", central + 8, 1, "a.txt: encrypted"},
      {"unknown method", central + 10, 99, "a.txt: unsupported compression method 99"},
      {"local header offset lies", central + 42, 3, "a.txt: bad local header"},
      {"size lies", central + 24, 9, "a.txt: data"},
      {"directory size lies", end + 12, 1, "central directory"},
      {"directory offset lies", end + 16, 7, "local header"},
      {"local name differs", sound.find("a.txt"), 'x', "another entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = sound;
    damaged[c.offset] = c.value;
    TestDir target;
    EXPECT_NE(extract_error(damaged, target.path).find(c.message), std::string::npos)
        << extract_error(damaged, target.path);
  }
  // Every truncation fails cleanly.
  for (size_t size = 0; size < sound.size(); ++size) {
    TestDir target;
    EXPECT_NE(extract_error(std::string_view(sound).substr(0, size), target.path), "") << size;
  }
}

TEST(ZipRead, MissingArchiveFileNamesTheCause) {
  TestDir target;
  try {
    extract_archive(ArchiveFile{target.path + "/missing.zip"}, target.path);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.zip: No such file"), std::string::npos);
  }
}

}  // namespace
}  // namespace updateToQuelmira2
