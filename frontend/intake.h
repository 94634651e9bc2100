// The window's intakes: the two choosers and drops. Each hands one path list
// to process_files.
#pragma once

#include <string>
#include <vector>

#include "process_files.h"

namespace updateToQuelmira2 {

void browse_files(const Host& host);
void browse_folder(const Host& host);

// `drops` are the drops made before their run started, in order, each one's
// paths as one Tcl list, as tkdnd delivers them: one run takes the paths of
// all. Throws Error with Tcl's message before any run when one is not a
// well-formed list.
void on_drops(const std::vector<std::string>& drops, const Host& host);

}  // namespace updateToQuelmira2
