// The console program around a run: the paths it names, its progress line
// and its report.
#pragma once

#include <string>
#include <vector>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

inline constexpr const char* kUsageLine = "Usage: updateToQuelmira2 <path> [<path> ...]\n";

// What --help prints: the usage line, what the program does, its setting and
// its exit status.
std::string help_text();

// Writes `text`, named by `what` ("the usage"), to standard output. Returns
// the exit status: 0, or 1 when it could not be written, which standard
// error then says.
int print_to_standard_output(const std::string& text, const std::string& what);

// Runs the console program over `paths` (its command line) by `convert`:
// says on standard error which paths name nothing, then writes the report to
// standard output. When `on_terminal` (standard error is one), standard
// error also shows a progress line while the run lasts and, after the
// report, a line on why projects gave nothing, if any did. Returns the program's exit status: 0
// once the report is written; 1 when the run failed or the report could not be written, which
// standard error then says; kInterruptedStatus when the run was stopped,
// which standard error says instead of writing the report (the program then
// ends as the interruption would have).
inline constexpr int kInterruptedStatus = 130;
int run_console(const std::vector<std::string>& paths, const Conversion& convert, bool on_terminal);

}  // namespace updateToQuelmira2
