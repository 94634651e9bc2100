#include "update_to_quelmira2.h"

#include <exception>
#include <string>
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

constexpr std::string_view kNoValidZip = "No valid ZIP found in data.";

// Tries each local file header signature from the end as the archive's
// start. A start changes only which bytes before the archive's records are
// seen, so the directory is read once, and of the starts from which it reads
// the highest is extracted: every lower one would fail as it does.
EmbeddedArchive extract_embedded_archive(const ReplacedBytes& data, ScratchDirs& dirs) {
  const DirectoryReach reach = directory_reach(data.original);
  const std::vector<size_t> candidates = signature_positions(data.replaced);
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (!directory_reads_from(reach, data.original, *candidate)) continue;
    const std::string dir = hold_new_scratch_dir(dirs);
    try {
      extract_archive(
          ReplacedBytes{data.original.substr(*candidate), data.replaced.substr(*candidate)}, dir);
    } catch (const TargetWriteError&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(std::string(kNoValidZip) + " Cause: " + e.what());
    }
    return {*candidate, dir};
  }
  throw Error(std::string(kNoValidZip));
}

}  // namespace

size_t update_bitwig_file(const std::string& file_path) {
  const std::string new_file_path = converted_copy_path(file_path, "_Quelmira2.bwproject");
  if (path_exists(new_file_path)) return 0;

  std::string data = read_file(file_path);
  // Same length, so every position and recorded offset stays valid.
  std::string modified_data = data;
  const size_t main_file_replacements =
      replace_all(modified_data, hex_form(kSourceClassId), hex_form(kTargetClassId));
  if (main_file_replacements == 0) return 0;

  return with_scratch_dirs([&](ScratchDirs& dirs) {
    // Entries are checked as they were: an ID standing literally in their
    // bytes would fail their CRC-32 once replaced.
    const EmbeddedArchive archive =
        extract_embedded_archive(ReplacedBytes{data, modified_data}, dirs);
    std::string().swap(data);  // let the input as it was go before packing
    update_vst_presets(archive.extracted_dir);
    const std::string packing_dir = hold_new_scratch_dir(dirs);
    const std::string temp_modified_zip_path = join_path(packing_dir, "modified.zip");
    overwrite_file(temp_modified_zip_path, "");
    pack_tree(archive.extracted_dir, temp_modified_zip_path);
    remove_held_scratch_dir(dirs, archive.extracted_dir);

    // The new archive's offsets count from its own first byte; nothing after
    // the old end record carries over.
    modified_data.resize(archive.offset);
    modified_data += read_file(temp_modified_zip_path);
    write_new_file(new_file_path, modified_data, file_path);
    return main_file_replacements;
  });
}

}  // namespace updateToQuelmira2
