// Splits drop data: tkdnd hands over the dropped paths as one Tcl list, so
// Tcl's own list parser takes it apart again, undoing its braces and
// backslashes exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updateToQuelmira2 {

// Throws Error with Tcl's message (e.g. "unmatched open brace in list") for
// data that is not a well-formed list; then no path at all is returned.
std::vector<std::string> parse_paths(std::string_view path_string);

// The paths as one Tcl list, quoted by Tcl as tkdnd quotes a drop: the form
// parse_paths() takes apart.
std::string join_paths(const std::vector<std::string>& paths);

}  // namespace updateToQuelmira2
