/*
 * Installs two recording handlers on a plain window and checks, from the answers and the order of
 * the notes, how far each message travels.
 */
#ifdef _WIN32

#include "window_procedure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

// A handler that notes the messages it is offered and answers `answered`.
MessageHandler noting(std::vector<std::string>& seen, const std::string& name, UINT answered) {
  return [&seen, name, answered](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Windows sends the window messages of its own below WM_USER; leaving them out keeps the list
    // to those the test sends.
    if (message < WM_USER) return std::nullopt;
    seen.push_back(name + " " + std::to_string(message - WM_USER));
    // Noted before this check, so a handler that passes a message on still shows that it was
    // offered it.
    if (message != answered) return std::nullopt;
    return 7;
  };
}

TEST(WindowProcedure, HandlersInTurnThenTheWindowsOwnProcedure) {
  HWND window = make_plain_window();
  if (!window) GTEST_SKIP() << "no window can be made here (no display)";
  std::vector<std::string> seen;
  handle_window_messages(window,
                         {noting(seen, "first", WM_USER + 1), noting(seen, "second", WM_USER + 2)});
  EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0, 0), 7);
  EXPECT_EQ(SendMessageW(window, WM_USER + 2, 0, 0), 7);
  EXPECT_EQ(SendMessageW(window, WM_USER + 3, 0, 0), 0);  // the static control's answer
  // Message 1 stops at the first handler, 2 passes it and stops at the second, and 3 passes both.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"first 1", "first 2", "second 2", "first 3", "second 3"}));
  expect_own_procedure_answers(window);
  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
}  // namespace updateToQuelmira2

#endif
