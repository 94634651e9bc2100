/*
 * Reads and writes whole files, builds paths and walks folder trees on top of the platform layer's
 * calls. A failed read or write leaves as a thrown Error whose text ends in the system's cause,
 * while the walk hands a failed listing to a callback and goes on. Reading by path opens and sizes
 * the file first, then passes the open handle to the overload that does the reading.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "error.h"
#include "platform.h"
#include "size_text.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, std::error_code ec) {
  throw Error(what + ": " + ec.message());
}

// Writes all of `data` and closes the file.
std::error_code write_and_close(std::FILE* raw, std::string_view data) {
  errno = 0;
  std::error_code ec;
  if (std::fwrite(data.data(), 1, data.size(), raw) != data.size()) ec = stdio_error();
  errno = 0;
  // Closing writes out what stdio still buffers, so a full drive may show only here. It is done
  // after a failed write too, whose earlier error is kept.
  if (std::fclose(raw) != 0 && !ec) ec = stdio_error();
  return ec;
}

}  // namespace

FilePtr open_regular_file(const std::string& path, const std::string& what, uint64_t* size) {
  std::error_code ec;
  FilePtr file(open_regular_for_reading(path, size, &ec));
  if (!file) fail(what, ec);
  return file;
}

std::string read_file(const std::string& path, uint64_t most) {
  uint64_t size = 0;
  const FilePtr file = open_regular_file(path, "cannot read file", &size);
  if (size > most) throw NotEnoughMemory(not_enough_memory_message(size, false, "read the file"));
  return read_file(file.get());
}

std::string read_file(std::FILE* file) {
  uint64_t size = 0;
  errno = 0;
  if (std::error_code ec = open_file_size(file, &size); ec || std::fseek(file, 0, SEEK_SET) != 0)
    fail("cannot read file", ec ? ec : stdio_error());
  std::string data;
  // The size only spares regrowth: the loop reads until a short count, so a file that has grown or
  // shrunk since is still read to its end.
  data.reserve(static_cast<size_t>(size));
  prefer_large_pages(data.data(), data.capacity());
  char buffer[1 << 16];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    data.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file)) fail("cannot read file", stdio_error());
  return data;
}

std::string cannot_write_message(const std::string& path, std::error_code ec) {
  return "cannot write " + path + ": " + ec.message();
}

void overwrite_file(const std::string& path, std::string_view data) {
  std::error_code ec;
  std::FILE* raw = open_file(path, "wb", &ec);
  if (!raw) throw Error(cannot_write_message(path, ec));
  if ((ec = write_and_close(raw, data))) throw Error(cannot_write_message(path, ec));
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so one that points nowhere still counts as existing.
  return fs::exists(fs::symlink_status(to_native(path), ec));
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(to_native(path), ec);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && is_path_separator(folder.back())) return folder + name;
  return folder + kPathSeparator + name;
}

std::string folder_of(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return path.substr(0, i);
}

std::string converted_copy_path(const std::string& file_path, std::string_view suffix) {
  std::string folder = folder_of(file_path);
  std::string name = file_path.substr(folder.size());
  // Searched in the name alone, so a dot in the folder is never taken. In .hidden.als the last dot
  // is at 7 and the first other character at 1, so .hidden stays; in ..als they are at 1 and 2, so
  // nothing is cut.
  size_t dot = name.rfind('.');
  // A name of nothing but dots before its last one keeps them all as its base.
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) name.resize(dot);
  return folder + name + std::string(suffix);
}

void walk_files(const std::string& folder, const FileVisitor& visit,
                const FolderGate& before_listing, const ListingFailure& unlisted) {
  if (before_listing && !before_listing(folder)) return;
  // The listing is complete before the first visit, so files that a visit adds to this folder are
  // not visited themselves.
  std::vector<FolderEntry> entries;
  if (std::error_code ec = list_folder(folder, &entries)) {
    if (unlisted) unlisted(folder, ec);
    return;
  }
  for (const FolderEntry& e : entries)
    if (e.kind == FolderEntry::kFile) visit(join_path(folder, e.name));
  for (const FolderEntry& e : entries)
    if (e.kind == FolderEntry::kFolder)
      walk_files(join_path(folder, e.name), visit, before_listing, unlisted);
}

}  // namespace updateToQuelmira2
