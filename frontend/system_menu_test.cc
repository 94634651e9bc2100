/*
 * Adds the About entry to a plain window's system menu, reads the menu back, then sends commands
 * to see which of them reach the callback.
 */
#ifdef _WIN32

#include "system_menu.h"

#include <gtest/gtest.h>

#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

TEST(SystemMenu, AboutEntryShowsTheAboutBoxAndLeavesTheRest) {
  HWND window = make_plain_window();
  if (!window) GTEST_SKIP() << "no window can be made here (no display)";
  int shown = 0;
  handle_window_messages(window, {add_about_entry(window, [&] { ++shown; })});

  const HMENU menu = GetSystemMenu(window, FALSE);
  ASSERT_NE(menu, nullptr);
  const int count = GetMenuItemCount(menu);
  // The separator and the entry are appended in that order, so they sit at `count - 2` and `count
  // - 1`.
  ASSERT_GE(count, 2);
  wchar_t text[64] = {};
  GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, kAboutEntry);
  MENUITEMINFOW separator = {sizeof separator, MIIM_FTYPE};
  ASSERT_TRUE(GetMenuItemInfoW(menu, count - 2, TRUE, &separator));
  EXPECT_TRUE(separator.fType & MFT_SEPARATOR);

  // The entry's command, with the bits that Windows may set in its low four.
  const UINT about = GetMenuItemID(menu, count - 1);
  // The command 0x10 arrives as 0x13; the handler masks it with 0xFFF0, gets 0x10 back and answers
  // 0.
  EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, about | 0x3, 0), 0);
  EXPECT_EQ(shown, 1);
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_EQ(shown, 1);
  expect_own_procedure_answers(window);
  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
