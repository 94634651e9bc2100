#include "files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "error.h"
#include "owned_paths.h"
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
  if (std::fclose(raw) != 0 && !ec) ec = stdio_error();
  return ec;
}

std::string folder_of(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return path.substr(0, i);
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

bool create_file_via_temp(const std::string& path, const OpenFileStep& fill,
                          const std::string& permissions_of, const OpenFileStep& check,
                          const ProjectContext& context) {
  // Standing in for a run's record when no run gives one.
  std::optional<RunRecord> own_record;
  RunRecord& record = context.record ? *context.record : own_record.emplace();
  std::string temp_path;
  std::FILE* opened = nullptr;
  std::error_code ec = record.create_temporary_file(
      folder_of(path), permissions_of.empty() ? NewPath::kFile : NewPath::kPrivateFile, &temp_path,
      &opened);
  if (ec) throw Error("cannot create a file in the folder of " + path + ": " + ec.message());
  FilePtr temp(opened);
  // Closed first: on Windows an open file stays until it is closed.
  auto remove_temp = [&] {
    temp.reset();
    record.remove_temporary_file(temp_path);
  };
  try {
    context.reach(TestPoint::kBetweenPieces, path);
    fill(temp.get());
    if (!permissions_of.empty() && (ec = copy_permission_bits(permissions_of, temp.get())))
      throw Error("cannot give " + path + " the permissions of " + permissions_of + ": " +
                  ec.message());
    if ((ec = flush_file(temp.get()))) throw Error(cannot_write_message(path, ec));
    context.reach(TestPoint::kBeforeCheck, temp_path);
    errno = 0;
    if (check && std::fseek(temp.get(), 0, SEEK_SET) != 0)
      throw Error("cannot read " + path + ": " + stdio_error().message());
    if (check) check(temp.get());
  } catch (...) {
    remove_temp();
    throw;
  }
  temp.reset();  // read only since it was flushed: closing it loses nothing
  ec = record.move_temporary_file(temp_path, path);
  if (!ec) return true;
  remove_temp();
  // Another process (a run converting the same folder) named its copy first.
  if (ec == std::errc::file_exists) return false;
  if (ec == std::errc::no_such_file_or_directory)
    throw Error("cannot create " + path + ": its temporary file was removed or replaced meanwhile");
  throw Error("cannot create " + path + ": " + ec.message());
}

bool write_new_file(const std::string& path, std::string_view data,
                    const std::string& permissions_of, const OpenFileStep& check,
                    const ProjectContext& context) {
  return create_file_via_temp(
      path,
      [&](std::FILE* out) {
        errno = 0;
        if (std::fwrite(data.data(), 1, data.size(), out) != data.size())
          throw Error(cannot_write_message(path, stdio_error()));
      },
      permissions_of, check, context);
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

std::string converted_copy_path(const std::string& file_path, std::string_view suffix) {
  std::string folder = folder_of(file_path);
  std::string name = file_path.substr(folder.size());
  size_t dot = name.rfind('.');
  // A name of nothing but dots before its last one keeps them all as its base.
  if (dot != std::string::npos && name.find_first_not_of('.') < dot) name.resize(dot);
  return folder + name + std::string(suffix);
}

void walk_files(const std::string& folder, const FileVisitor& visit,
                const FolderGate& before_listing, const ListingFailure& unlisted) {
  if (before_listing && !before_listing(folder)) return;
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
