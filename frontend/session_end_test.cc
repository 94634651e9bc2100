/*
 * Sends a plain window the session messages, first idle and then with a run under way, and checks
 * both the answers and which callbacks ran. `converting` is read afresh at each message, so one
 * installed handler serves both halves.
 */
#ifdef _WIN32

#include "session_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

TEST(SessionEnd, HeldBackOnlyDuringARunWhichFinishesOrEndsAtOnce) {
  HWND window = make_plain_window();
  if (!window) GTEST_SKIP() << "no window can be made here (no display)";
  bool converting = false;
  std::vector<std::string> calls;
  handle_window_messages(
      window, {follow_session_end({[&] { return converting; }, [&] { calls.push_back("finish"); },
                                   [&] { calls.push_back("end now"); }})});

  // Idle: nothing to lose, so the window's own procedure agrees to the end.
  EXPECT_NE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), 0);
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(calls, std::vector<std::string>{});

  converting = true;
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"finish"});
  // A zero `wparam` means the session goes on, so `end_now` must not be called even though a run
  // is under way.
  SendMessageW(window, WM_ENDSESSION, FALSE, 0);  // the end was cancelled
  EXPECT_EQ(calls, std::vector<std::string>{"finish"});
  // `converting` is still true, as the recorded "finish" does not change it.
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL);
  EXPECT_EQ(calls, (std::vector<std::string>{"finish", "end now"}));

  expect_own_procedure_answers(window);
  DestroyWindow(window);
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
