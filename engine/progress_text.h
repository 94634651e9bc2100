// Text for a terminal: file names with their control characters escaped,
// measured in display columns (progress_line_text() and display_columns()
// are declared in update_to_quelmira2.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// `text` (UTF-8) with every control character (C0, DEL, C1) and every byte
// that is not well-formed UTF-8 written as "\x1B", so that no name can move
// the cursor, clear the screen or retitle the terminal.
std::string escape_controls(std::string_view text);

}  // namespace updateToQuelmira2
