// Writing ZIP archives (PKWARE APPNOTE) from a directory tree.
#pragma once

#include <string>

namespace updateToQuelmira2 {

// Packs every file below `root` into a new archive at `archive_path`
// (replacing a file there): walk order of walk_files(), every entry deflated
// at level 6, names relative to `root` with "/", no directory entries.
// Throws Error naming the file that could not be read or written.
void pack_tree(const std::string& root, const std::string& archive_path);

}  // namespace updateToQuelmira2
