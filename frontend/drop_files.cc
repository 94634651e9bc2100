#include "drop_files.h"

#ifdef _WIN32

#include <shellapi.h>

#include <filesystem>
#include <utility>

#include "parse_paths.h"
#include "host_services.h"

namespace updateToQuelmira2 {

namespace {

WNDPROC original_procedure = nullptr;
std::function<void(const std::string&)> drop_handler;

LRESULT CALLBACK accepting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_DROPFILES)
    return CallWindowProcW(original_procedure, window, message, wparam, lparam);
  HDROP drop = reinterpret_cast<HDROP>(wparam);
  const std::vector<std::string> paths = dropped_paths(drop);
  DragFinish(drop);
  drop_handler(join_paths(paths));
  return 0;
}

}  // namespace

std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0), L'\0');
    DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    paths.push_back(from_native(std::filesystem::path(name)));
  }
  return paths;
}

void accept_dropped_files(HWND window, std::function<void(const std::string&)> on_drop) {
  drop_handler = std::move(on_drop);
  original_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(accepting_procedure)));
  DragAcceptFiles(window, TRUE);
}

}  // namespace updateToQuelmira2

#endif
