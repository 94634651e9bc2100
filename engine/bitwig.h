// Bitwig projects (.bwproject): project data followed by a ZIP archive, naming
// plug-ins by the 32-digit hex form of their class ID.
#pragma once

#include <cstddef>
#include <string>

namespace updateToQuelmira2 {

// Writes "<base>_Quelmira2.bwproject" beside `file_path`: the project data
// with every hex form of the Quelmira 1 class ID replaced, followed by the
// embedded archive packed anew with its presets re-labelled. Returns the
// number of occurrences in the whole file; 0 when the copy exists already
// (the input is then not opened) or nothing matched (nothing is written).
// Throws Error: "No valid ZIP found in data." when no embedded archive
// extracts, followed by " Cause: " and the reader's message when an archive's
// directory was read and an entry then failed; the file system's message
// when the scratch area cannot be written.
size_t update_bitwig_file(const std::string& file_path);

}  // namespace updateToQuelmira2
