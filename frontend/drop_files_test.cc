/*
 * Checks the reading of drops against DROPFILES blocks built in memory, with no drag needed. The
 * first test calls dropped_paths directly and takes the result through join_paths and parse_paths.
 * The second sends WM_DROPFILES to a window, so the message handler is covered too.
 */
#ifdef _WIN32

#include "drop_files.h"

#include <shlobj.h>

#include <cstring>

#include <gtest/gtest.h>

#include "parse_paths.h"
#include "platform.h"
#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

// A drop as the shell hands it to WM_DROPFILES: a DROPFILES header followed
// by the UTF-16 names, each ending in a null, and one more null.
HGLOBAL shell_drop(const std::vector<std::string>& paths) {
  std::wstring names;
  for (const std::string& path : paths) names += utf8_to_utf16(path) + L'\0';
  // The empty name this makes ends the list: "C:\a.als" alone gives 8 characters and two nulls.
  names += L'\0';
  // GHND memory is movable, so it must be locked to get a pointer, and zeroed, so the header
  // fields not set below stay 0.
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  // A byte offset from the start of the header, the same place as header + 1 below.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(header + 1, names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return memory;
}

TEST(DroppedFiles, ReachTheDropHandlerAsTheSamePaths) {
  const std::vector<std::vector<std::string>> drops = {
      {"C:\\a.als"},
      {"C:\\My Music\\set one.als", "D:\\projects", "\\\\server\\share\\b.als"},
      {"C:\\x\\My {old} set.als", "C:\\x\\a}b.als", "C:\\x\\a{b.als", "C:\\{", "C:\\x\\"},
      {"Z:\\tmp\\caf\xC3\xA9\\na\xC3\xAFve \xC3\xA9.als", "Z:\\tmp\\keys \xF0\x9F\x8E\xB9.als",
       "C:\\$music [1];\"x\".als", "C:\\#first"},
  };
  for (const auto& paths : drops) {
    HGLOBAL drop = shell_drop(paths);
    const std::vector<std::string> dropped = dropped_paths(static_cast<HDROP>(drop));
    // dropped_paths only reads the handle; with no handler here to call DragFinish, the test frees
    // it.
    GlobalFree(drop);
    EXPECT_EQ(dropped, paths);
    EXPECT_EQ(parse_paths(join_paths(dropped)), paths);
  }
}

TEST(DroppedFiles, ADropMessageReachesTheHandlerAsATclList) {
  HWND window = make_plain_window();
  if (!window) GTEST_SKIP() << "no window can be made here (no display)";
  std::vector<std::string> dropped;
  handle_window_messages(
      window,
      {accept_dropped_files(window, [&](const std::string& paths) { dropped.push_back(paths); })});
  const std::vector<std::string> paths = {"C:\\My Music\\set one.als", "D:\\projects"};
  // The handler frees the drop, as the shell expects of whoever takes it.
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(shell_drop(paths)), 0);
  // One element, not two: a message calls on_drop once, however many paths it carries.
  EXPECT_EQ(dropped, std::vector<std::string>{join_paths(paths)});
  expect_own_procedure_answers(window);
  DestroyWindow(window);
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
