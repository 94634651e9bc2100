// The window's intakes: the two choosers and drops. Each hands one path list
// to process_files.
#pragma once

#include <string>

#include "process_files.h"

namespace updateToQuelmira2 {

void browse_files(const Host& host);
void browse_folder(const Host& host);

// `drop_data` is the dropped paths as one Tcl list, as tkdnd delivers them.
// Throws Error with Tcl's message before any run when it is not a
// well-formed list.
void on_drop(const std::string& drop_data, const Host& host);

}  // namespace updateToQuelmira2
