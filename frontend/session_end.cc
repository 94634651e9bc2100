#include "session_end.h"

#ifdef _WIN32

#include <utility>

namespace updateToQuelmira2 {

namespace {

WNDPROC original_procedure = nullptr;
SessionEndHandlers session_handlers;

LRESULT CALLBACK session_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION && session_handlers.converting()) {
    // Without a reason Windows ends a program that holds the end back.
    ShutdownBlockReasonCreate(window, kSessionEndReason);
    session_handlers.finish_run();
    return FALSE;
  }
  if (message == WM_ENDSESSION && wparam && session_handlers.converting()) {
    session_handlers.end_now();
    return 0;
  }
  return CallWindowProcW(original_procedure, window, message, wparam, lparam);
}

}  // namespace

void follow_session_end(HWND window, SessionEndHandlers handlers) {
  session_handlers = std::move(handlers);
  original_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(session_procedure)));
}

}  // namespace updateToQuelmira2

#endif
