#include "batch.h"

#include <exception>
#include <string_view>

#include "ableton.h"
#include "bitwig.h"
#include "files.h"
#include "studio_one.h"

namespace updateToQuelmira2 {

namespace {

struct Converter {
  std::string_view ending;
  size_t (*convert)(const std::string& path);
};

// Tested in this order, case-sensitively, against the whole path.
constexpr Converter kDispatchTable[] = {
    {".als", update_ableton_file},
    {".bwproject", update_bitwig_file},
    {".song", update_studio_one_file},
};

const Converter* converter_for(const std::string& path) {
  for (const Converter& converter : kDispatchTable)
    if (std::string_view(path).ends_with(converter.ending)) return &converter;
  return nullptr;
}

void do_one_file(const std::string& this_path, const Converter& converter, BatchResult& result) {
  try {
    if (size_t count = converter.convert(this_path); count > 0)
      result.replacements_list.store(this_path, count);
  } catch (const std::exception& e) {
    result.errors_list.store(this_path, e.what());
  }
}

}  // namespace

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress) {
  BatchResult result;
  Progress now;
  bool stopped = false;
  auto report_progress = [&] {
    if (progress && !progress(now)) stopped = true;
  };
  auto visit = [&](const std::string& file) {
    const Converter* converter = converter_for(file);
    if (stopped || !converter) return;
    ++now.found;
    now.current = file;
    report_progress();
    if (stopped) return;
    do_one_file(file, *converter, result);
    ++now.done;
    now.current.clear();
    report_progress();
  };
  for (const std::string& path : paths) {
    if (!is_directory(path)) visit(path);
    walk_files(path, [&](const std::string& file, const std::string&) { visit(file); });
  }
  result.report = build_report(result.replacements_list, result.errors_list);
  return result;
}

std::string build_report(const InsertionOrderedMap<size_t>& replacements_list,
                         const InsertionOrderedMap<std::string>& errors_list) {
  static constexpr std::string_view kRule = "-------------------\n";
  std::string report;
  if (!replacements_list.empty()) {
    report += "Generated new project files with Quelmira version 1 replaced by version 2, "
              "for the following projects:\n\n";
    for (const auto& [path, count] : replacements_list)
      report += path + ": " + std::to_string(count) + (count == 1 ? " replacement\n" : " replacements\n");
    report += kRule;
  }
  if (!errors_list.empty()) {
    report += "The following errors occurred:\n\n";
    for (const auto& [path, message] : errors_list) report += path + ": " + message + "\n";
    report += kRule;
  }
  report += "Files generated: " + std::to_string(replacements_list.size()) + "\n";
  report += "Errors occurred: " + std::to_string(errors_list.size()) + "\n";
  return report;
}

}  // namespace updateToQuelmira2
