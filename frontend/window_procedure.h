// Windows: one procedure for the window's frame that hands the messages the
// program handles itself to their handlers, and all others to the toolkit.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <optional>
#include <vector>

namespace updateToQuelmira2 {

// Answers a message it handles; nothing for one it leaves to others.
using MessageHandler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Has `window` offer each message to `handlers` in turn: the first answer
// ends it, and a message that none answers reaches the window's own
// procedure. Installed once per window; the handlers go with the window.
void handle_window_messages(HWND window, std::vector<MessageHandler> handlers);

}  // namespace updateToQuelmira2

#endif
