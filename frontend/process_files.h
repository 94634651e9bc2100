// One run of the window: converts a path list, writes the report file into
// the home folder and presents the outcome.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "run_on_thread.h"

namespace updateToQuelmira2 {

inline constexpr const char* kReportFileName = "Update to Quelmira 2 Report.txt";
inline constexpr const char* kOutcomeTitle = "Processing Complete";
inline constexpr const char* kFailureTitle = "Processing Failed";

struct FileType {
  std::string label;
  std::string patterns;  // separated by ";", e.g. "*.als;*.song"
};

// What the window offers a run: its dialogs, progress display and report
// viewer; tests put their own in place.
struct Host {
  // Return the chosen path, or "" when cancelled.
  std::function<std::string(const std::string& title, const std::vector<FileType>& types)>
      open_file;
  std::function<std::string(const std::string& title)> choose_folder;
  // True for Yes. The detail, when not "", is the box's secondary text.
  std::function<bool(const std::string& title, const std::string& message,
                     const std::string& detail)>
      ask_yes_no;
  std::function<void(const std::string& title, const std::string& message,
                     const std::string& detail)>
      show_info;
  std::function<void(const std::string& title, const std::string& message)> show_error;
  // Runs `convert` with a stop flag of this run's own while the window
  // stays alive and shows its progress; returns its result or throws its
  // failure.
  std::function<BatchResult(const Conversion& convert)> run_with_progress;
  // Fails when no viewer could be started, or the desktop's opener failed.
  std::function<std::error_code(const std::string& path)> open_report;
  // How a run shares the machine, and the process's interruption that it
  // watches; each run's own stop flag is the one `run_with_progress` gives.
  RunLimits limits;
};

// Runs the engine once over `files` (not empty). When the run fails or the
// report file cannot be written, says why in an error box instead of the
// outcome dialog; when the report cannot be shown, says so and where it is.
void process_files(const std::vector<std::string>& files, const Host& host);

// One line to standard output, seen only when a console is attached.
void print_diagnostic(const std::string& line);
// One line to standard error, after the program's name.
void print_error(const std::string& line);

// What the About box says besides the name and version: what the program
// does and where the report goes.
std::string about_text();

// The question asked after a run with something to report.
std::string outcome_question(size_t files_created, size_t errors, const std::string& report_path);

}  // namespace updateToQuelmira2
