// Writing ZIP archives (PKWARE APPNOTE) from a directory tree.
#pragma once

#include <string>

namespace updateToQuelmira2 {

// Packs every file below `root` into the existing empty file at
// `archive_path`, which it never creates (so that a temporary file removed by
// an interrupted run stays removed): walk order of walk_files(), every entry deflated
// at level 6, names relative to `root` with "/", no directory entries.
// Entries are deflated side by side on the threads the shared pool grants,
// large files in pieces of bounded size, so memory does not grow with a
// file; the archive is the same whatever the threads. Throws Error naming
// the first file in entry order that could not be read, or the archive.
void pack_tree(const std::string& root, const std::string& archive_path);
// The same, with Zip64 records for every entry and the end when
// `always_zip64`; otherwise only where sizes, offsets or the entry count need
// them.
void pack_tree(const std::string& root, const std::string& archive_path, bool always_zip64);

}  // namespace updateToQuelmira2
