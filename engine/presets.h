// VST3 preset files (.vstpreset): re-labelling from Quelmira 1 to Quelmira 2.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// Bytes 8..39 of a preset hold its class ID in hex.
inline constexpr size_t kPresetClassIdField = 8;

// Whether a file of this name is a preset.
bool is_preset_name(std::string_view name);

// When the preset's first bytes `head` hold the source class ID's hex form
// in the class-ID field, puts the target's there and returns true.
bool relabel_preset(std::string& head);

}  // namespace updateToQuelmira2
