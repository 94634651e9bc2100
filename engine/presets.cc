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
    if (!relative.ends_with(kPresetEnding)) return;
    std::string data = read_file(path);
    if (data.size() < kClassIdField + source.size() ||
        data.compare(kClassIdField, source.size(), source) != 0)
      return;
    data.replace(kClassIdField, target.size(), target);
    overwrite_file(path, data);
  });
}

}  // namespace updateToQuelmira2
