// Windows: the About entry in the window's system menu (the menu of its icon
// and of Alt+Space), where Windows programs keep it.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>

#include "window_procedure.h"

namespace updateToQuelmira2 {

inline constexpr const wchar_t* kAboutEntry = L"About Update to Quelmira 2";

// Adds the About entry, below a separator, to the system menu of `window`,
// and returns a handler of its messages (window_procedure.h) that calls
// `show_about` when the entry is chosen.
MessageHandler add_about_entry(HWND window, std::function<void()> show_about);

}  // namespace updateToQuelmira2

#endif
