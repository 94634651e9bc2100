#include "process_files.h"

#include <cstdio>
#include <type_traits>

#include "batch.h"
#include "error.h"
#include "files.h"
#include "platform.h"

namespace updateToQuelmira2 {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string render(const std::vector<std::string>& paths) {
  std::string text = "[";
  for (const std::string& path : paths) text += (text.size() > 1 ? ", " : "") + quoted(path);
  return text + "]";
}

template <typename Value>
std::string render(const InsertionOrderedMap<Value>& map) {
  std::string text = "{";
  for (const auto& [path, value] : map) {
    if (text.size() > 1) text += ", ";
    if constexpr (std::is_same_v<Value, std::string>)
      text += quoted(path) + ": " + quoted(value);
    else
      text += quoted(path) + ": " + std::to_string(value);
  }
  return text + "}";
}

}  // namespace

void print_diagnostic(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string outcome_question(size_t files_created, size_t errors, const std::string& report_path) {
  return std::to_string(files_created) + " updated project files were created.\n\n" +
         std::to_string(errors) + " errors occurred.\n\n" +
         "The report was written to: " + report_path + "\n\n" + "Would you like to open it?";
}

void process_files(const std::vector<std::string>& files, const Dialogs& dialogs) {
  std::vector<std::string> native_files;
  for (const std::string& path : files) native_files.push_back(with_native_separators(path));
  print_diagnostic("processing files: " + render(native_files));

  BatchResult result = update_recursively(native_files);
  print_diagnostic("processing returned: " + render(result.replacements_list) + ", " +
             render(result.errors_list) + ", " + result.report);

  if (result.replacements_list.empty() && result.errors_list.empty()) {
    dialogs.show_info(kOutcomeTitle, "No updated project files were generated.");
    return;
  }
  const std::string home_dir = home_folder();
  // Never fall back to a relative path or the root folder.
  if (home_dir.empty()) throw Error("cannot write the report: no home folder is known for this user");
  const std::string log_file_path = join_path(home_dir, kReportFileName);
  overwrite_file(log_file_path, text_file_bytes(result.report));
  if (dialogs.ask_yes_no(kOutcomeTitle, outcome_question(result.replacements_list.size(),
                                                         result.errors_list.size(), log_file_path)))
    dialogs.open_report(log_file_path);
}

}  // namespace updateToQuelmira2
