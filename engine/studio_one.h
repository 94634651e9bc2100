// Studio One songs (.song): ZIP archives whose device document names plug-ins
// by the dashed hex form of their class ID.
#pragma once

#include <cstddef>
#include <string>

namespace updateToQuelmira2 {

// Writes "<base>_Quelmira2.song" beside `file_path`: the whole song packed
// anew, with every dashed form of the Quelmira 1 class ID in
// Devices/audiosynthfolder.xml replaced and the presets under Presets
// re-labelled. Returns the number replaced in the device document; 0 when the
// copy exists already (the input is then not opened) or nothing matched
// (nothing is written). Throws Error.
size_t update_studio_one_file(const std::string& file_path);

}  // namespace updateToQuelmira2
