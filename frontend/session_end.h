// Windows: the window when the session ends (logging off, shutting down,
// restarting) during a run.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>

#include "window_procedure.h"

namespace updateToQuelmira2 {

// What Windows shows the user while the window holds the session's end back.
inline constexpr const wchar_t* kSessionEndReason =
    L"Stopping the conversion: the report is saved once the projects under way have stopped.";

struct SessionEndHandlers {
  std::function<bool()> converting;  // whether a run is under way
  // Ends the run as a close does, without its question: no new project
  // starts, those under way stop and are left unconverted (their temporary
  // copies removed, the copies written before stay whole), the report of what
  // was done is saved and the window closes.
  std::function<void()> finish_run;
  // The session ends now, done or not.
  std::function<void()> end_now;
};

// A handler of the window's messages (window_procedure.h): while a run is
// under way, Windows asking whether the session may end is told No, with the
// reason it shows, and the run is stopped; the program's exit then lets the
// session end. When the session ends regardless (the user chose to, or it is
// critical), `end_now`. Otherwise the window's own procedure answers.
MessageHandler follow_session_end(SessionEndHandlers handlers);

}  // namespace updateToQuelmira2

#endif
