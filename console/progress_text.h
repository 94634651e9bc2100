// Text for a terminal: file names with their control characters escaped,
// measured in display columns (progress_line_text() and display_columns()
// make and measure the console program's progress line).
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

// "looking for projects: 1,500 files" while the walk goes on, then
// "12 of 40 projects, 310 of 1,200 MB, about 2 min left: <project>" in at
// most `columns` terminal columns: the project's name escaped where it holds
// control characters (bidirectional ones included), and cut at its front
// ("...") when it does not fit.
std::string progress_line_text(const Progress& progress, size_t columns);

// The columns that `text` (well-formed UTF-8, no control characters) takes
// on a terminal: two for wide East Asian characters and emoji (as glibc's
// wcwidth() counts them), none for combining marks and zero-width
// characters, one for the rest.
size_t display_columns(std::string_view text);

}  // namespace updateToQuelmira2
