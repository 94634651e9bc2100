#include <string>
#include <string_view>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

std::string build_report(const InsertionOrderedMap<size_t>& replacements_list,
                         const InsertionOrderedMap<std::string>& errors_list) {
  static constexpr std::string_view kRule = "-------------------\n";
  std::string report;
  if (!replacements_list.empty()) {
    report +=
        "Generated new project files with Quelmira version 1 replaced by version 2, "
        "for the following projects:\n\n";
    for (const auto& [path, count] : replacements_list)
      report +=
          path + ": " + std::to_string(count) + (count == 1 ? " replacement\n" : " replacements\n");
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
