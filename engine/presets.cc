#include "presets.h"

#include "class_ids.h"
#include "files.h"

namespace updateToQuelmira2 {

namespace {

constexpr std::string_view kPresetEnding = ".vstpreset";
constexpr size_t kClassIdField = 8;  // bytes 8..39 hold the class ID in hex

}  // namespace

void update_vst_presets(const std::string& dir_path) {
  const std::string source = hex_form(kSourceClassId);
  const std::string target = hex_form(kTargetClassId);
  walk_files(dir_path, [&](const std::string& path, const std::string& relative) {
    // Only the field is read and rewritten, however large the preset.
    if (relative.ends_with(kPresetEnding))
      replace_in_file(path, source, target, kClassIdField, kClassIdField + source.size());
  });
}

}  // namespace updateToQuelmira2
