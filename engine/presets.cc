#include "presets.h"

#include "class_ids.h"
#include "files.h"

namespace updateToQuelmira2 {

namespace {

constexpr std::string_view kPresetEnding = ".vstpreset";

}  // namespace

std::vector<std::string> update_vst_presets(const std::string& root, const std::string& folder) {
  const std::string source = hex_form(kSourceClassId);
  const std::string target = hex_form(kTargetClassId);
  std::vector<std::string> rewritten;
  walk_files(folder.empty() ? root : join_path_any_case(root, folder),
             [&](const std::string& path, const std::string& relative) {
               if (!relative.ends_with(kPresetEnding)) return;
               const std::string name = name_below(root, path);
               // Only the field is read and rewritten, however large the preset.
               if (!replace_in_file(path, in_temporary_folder(name), source, target,
                                    kPresetClassIdField, kPresetClassIdField + source.size())
                        .empty())
                 rewritten.push_back(name);
             });
  return rewritten;
}

}  // namespace updateToQuelmira2
