#ifdef _WIN32

#include "monitor_dpi.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

TEST(MonitorDpi, NewResolutionReachesTheWindowWhichMovesWhereSuggested) {
  HWND window = make_plain_window();
  if (!window) GTEST_SKIP() << "no window can be made here (no display)";
  EXPECT_GE(window_dpi(window), 96u);
  std::vector<unsigned> seen;
  handle_window_messages(window, {follow_monitor_dpi([&](unsigned dpi) { seen.push_back(dpi); })});
  RECT suggested{300, 200, 700, 400};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(seen, std::vector<unsigned>{144});
  RECT now{};
  GetWindowRect(window, &now);
  EXPECT_EQ(now.left, 300);
  EXPECT_EQ(now.top, 200);
  expect_own_procedure_answers(window);
  DestroyWindow(window);
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
