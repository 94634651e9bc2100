#include "system_menu.h"

#ifdef _WIN32

#include <utility>

namespace updateToQuelmira2 {

namespace {

// The program's own system commands lie below 0xF000, and Windows keeps the
// low four bits of each for itself.
constexpr UINT kAboutCommand = 0x0010;

}  // namespace

MessageHandler add_about_entry(HWND window, std::function<void()> show_about) {
  if (const HMENU menu = GetSystemMenu(window, FALSE)) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kAboutCommand, kAboutEntry);
  }
  return [show_about = std::move(show_about)](HWND, UINT message, WPARAM wparam,
                                              LPARAM) -> std::optional<LRESULT> {
    if (message != WM_SYSCOMMAND || (wparam & 0xFFF0) != kAboutCommand) return std::nullopt;
    show_about();
    return 0;
  };
}

}  // namespace updateToQuelmira2

#endif
