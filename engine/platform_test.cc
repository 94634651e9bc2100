/*
 * Checks the platform layer against the real file system, environment, process state and console.
 * Outside Windows only the free space test is built. The path tests write sets under odd, long or
 * differently spelt names, run a conversion over them and compare the reported paths and counts,
 * so a wrong join or decoding shows up as a different string. The remaining tests cover link
 * detection, the path of the viewer, and text sent to a redirected stream or to a console window.
 * Several tests change state that belongs to the whole process, such as the current folder,
 * environment variables or the console, so they must not run beside others in one process.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include "test_converter_support.h"
#include "files.h"
#include "host_services.h"
#include "formats.h"
#include "test_live_set_fixtures.h"
#include "update_to_quelmira2.h"
#include "test_zip_fixtures.h"
#include "zip_write.h"

namespace updateToQuelmira2 {
namespace {

// free_space() returns an error code, which converts to true on failure: EXPECT_FALSE is the
// success case.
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

// Vector equality also compares order, so the expected lists name the files in the order in which
// the result holds them.
Counts counts(const BatchResult& result) {
  return Counts(result.replacements_list.begin(), result.replacements_list.end());
}

// A temporary folder named past the old path limit is either taken whole or
// refused with a message that names it (Windows falls back to another, Wine
// refuses); never a cut or empty path, which would be the root of the drive.
TEST(TemporaryFolder, PastTheOldLimitIsTakenWholeOrRefusedClearly) {
  TestDir dir;
  std::string folder = dir.path;
  while (folder.size() < 300) folder += "\\a folder with a rather long name";
  std::filesystem::create_directories(to_native(folder));
  const std::string set = dir / "Set.als", song = dir / "Demo.song";
  write_live_set(set, 1);
  put_file(song, zip_archive({{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}}));
  // Both variables are set because Windows tries TMP before TEMP; a short TEMP left in place could
  // serve as a fallback.
  ScopedVariable tmp("TMP", folder), temp("TEMP", folder);
  // Stays empty when temp_folder() throws, which skips the folder checks at the end.
  std::string found;
  try {
    found = temp_folder();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("TMP"), std::string::npos) << e.what();
  }
  // Neither a set nor a song needs the temporary folder to be converted.
  const BatchResult result = update_recursively({set, song});
  EXPECT_EQ(counts(result), (Counts{{set, 1}, {song, 1}})) << result.report;
  if (!found.empty()) {
    EXPECT_TRUE(std::filesystem::is_directory(to_native(found))) << found;
    // A drive's root such as "C:\" has three characters, so a longer path is not the root.
    EXPECT_GT(found.size(), 3u) << found;
  }
}

TEST_F(WindowsPaths, WalkJoinsWithBackslashUnlessTheFolderEndsInASeparator) {
  write_live_set(work("sub/Set.als"), 1);
  for (const std::string& folder : {work_, work_ + "\\", work_ + "/"}) {
    SCOPED_TRACE(folder);
    // A separator already present is kept as given: "C:\w/" leads to "C:\w/sub\Set.als", while
    // "C:\w" gains a backslash.
    const std::string joined = folder == work_ ? folder + "\\" : folder;
    EXPECT_EQ(counts(update_recursively({folder})), (Counts{{joined + "sub\\Set.als", 1}}));
    // The next pass walks the same folder; a copy left behind would count as existing, and the set
    // would not be converted again.
    std::filesystem::remove(to_native(work("sub/Set_Quelmira2.als")));
  }
}

// The name as the file system holds it, in UTF-16, is the UTF-8 name decoded.
TEST_F(WindowsPaths, NamesBeyondTheCodePageAndTheBasicPlane) {
  // The b and e of the third word are written as escapes because a hex escape takes in every hex
  // digit that follows: "\x9Cbe" would be read as one number. The r is no hex digit and can stand
  // as it is.
  const std::string name = "Set \xF0\x9F\x8E\xB9 \xC3\x9C\x62\x65r \xE6\x97\xA5\xE6\x9C\xAC";
  write_live_set(work(name + ".als"), 2);
  const BatchResult result = update_recursively({work_});
  EXPECT_EQ(counts(result), (Counts{{work(name + ".als"), 2}}));
  std::vector<std::wstring> listed;
  WIN32_FIND_DATAW found;
  // Listed by the system call itself rather than list_folder(), so that an error in from_native()
  // cannot hide one in to_native().
  HANDLE search = FindFirstFileW(std::filesystem::path(work_ + "\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // FindFirstFileW has already filled in the first entry, so it is stored before the next is asked
  // for.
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
}

// Windows finds a name in any letter case: a copy spelt otherwise is the copy.
TEST_F(WindowsPaths, CopyInAnotherLetterCaseCountsAsExisting) {
  RunPools pools;
  for (const Format* format : {&kLiveSet, &kBitwigProject, &kStudioOneSong}) {
    const std::string extension(format->ending);
    SCOPED_TRACE(extension);
    // The text is no valid project, so a result of 0 with the copy unchanged means that the
    // existing copy settled the matter.
    put_file(work("Set" + extension), "not read at all");
    put_file(work("Set_quelmira2" + extension), "the copy");
    EXPECT_EQ(format->convert(work("Set" + extension), {.pools = &pools}), 0u);
    EXPECT_EQ(read_file(work("Set_Quelmira2" + extension)), "the copy");
  }
}

// A drive-relative path names a folder below the root: the drive's current
// folder.
TEST_F(WindowsPaths, DriveRelativePathsAreWalkedInTheirFullForm) {
  write_live_set(work("sub/Set.als"), 1);
  // The current folder is shared by the whole process, and Windows does not remove a folder that
  // is current; it is put back before the result is checked.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(utf8_to_utf16(work_)));
  const std::string drive = work_.substr(0, 2);
  // Only a drive letter and colon with no separator next is resolved: "C:sub" becomes the current
  // folder plus "sub", while "C:\x", "sub", a share and the empty path come back unchanged.
  struct Case {
    std::string given, resolved;
  } cases[] = {
      {drive, work_},
      {drive + "sub", work("sub")},
      {drive + "\\x", drive + "\\x"},
      {drive + "/x", drive + "/x"},
      {"sub", "sub"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_drive_relative(c.given), c.resolved) << c.given;
  const BatchResult result = update_recursively({drive});
  std::filesystem::current_path(previous);
  EXPECT_EQ(counts(result), (Counts{{work("sub/Set.als"), 1}})) << result.report;
}

// Only name surrogates stand for another name; cloud placeholders (OneDrive's
// Files On-Demand) and other reparse points are files and folders to read.
TEST(ReparsePoints, OnlyNameSurrogatesAreLinks) {
  // The deciding bit of a tag is 0x20000000: 0xA000000C has it, 0x9000001A and 0xC0000004 do not.
  struct Case {
    const char* what;
    uint32_t tag;
    bool link;
  } cases[] = {
      {"symbolic link", 0xA000000C, true},
      {"junction, mount point", 0xA0000003, true},
      {"WSL symbolic link", 0xA000001D, true},
      {"cloud file (OneDrive, online-only)", 0x9000001A, false},
      {"cloud folder (OneDrive)", 0x9000701A, false},
      {"OneDrive", 0x80000021, false},
      {"deduplicated file", 0x80000013, false},
      {"hierarchical storage", 0xC0000004, false},
      {"projected file system", 0x9000001C, false},
      {"app execution alias", 0x8000001B, false},
      {"Unix socket", 0x80000023, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_link(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, c.tag), c.link);
    EXPECT_EQ(is_link(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, c.tag), c.link);
    // Without the attribute the tag field means nothing.
    EXPECT_FALSE(is_link(FILE_ATTRIBUTE_DIRECTORY, c.tag));
  }
}

TEST(Viewer, NotepadByItsFullPathInTheSystemFolder) {
  const std::wstring notepad = notepad_path();
  EXPECT_EQ(notepad.substr(1, 2), L":\\") << "not absolute";
  EXPECT_TRUE(notepad.ends_with(L"\\notepad.exe"));
  EXPECT_NE(GetFileAttributesW(notepad.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Console, ShowsEveryNameInUtf8WhenRedirected) {
  TestDir temp;
  const std::string missing = temp / "\xF0\x9F\x8E\xB9 \xC3\x9C.als";
  const std::string errors = temp / "errors.txt";
  int status = -1;
  EXPECT_EQ(
      run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(missing) + " 2>" + shell_quote(errors),
          &status),
      console_text("The following errors occurred:\n\n" + missing +
                   ": cannot read file: No such file or directory\n-------------------\n"
                   "Files generated: 0\nErrors occurred: 1\n\n"));
  // A file that cannot be read is reported in the text, not by the exit status.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(errors),
            console_text("updateToQuelmira2: " + missing + ": No such file or directory\n"));
}

// A console window is given characters, not the bytes of UTF-8, which it would
// show in its code page.
TEST(Console, StandardErrorShowsEveryCharacterInAConsoleWindow) {
  // A process has at most one console, and AllocConsole() fails while one is attached.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console window can be made here";
  // CONOUT$ reaches the new console's screen even when the standard streams are redirected;
  // reading the screen back needs GENERIC_READ.
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  auto shown_at_start = [&](DWORD length) {
    std::wstring shown(length, L'\0');
    DWORD count = 0;
    ReadConsoleOutputCharacterW(screen, shown.data(), length, COORD{0, 0}, &count);
    return shown.substr(0, count);
  };
  DWORD written = 0;
  WriteConsoleW(screen, L"probe", 5, &written, nullptr);
  // GTEST_SKIP() returns from the test, so the handle and the console are released before it.
  if (shown_at_start(5) != L"probe") {
    CloseHandle(screen);
    FreeConsole();
    GTEST_SKIP() << "this console gives back nothing of what it shows (Wine without a display)";
  }
  // write_standard_error() asks for the standard handle at each call, so swapping it here is
  // enough to send the text down its console branch.
  const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, screen);
  // The carriage return moves back over "probe", and the nine characters then cover its five.
  // Shown byte by byte, the same text would take eleven cells, since two of its letters have two
  // bytes each.
  write_standard_error("\rcaf\xC3\xA9 \xC3\x9C\x62\x65r\n");
  SetStdHandle(STD_ERROR_HANDLE, previous);
  const std::wstring shown = shown_at_start(9);
  CloseHandle(screen);
  FreeConsole();
  EXPECT_EQ(shown, L"caf\u00E9 \u00DCber");
}

#endif

}  // namespace
}  // namespace updateToQuelmira2
