// The console program around a run: the paths it names, its progress line
// and its report.
#pragma once

#include <string>
#include <vector>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// Runs the console program over `paths` (its command line) by `convert`:
// says on standard error which paths name nothing, shows a progress line
// there while the run lasts when `show_progress`, then writes the report to
// standard output. Returns the program's exit status: 0 once the report is
// written; 1 when the run failed or the report could not be written, which
// standard error then says.
int run_console(const std::vector<std::string>& paths, const Conversion& convert,
                bool show_progress);

}  // namespace updateToQuelmira2
