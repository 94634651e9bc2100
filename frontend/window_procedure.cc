/*
 * Replaces a window's procedure with one that offers each message to a list of handlers before the
 * procedure it replaced. The list and the old procedure live in one heap object, reached through a
 * window property and freed at WM_NCDESTROY.
 */
#include "window_procedure.h"

#ifdef _WIN32

#include <utility>

namespace updateToQuelmira2 {

namespace {

// Kept with the window, so that the procedure needs no state of its own.
constexpr const wchar_t* kProperty = L"updateToQuelmira2 message handlers";

struct Handling {
  WNDPROC own_procedure;
  std::vector<MessageHandler> handlers;
};

LRESULT CALLBACK dispatching_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* handling = static_cast<Handling*>(GetPropW(window, kProperty));
  // An answer returns at once, so handlers must leave WM_NCDESTROY unanswered or the cleanup below
  // is skipped.
  for (const MessageHandler& handle : handling->handlers)
    if (const std::optional<LRESULT> answer = handle(window, message, wparam, lparam))
      return *answer;
  // Copied out because `handling` may be deleted before the final call.
  const WNDPROC own_procedure = handling->own_procedure;
  if (message == WM_NCDESTROY) {  // the window's last message
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own_procedure));
    RemovePropW(window, kProperty);
    delete handling;
  }
  return CallWindowProcW(own_procedure, window, message, wparam, lparam);
}

}  // namespace

void handle_window_messages(HWND window, std::vector<MessageHandler> handlers) {
  auto* handling = new Handling{reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)),
                                std::move(handlers)};
  // Set before the procedure is swapped, since the dispatcher reads the property without a null
  // check.
  SetPropW(window, kProperty, handling);
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dispatching_procedure));
}

}  // namespace updateToQuelmira2

#endif
