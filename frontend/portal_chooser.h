// The desktop's own file choosers (GNOME's, KDE's, ...), reached through the
// XDG desktop portal on the session bus.
#pragma once

#include <tcl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updateToQuelmira2 {

struct PortalFilter {
  std::string label;
  std::vector<std::string> patterns;  // globs, e.g. "*.als"
};

struct PortalRequest {
  std::string parent_window;  // "x11:<XID in hex>", or "" where unknown
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<PortalFilter> filters;  // the first is selected at first
};

// The path that a local file:// URI names, percent-escapes decoded; nullopt
// for any other URI.
std::optional<std::string> path_of_file_uri(std::string_view uri);

// Shows the portal's chooser and runs Tcl's event loop until it is answered.
// Returns the chosen paths (none when the user cancelled), or nullopt when no
// portal answers: no session bus, no portal on it, or an error.
std::optional<std::vector<std::string>> choose_through_portal(const PortalRequest& request);

// Adds the command "portal_choose <tk dialog> ?option value ...?": the
// portal's chooser in place of the Tk dialog (tk_getOpenFile or
// tk_chooseDirectory) with the same options and result. Fails where no portal
// answers, or for an option it does not know, so that the caller can show
// the Tk dialog instead.
void register_portal_chooser(Tcl_Interp* interp);

}  // namespace updateToQuelmira2
