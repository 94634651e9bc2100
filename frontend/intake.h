// The window's intakes: the two choosers and drops. Each hands one path list
// to process_files.
#pragma once

#include <string>

#include "process_files.h"

namespace updateToQuelmira2 {

void browse_files(const Dialogs& dialogs);
void browse_folder(const Dialogs& dialogs);

// `drop_data` is one string in the dropped-path notation. Throws
// Error("Mismatched braces") before any run for an unclosed brace.
void on_drop(const std::string& drop_data, const Dialogs& dialogs);

}  // namespace updateToQuelmira2
