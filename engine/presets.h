// VST3 preset files (.vstpreset): re-labelling from Quelmira 1 to Quelmira 2.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace updateToQuelmira2 {

// Bytes 8..39 of a preset hold its class ID in hex.
inline constexpr size_t kPresetClassIdField = 8;

// Rewrites every ".vstpreset" file below `root`, or below its folder
// `folder` (spelled in any letter case) when one is named, whose class-ID
// field holds the source class ID's hex form, putting the target's there.
// A missing or unlistable folder is no error. Returns the names of the
// presets rewritten, below `root` with "/" between components. Throws Error
// at the first preset that cannot be read or written, naming it by that
// name in the temporary folder (`root` is a scratch tree).
std::vector<std::string> update_vst_presets(const std::string& root,
                                            const std::string& folder = "");

}  // namespace updateToQuelmira2
