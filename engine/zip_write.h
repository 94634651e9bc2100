// Writing ZIP archives (PKWARE APPNOTE) from a directory tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zip_format.h"

namespace updateToQuelmira2 {

// Packs every file below `root` into a new archive at `archive_path`
// (replacing a file there): walk order of walk_files(), every entry deflated
// at level 6, names relative to `root` with "/", no directory entries.
// Entries are deflated side by side on the threads the shared pool grants,
// large files in pieces of bounded size, so memory does not grow with a
// file; the archive is the same whatever the threads. Zip64 records stand
// for every entry and the end when `always_zip64`, otherwise only where
// sizes, offsets or the entry count need them. Returns the entries packed,
// in their order. Throws Error naming the first file in entry order that
// could not be read (by its name below `root`, in the temporary folder), or
// the archive (as `shown_path`, when one is given).
std::vector<PackedEntry> pack_tree(const std::string& root, const std::string& archive_path,
                                   bool always_zip64 = false, const std::string& shown_path = "");
// What pack_tree() holds at most besides a record per file: pieces being
// deflated and waiting to be written on every thread it may use.
uint64_t pack_tree_memory();

// The most that pack_tree() writes for `files` files of `total_size` bytes
// in all, extracted from an archive whose directory records take
// `directory_size` bytes.
uint64_t packed_size_bound(uint64_t total_size, uint64_t files, uint64_t directory_size);

// The same into the open, empty file `archive`, left open, naming
// `shown_path`, the file it is to become, when it cannot be written.
std::vector<PackedEntry> pack_tree_into(const std::string& root, std::FILE* archive,
                                        const std::string& shown_path);

}  // namespace updateToQuelmira2
