// Text for a terminal: file names with their control characters escaped,
// measured in display columns (progress_line_text() and display_columns()
// are declared in update_to_quelmira2.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// `text` (UTF-8) with every control character (C0, DEL, C1), every
// bidirectional formatting character (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) and every byte that is not well-formed UTF-8
// written byte by byte as "\x1B", so that no name can move the cursor, clear
// the screen, retitle the terminal or reorder the line.
std::string escape_controls(std::string_view text);

}  // namespace updateToQuelmira2
