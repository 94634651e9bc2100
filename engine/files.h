// Whole-file reading and writing, folder listing and the tree walk.
#pragma once

#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host_services.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open file that is closed when it goes out of scope (errors of that late
// close are not seen: close files you wrote explicitly).
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading (or in `mode`) and gives its size in
// `size`. Anything else (a folder, a pipe, a device, which could block
// forever) is refused. Throws Error beginning with `what`, e.g. "cannot read
// file: Is a directory".
FilePtr open_regular_file(const std::string& path, const std::string& what, uint64_t* size,
                          const char* mode = "rb");

// Reads a whole file. Throws Error naming the cause, e.g.
// "cannot read file: No such file or directory".
std::string read_file(const std::string& path);

// Creates a new file at `path`, never half-written: `fill` writes the whole
// file at the temporary path it is given, in the same folder (an empty file
// exists there already). When `fill` returns, the file is flushed to the
// drive, then `check` (when given) reads it back and throws if it does not
// hold what was meant; then it is moved into place, only if nothing has
// appeared at `path` meanwhile, and the folder is flushed, so that after a
// power cut the name never stands without its data. The temporary file is
// removed on every failure, a failure of `fill` or `check` included, and
// when the run is interrupted; a killed run's are removed by a later run
// (owned_paths.h). The file gets the permission bits of the file at
// `permissions_of` (for a converted copy, its project), and is private until
// it is whole; with "" it gets those of any new file.
void create_file_via_temp(const std::string& path, const TempFileStep& fill,
                          const std::string& permissions_of = "", const TempFileStep& check = {});

// create_file_via_temp() with the content that `write` writes into the
// temporary file, open at its start.
void create_file_writing(const std::string& path, const std::function<void(std::FILE* out)>& write,
                         const std::string& permissions_of = "", const TempFileStep& check = {});

// create_file_via_temp() with `data` as the content.
void write_new_file(const std::string& path, std::string_view data,
                    const std::string& permissions_of = "", const TempFileStep& check = {});

// `check` preceded by `before` (when given), both given the same path.
TempFileStep checked_after(const TempFileStep& before, TempFileStep check);

// "cannot write <path>: <cause>".
std::string cannot_write_message(const std::string& path, std::error_code ec);

// The name of `path`, a path below `root` that the walk or join_path()
// built, relative to `root` with "/" between its components.
std::string name_below(const std::string& root, const std::string& path);

// A directory, or a symbolic link to one.
bool is_directory(const std::string& path);

// The converted copy's path: the file name of `file_path` less its last
// extension, followed by `suffix` (a format's copy_suffix), in the same folder.
std::string converted_copy_path(const std::string& file_path, std::string_view suffix);

// Walks the tree below `folder` top-down: each folder's files first, in
// listing order, then each subfolder with everything below it. Folders that
// cannot be listed and links to folders are passed over. `relative` is the
// file's path below `folder` with "/" between components. `before_listing`,
// when given, is called with each folder just before it is listed; when it
// returns false, that folder is passed over.
using FileVisitor = std::function<void(const std::string& path, const std::string& relative)>;
using FolderGate = std::function<bool(const std::string& folder)>;
void walk_files(const std::string& folder, const FileVisitor& visit,
                const FolderGate& before_listing = {});

}  // namespace updateToQuelmira2
