#include "session_end.h"

#ifdef _WIN32

#include <utility>

namespace updateToQuelmira2 {

MessageHandler follow_session_end(SessionEndHandlers handlers) {
  return [handlers = std::move(handlers)](HWND window, UINT message, WPARAM wparam,
                                          LPARAM) -> std::optional<LRESULT> {
    if (message == WM_QUERYENDSESSION && handlers.converting()) {
      // Without a reason Windows ends a program that holds the end back.
      ShutdownBlockReasonCreate(window, kSessionEndReason);
      handlers.finish_run();
      return FALSE;
    }
    if (message == WM_ENDSESSION && wparam && handlers.converting()) {
      handlers.end_now();
      return 0;
    }
    return std::nullopt;
  };
}

}  // namespace updateToQuelmira2

#endif
