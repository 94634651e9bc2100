// Tcl keeps characters above U+FFFF as surrogate pairs, so its strings are
// not quite UTF-8: every string crosses between Tcl and the rest of the
// program converted.
#pragma once

#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// UTF-8 as Tcl holds it.
std::string to_tcl(std::string_view utf8);
// A Tcl string as UTF-8.
std::string from_tcl(std::string_view tcl);

}  // namespace updateToQuelmira2
