// Whole files read; the converted copy's path and the tree walk.
#pragma once

#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "file_ptr.h"
#include "host_system.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// Opens a regular file for reading and gives its size in `size`. Anything
// else (a folder, a pipe, a device, which could block forever) is refused,
// also when put in the file's place meanwhile: it is never waited on.
// Throws Error beginning with `what`, e.g. "cannot read file: Is a
// directory".
FilePtr open_regular_file(const std::string& path, const std::string& what, uint64_t* size);

// Reads a whole file. Throws Error naming the cause, e.g.
// "cannot read file: No such file or directory"; NotEnoughMemory, before
// any of it is read, for a file of more than `most` bytes.
std::string read_file(const std::string& path, uint64_t most = kNoMemoryLimit);
// The same for an open file, from its start.
std::string read_file(std::FILE* file);

// "cannot write <path>: <cause>".
std::string cannot_write_message(const std::string& path, std::error_code ec);

// The folder of `path`, ending in its separator; empty for a bare name.
std::string folder_of(const std::string& path);

// A directory, or a symbolic link to one.
bool is_directory(const std::string& path);

// The converted copy's path: the file name of `file_path` less its last
// extension, followed by `suffix` (a format's copy_suffix), in the same folder.
std::string converted_copy_path(const std::string& file_path, std::string_view suffix);

// Walks the tree below `folder` top-down: each folder's files first, in
// listing order, then each subfolder with everything below it. Folders that
// cannot be listed and links to folders are passed over. `before_listing`,
// when given, is called with each folder just before it is listed; when it
// returns false, that folder is passed over. `unlisted`, when given, hears
// of each folder that cannot be listed, `folder` included, and why.
using FileVisitor = std::function<void(const std::string& path)>;
using FolderGate = std::function<bool(const std::string& folder)>;
using ListingFailure = std::function<void(const std::string& folder, std::error_code ec)>;
void walk_files(const std::string& folder, const FileVisitor& visit,
                const FolderGate& before_listing = {}, const ListingFailure& unlisted = {});

}  // namespace updateToQuelmira2
