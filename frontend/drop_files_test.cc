#ifdef _WIN32

#include "drop_files.h"

#include <shlobj.h>

#include <cstring>

#include <gtest/gtest.h>

#include "parse_paths.h"
#include "platform.h"

namespace updateToQuelmira2 {
namespace {

// A drop as the shell hands it to WM_DROPFILES: a DROPFILES header followed
// by the UTF-16 names, each ending in a null, and one more null.
HGLOBAL shell_drop(const std::vector<std::string>& paths) {
  std::wstring names;
  for (const std::string& path : paths) names += utf8_to_utf16(path) + L'\0';
  names += L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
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
    GlobalFree(drop);
    EXPECT_EQ(dropped, paths);
    EXPECT_EQ(parse_paths(join_paths(dropped)), paths);
  }
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
