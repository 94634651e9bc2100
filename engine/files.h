// Whole files read, and created never half-written through a temporary file;
// the converted copy's path and the tree walk.
#pragma once

#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host_system.h"
#include "project_context.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open file that is closed when it goes out of scope (errors of that late
// close are not seen: close files you wrote explicitly).
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

// A step given a file being created, open for reading and writing at its
// start.
using OpenFileStep = std::function<void(std::FILE* file)>;

// Creates a new file at `path`, never half-written: `fill` writes the whole
// file, in order, into the new, empty temporary file it is given, in the
// same folder. When `fill` returns, the file is flushed to the drive; then
// the context's test step is given its temporary path (TestPoint::
// kBeforeCheck), `check` (when given) reads it back and throws if it does
// not hold what was meant, and it is named `path` only if nothing has
// appeared there meanwhile, and the folder is flushed, so that after a power
// cut the name never stands without its data. Returns false, leaving what
// appeared (another process's copy, say), when something has. From its
// creation on, the temporary file is used only through the open file, never
// through its name, but to name or remove it, which first make sure that the
// name still stands for that file: the folder may be open to others, who may
// put a link there. It is removed on every failure, a failure of `fill` or
// `check` and a stop included; it is recorded in the context's record, so
// that a later run removes it when this one is killed (owned_paths.h). The
// file gets the permission bits of the file at `permissions_of` (for a
// converted copy, its project), and is private until it is whole; with ""
// it gets those of any new file.
bool create_file_via_temp(const std::string& path, const OpenFileStep& fill,
                          const std::string& permissions_of = "", const OpenFileStep& check = {},
                          const ProjectContext& context = {});

// create_file_via_temp() with `data` as the content.
bool write_new_file(const std::string& path, std::string_view data,
                    const std::string& permissions_of = "", const OpenFileStep& check = {},
                    const ProjectContext& context = {});

// "cannot write <path>: <cause>".
std::string cannot_write_message(const std::string& path, std::error_code ec);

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
