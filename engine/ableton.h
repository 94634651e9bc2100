// Ableton Live sets (.als): gzip-compressed XML naming plug-ins by Uid elements.
#pragma once

#include <cstddef>
#include <string>

namespace updateToQuelmira2 {

// Writes "<base>_Quelmira2.als" beside `file_path` with every Quelmira 1 Uid
// element replaced. Returns the number replaced; 0 when the copy exists
// already (the input is then not opened) or nothing matched (nothing is
// written). Throws Error on unreadable, non-gzip or non-UTF-8 input.
size_t update_ableton_file(const std::string& file_path);

}  // namespace updateToQuelmira2
