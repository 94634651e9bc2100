// Splits drop data in the dropped-path notation: paths separated by spaces,
// a path that starts with "{" running up to the next "}".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updateToQuelmira2 {

// Throws Error("Mismatched braces") when a path opens a brace that nothing
// closes; then no path at all is returned.
std::vector<std::string> parse_paths(std::string_view path_string);

}  // namespace updateToQuelmira2
