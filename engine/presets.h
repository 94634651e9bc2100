// VST3 preset files (.vstpreset): re-labelling from Quelmira 1 to Quelmira 2.
#pragma once

#include <string>

namespace updateToQuelmira2 {

// Rewrites every ".vstpreset" file below `dir_path` whose class-ID field
// (bytes 8..39) holds the source class ID's hex form, putting the target's
// there. A missing or unlistable `dir_path` is no error. Throws Error at the
// first preset that cannot be read or written.
void update_vst_presets(const std::string& dir_path);

}  // namespace updateToQuelmira2
