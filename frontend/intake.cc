#include "intake.h"

#include "parse_paths.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

void browse_files(const Dialogs& dialogs) {
  const std::vector<FileType> types = {
      {"All Supported Types", "*.als;*.bwproject;*.song"},
      {"Ableton Live Sets", "*.als"},
      {"Bitwig Projects", "*.bwproject"},
      {"Studio One Song", "*.song"},
      {"All Files", all_files_pattern()},
  };
  if (std::string path = dialogs.open_file("Select A File", types); !path.empty())
    process_files({path}, dialogs);
}

void browse_folder(const Dialogs& dialogs) {
  if (std::string path = dialogs.choose_folder("Select A Folder"); !path.empty())
    process_files({path}, dialogs);
}

void on_drop(const std::string& drop_data, const Dialogs& dialogs) {
  print_diagnostic(drop_data);
  print_diagnostic("Converting single file to list");
  std::vector<std::string> files = parse_paths(drop_data);
  if (!files.empty()) process_files(files, dialogs);
}

}  // namespace updateToQuelmira2
