#ifdef _WIN32

#include "monitor_dpi.h"

#include <gtest/gtest.h>

#include <vector>

namespace updateToQuelmira2 {
namespace {

TEST(MonitorDpi, NewResolutionReachesTheWindowWhichMovesWhereSuggested) {
  HWND window = CreateWindowExW(0, L"STATIC", L"dpi", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) GTEST_SKIP() << "no window can be made here (no display)";
  EXPECT_GE(window_dpi(window), 96u);
  std::vector<unsigned> seen;
  follow_monitor_dpi(window, [&](unsigned dpi) { seen.push_back(dpi); });
  RECT suggested{300, 200, 700, 400};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(seen, std::vector<unsigned>{144});
  RECT now{};
  GetWindowRect(window, &now);
  EXPECT_EQ(now.left, 300);
  EXPECT_EQ(now.top, 200);
  // Other messages reach the window's own procedure.
  EXPECT_TRUE(SetWindowTextW(window, L"still a static control"));
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  EXPECT_STREQ(text, L"still a static control");
  DestroyWindow(window);
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
