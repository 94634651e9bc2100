#include "monitor_dpi.h"

#ifdef _WIN32

#include <utility>

namespace updateToQuelmira2 {

unsigned window_dpi(HWND window) {
  constexpr unsigned kDefaultDpi = 96;  // 100 % display scaling
  // Looked up, not linked: Windows 10 before version 1607 lacks it.
  using GetDpi = UINT(WINAPI*)(HWND);
  const auto get_dpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get_dpi ? get_dpi(window) : 0;
  return dpi != 0 ? dpi : kDefaultDpi;
}

MessageHandler follow_monitor_dpi(std::function<void(unsigned dpi)> on_change) {
  return [on_change = std::move(on_change)](HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) -> std::optional<LRESULT> {
    if (message != WM_DPICHANGED) return std::nullopt;
    // Placed where Windows suggests, so that it does not bounce between monitors.
    const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
    SetWindowPos(window, nullptr, suggested->left, suggested->top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    on_change(HIWORD(wparam));
    return 0;
  };
}

}  // namespace updateToQuelmira2

#endif
