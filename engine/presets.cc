#include "presets.h"

#include "class_ids.h"

namespace updateToQuelmira2 {

bool is_preset_name(std::string_view name) { return name.ends_with(".vstpreset"); }

bool relabel_preset(std::string& head) {
  const std::string source = hex_form(kSourceClassId);
  if (head.size() < kPresetClassIdField + source.size() ||
      head.compare(kPresetClassIdField, source.size(), source) != 0)
    return false;
  head.replace(kPresetClassIdField, source.size(), hex_form(kTargetClassId));
  return true;
}

}  // namespace updateToQuelmira2
