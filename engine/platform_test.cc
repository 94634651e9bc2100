#include "platform.h"

#include <gtest/gtest.h>

#include "converter_test_support.h"
#include "files.h"
#include "live_set_fixtures.h"
#include "update_to_quelmira2.h"
#include "zip_fixtures.h"
#include "zip_read.h"
#include "zip_write.h"

namespace updateToQuelmira2 {
namespace {

TEST(FreeSpace, OfAFolderAndOfNothing) {
  TestDir dir;
  uint64_t bytes = 0;
  EXPECT_FALSE(free_space(dir.path, &bytes));
  EXPECT_TRUE(free_space(dir / "missing", &bytes));
}

#ifdef _WIN32

using Tree = std::map<std::string, std::string>;
using WindowsPaths = ConverterTest;

using Counts = std::vector<std::pair<std::string, size_t>>;

Counts counts(const BatchResult& result) {
  return Counts(result.replacements_list.begin(), result.replacements_list.end());
}

TEST_F(WindowsPaths, WalkJoinsWithBackslashUnlessTheFolderEndsInASeparator) {
  write_live_set(work("sub/Set.als"), 1);
  for (const std::string& folder : {work_, work_ + "\\", work_ + "/"}) {
    SCOPED_TRACE(folder);
    const std::string joined = folder == work_ ? folder + "\\" : folder;
    EXPECT_EQ(counts(update_recursively({folder})), (Counts{{joined + "sub\\Set.als", 1}}));
    std::filesystem::remove(to_native(work("sub/Set_Quelmira2.als")));
  }
}

// The name as the file system holds it, in UTF-16, is the UTF-8 name decoded.
TEST_F(WindowsPaths, NamesBeyondTheCodePageAndTheBasicPlane) {
  const std::string name = "Set \xF0\x9F\x8E\xB9 \xC3\x9C\x62\x65r \xE6\x97\xA5\xE6\x9C\xAC";
  write_live_set(work(name + ".als"), 2);
  const BatchResult result = update_recursively({work_});
  EXPECT_EQ(counts(result), (Counts{{work(name + ".als"), 2}}));
  std::vector<std::wstring> listed;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(std::filesystem::path(work_ + "\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do listed.push_back(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  const std::wstring wide = L"Set \U0001F3B9 \u00DCber \u65E5\u672C";
  EXPECT_NE(std::find(listed.begin(), listed.end(), wide + L".als"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), wide + L"_Quelmira2.als"), listed.end());
}

TEST_F(WindowsPaths, PathsLongerThanTheOldLimit) {
  std::string folder = work_;
  while (folder.size() < 300) folder += "\\a folder with a rather long name";
  const std::string set = folder + "\\Set.als";
  write_live_set(set, 1);
  const BatchResult result = update_recursively({work_});
  EXPECT_EQ(counts(result), (Counts{{set, 1}})) << result.report;
  EXPECT_TRUE(path_exists(folder + "\\Set_Quelmira2.als"));

  // Unpacked and packed again below a folder already past the limit.
  const Tree tree = {{std::string(200, 'n') + "/" + std::string(200, 'm') + ".txt", "deep"}};
  std::vector<ZipFixtureEntry> entries;
  for (const auto& [name, data] : tree) entries.push_back({name, data, kMethodDeflate});
  extract_archive(zip_archive(entries), folder);
  std::filesystem::remove(to_native(set));
  std::filesystem::remove(to_native(folder + "\\Set_Quelmira2.als"));
  EXPECT_EQ(read_tree(folder), tree);
  pack_tree(folder, work("long.zip"));
  EXPECT_TRUE(zip_intact(work("long.zip")));
}

// Names that Win32 paths take as devices are plain files inside archives.
TEST_F(WindowsPaths, DeviceNamedEntriesAreFiles) {
  const Tree tree = {{"CON", "console?"},
                     {"NUL", "null?"},
                     {"COM1", "port?"},
                     {"aux.txt", "aux?"},
                     {"Presets/prn.vstpreset", "printer?"}};
  std::vector<ZipFixtureEntry> entries;
  for (const auto& [name, data] : tree) entries.push_back({name, data, kMethodDeflate});
  const std::string unpacked = work("unpacked");
  extract_archive(zip_archive(entries), unpacked);
  EXPECT_EQ(read_tree(unpacked), tree);
  pack_tree(unpacked, work("repacked.zip"));
  std::vector<std::string> names;
  for (const ListedEntry& e : list_central_directory(read_file(work("repacked.zip"))))
    names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"COM1", "CON", "NUL", "Presets/prn.vstpreset", "aux.txt"}));
  EXPECT_TRUE(zip_intact(work("repacked.zip")));
}

// Windows finds a name in any letter case: a copy spelt otherwise is the copy.
TEST_F(WindowsPaths, CopyInAnotherLetterCaseCountsAsExisting) {
  struct Case {
    const char* extension;
    size_t (*convert)(const std::string&);
  } cases[] = {
      {".als", update_ableton_file},
      {".bwproject", update_bitwig_file},
      {".song", update_studio_one_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    put_file(work(std::string("Set") + c.extension), "not read at all");
    put_file(work(std::string("Set_quelmira2") + c.extension), "the copy");
    EXPECT_EQ(c.convert(work(std::string("Set") + c.extension)), 0u);
    EXPECT_EQ(read_file(work(std::string("Set_Quelmira2") + c.extension)), "the copy");
  }
}

TEST(Console, ShowsEveryNameInUtf8WhenRedirected) {
  TestDir temp;
  const std::string missing = temp / "\xF0\x9F\x8E\xB9 \xC3\x9C.als";
  int status = -1;
  EXPECT_EQ(run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(missing), &status),
            console_text("The following errors occurred:\n\n" + missing +
                         ": cannot read file: No such file or directory\n-------------------\n"
                         "Files generated: 0\nErrors occurred: 1\n\n"));
  EXPECT_EQ(status, 0);
}

#endif

}  // namespace
}  // namespace updateToQuelmira2
