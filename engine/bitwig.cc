#include "update_to_quelmira2.h"

#include <string>

#include "class_ids.h"
#include "embedded_archive.h"
#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "platform.h"
#include "presets.h"
#include "read_back.h"
#include "scratch_dirs.h"
#include "text_scan.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

// The project is held twice, as it was and replaced, while its archive is
// extracted; the copy is written from the packed archive in pieces.
uint64_t bitwig_memory_needed(const std::string& path) {
  return kBufferMemory + 2 * regular_file_size(path) + repacking_memory(path);
}

// Its archive is extracted and packed again in the temporary folder.
uint64_t bitwig_temp_space_needed(const std::string& path) { return repacking_space(path, true); }

size_t update_bitwig_file(const std::string& file_path, const TempFileStep& before_check) {
  const std::string new_file_path = converted_copy_path(file_path, kBitwigProject.copy_suffix);
  if (path_exists(new_file_path)) return 0;

  std::string data = read_file(file_path);
  // Same length, so every position and recorded offset stays valid.
  std::string modified_data = data;
  const size_t main_file_replacements =
      replace_all(modified_data, hex_form(kSourceClassId), hex_form(kTargetClassId));
  if (main_file_replacements == 0) return 0;
  require_free_space(temp_folder(), bitwig_temp_space_needed(file_path));
  const MemoryReservation decoding(memory_left(kBufferMemory + 2 * data.size()));

  return with_scratch_dirs([&](ScratchDirs& dirs) {
    // Entries are checked as they were: an ID standing literally in their
    // bytes would fail their CRC-32 once replaced.
    EmbeddedArchive archive = extract_embedded_archive(ReplacedBytes{data, modified_data}, dirs);
    std::string().swap(data);  // let the input as it was go before packing
    account_rewritten_presets(archive.files, update_vst_presets(archive.extracted_dir));
    const std::string packing_dir = hold_new_scratch_dir(dirs);
    const std::string temp_modified_zip_path = join_path(packing_dir, "modified.zip");
    pack_tree(archive.extracted_dir, temp_modified_zip_path, false,
              in_temporary_folder("the new archive"));
    remove_held_scratch_dir(dirs, archive.extracted_dir);

    // The new archive's offsets count from its own first byte; nothing after
    // the old end record carries over.
    const std::string_view project_data = std::string_view(modified_data).substr(0, archive.offset);
    const bool written = write_new_file(
        new_file_path, project_data, temp_modified_zip_path, file_path,
        [&](std::FILE* copy) { check_archive_copy(copy, project_data, archive.files); },
        before_check);
    return written ? main_file_replacements : size_t{0};
  });
}

}  // namespace updateToQuelmira2
