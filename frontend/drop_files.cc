/*
 * Turns a WM_DROPFILES message into one Tcl list: the names are read from the drop handle,
 * converted, joined and given to the callback.
 */
#include "drop_files.h"

#ifdef _WIN32

#include <shellapi.h>

#include <filesystem>
#include <utility>

#include "parse_paths.h"
#include "host_services.h"

namespace updateToQuelmira2 {

std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0), L'\0');
    // The length asked for above leaves out the null but this size counts it, so the null lands on
    // the string's own terminator.
    DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    paths.push_back(from_native(std::filesystem::path(name)));
  }
  return paths;
}

MessageHandler accept_dropped_files(HWND window, std::function<void(const std::string&)> on_drop) {
  DragAcceptFiles(window, TRUE);
  return [on_drop = std::move(on_drop)](HWND, UINT message, WPARAM wparam,
                                        LPARAM) -> std::optional<LRESULT> {
    if (message != WM_DROPFILES) return std::nullopt;
    HDROP drop = reinterpret_cast<HDROP>(wparam);
    const std::vector<std::string> paths = dropped_paths(drop);
    // The paths are copies by now, so the handle is released before on_drop runs, whatever that
    // does.
    DragFinish(drop);
    on_drop(join_paths(paths));
    return 0;
  };
}

}  // namespace updateToQuelmira2

#endif
