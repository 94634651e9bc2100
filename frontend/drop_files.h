// Windows: the window as its own target for files dropped from Explorer (or,
// under Wine, from X11 programs over XDND), without tkdnd.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "window_procedure.h"

namespace updateToQuelmira2 {

// The paths a WM_DROPFILES message carries, as UTF-8.
std::vector<std::string> dropped_paths(HDROP drop);

// Makes `window` accept dropped files; the handler of its messages
// (window_procedure.h) hands each drop to `on_drop` as the paths in one Tcl
// list, as tkdnd hands them over on other systems.
MessageHandler accept_dropped_files(HWND window, std::function<void(const std::string&)> on_drop);

}  // namespace updateToQuelmira2

#endif
