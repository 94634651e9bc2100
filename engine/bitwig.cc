#include "bitwig.h"

#include <exception>
#include <string_view>
#include <vector>

#include "class_ids.h"
#include "error.h"
#include "files.h"
#include "presets.h"
#include "scratch_dirs.h"
#include "text_scan.h"
#include "zip_read.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

namespace {

constexpr std::string_view kSignature("PK\x03\x04", 4);  // local file header

struct EmbeddedArchive {
  size_t offset;              // where the archive begins in the project file
  std::string extracted_dir;  // held scratch directory holding its entries
};

// Every position of the signature, lowest first (a forward search is much
// faster than a backward one).
std::vector<size_t> signature_positions(std::string_view data) {
  std::vector<size_t> positions;
  for (size_t p = data.find(kSignature); p != std::string_view::npos;
       p = data.find(kSignature, p + kSignature.size()))
    positions.push_back(p);
  return positions;
}

bool is_empty_folder(const std::string& dir) {
  std::vector<FolderEntry> entries;
  return list_folder(dir, entries) && entries.empty();
}

// Tries each local file header signature from the end of `data` as the
// archive's start, until the bytes from there to the end extract completely.
EmbeddedArchive extract_embedded_archive(std::string_view data, ScratchDirs& dirs) {
  std::string dir;  // held for the next candidate; empty when none is
  const std::vector<size_t> candidates = signature_positions(data);
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (dir.empty()) dir = hold_new_scratch_dir(dirs);
    try {
      extract_archive(data.substr(*candidate), dir);
      return {*candidate, dir};
    } catch (const std::exception&) {
      // Any failure rejects this candidate only.
    }
    // Candidates inside the archive fail before writing anything; their
    // directory is as good as new and saves a make and remove per entry.
    if (!is_empty_folder(dir)) {
      remove_held_scratch_dir(dirs, dir);
      dir.clear();
    }
  }
  throw Error("No valid ZIP found in data.");
}

}  // namespace

size_t update_bitwig_file(const std::string& file_path) {
  const std::string new_file_path = converted_copy_path(file_path, "_Quelmira2.bwproject");
  if (path_exists(new_file_path)) return 0;

  std::string data = read_file(file_path);
  // Same length, so every position and recorded offset stays valid.
  const size_t main_file_replacements =
      replace_all(data, hex_form(kSourceClassId), hex_form(kTargetClassId));
  if (main_file_replacements == 0) return 0;

  return with_scratch_dirs([&](ScratchDirs& dirs) {
    const EmbeddedArchive archive = extract_embedded_archive(data, dirs);
    update_vst_presets(archive.extracted_dir);
    const std::string packing_dir = hold_new_scratch_dir(dirs);
    const std::string temp_modified_zip_path = join_path(packing_dir, "modified.zip");
    pack_tree(archive.extracted_dir, temp_modified_zip_path);
    remove_held_scratch_dir(dirs, archive.extracted_dir);

    // The new archive's offsets count from its own first byte; nothing after
    // the old end record carries over.
    data.resize(archive.offset);
    data += read_file(temp_modified_zip_path);
    write_new_file(new_file_path, data, file_path);
    return main_file_replacements;
  });
}

}  // namespace updateToQuelmira2
