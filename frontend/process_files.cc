/*
 * Takes one run from a list of paths to the dialog that tells its outcome. process_files makes the
 * paths native, warns of those that lead nowhere, has the host run the engine with progress, saves
 * the report and offers to open it. A failed conversion or an unwritable report ends the run early
 * with an error box, and a run with neither copies nor errors ends with an information box and no
 * report. The small helpers above it build the texts that these endings share.
 */
#include "process_files.h"

#include <cstdio>
#include <type_traits>

#include "host_services.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

// The text goes in unescaped; only the diagnostic lines use this.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Shared by the question and the box for an unwritable report, so both give the same counts. It
// ends in a blank line, ready for the next sentence.
std::string outcome_counts(size_t files_created, size_t errors) {
  return std::to_string(files_created) + " updated project files were created.\n\n" +
         std::to_string(errors) + " errors occurred.\n\n";
}

// What a stopped run left undone; "" for a run that was not stopped.
std::string stopped_text(const BatchResult& result) {
  if (!result.stopped) return "";
  // Only a count of 1 takes the singular: "1 project was not converted.", but "0 projects were"
  // and "5 projects were".
  return "The run was stopped: " + std::to_string(result.unconverted) +
         (result.unconverted == 1 ? " project was" : " projects were") + " not converted.";
}

// Lines for under the outcome, the first one's first.
std::string lines(const std::string& first, const std::string& second) {
  // The line break is added only between two texts, so an empty one leaves no blank line.
  return first.empty() || second.empty() ? first + second : first + "\n" + second;
}

// The window's user rarely sees standard error: a box says it as well.
void report_failure(const std::string& cause, const std::string& message, const Host& host) {
  print_error(cause);
  host.show_error(kFailureTitle, message);
}

std::string report_file_path() {
  // The home folder is looked up on each call. Without one this throws, and both callers catch it:
  // the About text falls back to words, and a run shows the error box.
  const std::optional<std::string> home = home_folder();
  // Never fall back to a relative path or the root folder.
  if (!home) throw Error("cannot write the report: no home folder is known for this user");
  return join_path(*home, kReportFileName);
}

std::string render(const std::vector<std::string>& paths) {
  std::string text = "[";
  // A size above 1 means that an entry already follows the bracket, so the first gets no comma: a
  // and b give ["a", "b"], and an empty list gives [].
  for (const std::string& path : paths) text += (text.size() > 1 ? ", " : "") + quoted(path);
  return text + "]";
}

template <typename Value>
std::string render(const InsertionOrderedMap<Value>& map) {
  std::string text = "{";
  for (const auto& [path, value] : map) {
    if (text.size() > 1) text += ", ";
    // The choice must be made at compile time, since std::to_string takes no string and the unused
    // branch would not compile. A count gives {"a.als": 2}; a text value is quoted.
    if constexpr (std::is_same_v<Value, std::string>)
      text += quoted(path) + ": " + quoted(value);
    else
      text += quoted(path) + ": " + std::to_string(value);
  }
  return text + "}";
}

}  // namespace

// Without a console (the usual case) the line has nowhere to go.
void print_diagnostic(const std::string& line) { (void)write_standard_output(line + "\n"); }

void print_error(const std::string& line) {
  write_standard_error("updateToQuelmira2Win: " + line + "\n");
}

std::string about_text() {
  std::string report;
  // The About box has to open even where no home folder is known.
  try {
    report = report_file_path();
  } catch (const Error&) {
    report = kReportFileName + std::string(" in your home folder");
  }
  return "Converts Ableton Live sets, Bitwig projects and Studio One songs that use the "
         "Quelmira 1 plug-in: each gets a converted copy beside it that uses Quelmira 2. The "
         "projects themselves are never changed.\n\nChoose projects or folders in the window, "
         "drop them onto it, or name them when starting it. After a run that wrote a copy or met "
         "an error, the report is saved as " +
         report + ".";
}

std::string outcome_question(size_t files_created, size_t errors, const std::string& report_path) {
  return outcome_counts(files_created, errors) + "The report was written to: " + report_path +
         "\n\n" + "Would you like to open it?";
}

void process_files(const std::vector<std::string>& files, const Host& host) {
  // Converted once, up front, so that the warnings, the engine and the report all name a path in
  // the same form.
  std::vector<std::string> native_files;
  for (const std::string& path : files) native_files.push_back(with_native_separators(path));
  print_diagnostic("processing files: " + render(native_files));
  // The walk passes over such a path without a word; a typo should show.
  for (const std::string& path : native_files) {
    // Tested before existence, so that an empty path gets a message of its own. Either way this
    // only warns: the whole list still goes to the engine.
    if (path.empty())
      print_error(kEmptyPathMessage);
    else if (!path_exists(path))
      print_error("no such file or folder: " + path);
  }

  BatchResult result;
  try {
    result = host.run_with_progress([&](const ProgressCallback& progress, StopFlag& stop) {
      // The limits are copied for each run because the host is const and the stop flag belongs to
      // this run alone. The flag's address must not outlive this callback.
      RunLimits limits = host.limits;
      limits.stop = &stop;
      return update_recursively(native_files, progress, limits);
    });
  } catch (const std::exception& e) {
    // Nothing has been written to the report yet, so one from an earlier run stays as it was.
    report_failure(
        e.what(),
        std::string("The conversion failed: ") + e.what() +
            "\n\nConverted copies written before the failure stay beside their projects.",
        host);
    return;
  }
  print_diagnostic("processing returned: " + render(result.replacements_list) + ", " +
                   render(result.errors_list) + ", " + result.report);

  // Why projects gave nothing: the texts above are the same for every cause.
  const std::string stopped = stopped_text(result);
  const std::string why = lines(stopped, nothing_done_text(result.nothing_done));
  // Both lists must be empty: a run with errors but no copies still gets a report. Returning here
  // leaves the earlier report in place.
  if (result.replacements_list.empty() && result.errors_list.empty()) {
    host.show_info(kOutcomeTitle, "No updated project files were generated.", why);
    return;
  }
  // Declared outside the try because the question and the viewer need the path afterwards.
  std::string log_file_path;
  try {
    log_file_path = report_file_path();
    // The report ends in a newline, so the extra one sets the stop sentence off with a blank line.
    // The whole text is then put into the system's text conventions.
    overwrite_file(log_file_path,
                   text_file_bytes(result.report + (stopped.empty() ? "" : "\n" + stopped + "\n")));
  } catch (const std::exception& e) {
    // The converted copies exist by now, so the box gives the counts before the cause.
    report_failure(e.what(),
                   outcome_counts(result.replacements_list.size(), result.errors_list.size()) +
                       "The report could not be written: " + e.what(),
                   host);
    return;
  }
  if (!host.ask_yes_no(kOutcomeTitle,
                       outcome_question(result.replacements_list.size(), result.errors_list.size(),
                                        log_file_path),
                       why))
    return;
  // The code tests true only on failure. The report is already saved, so the box gives its path
  // for opening by hand.
  if (const std::error_code ec = host.open_report(log_file_path)) {
    print_error("cannot open " + log_file_path + ": " + ec.message());
    host.show_info(
        kOutcomeTitle,
        "The report could not be opened: " + ec.message() + "\n\nIt was saved as: " + log_file_path,
        "");
  }
}

}  // namespace updateToQuelmira2
