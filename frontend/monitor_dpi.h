// Windows: the window follows the resolution of the monitor that shows it, as
// a per-monitor DPI aware program must (its manifest says it is one).
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>

#include "window_procedure.h"

namespace updateToQuelmira2 {

// The resolution of the monitor that shows `window`, in dots per inch (96 at
// 100 % display scaling).
unsigned window_dpi(HWND window);

// A handler of the window's messages (window_procedure.h) that calls
// `on_change` with the new resolution whenever the window moves to a monitor
// of another resolution or the display scaling changes, after moving it
// where Windows suggests; its size is left to the toolkit, which fits it to
// its contents.
MessageHandler follow_monitor_dpi(std::function<void(unsigned dpi)> on_change);

}  // namespace updateToQuelmira2

#endif
