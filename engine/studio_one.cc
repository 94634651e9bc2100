#include "update_to_quelmira2.h"

#include "class_ids.h"
#include "error.h"
#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "presets.h"
#include "read_back.h"
#include "scratch_dirs.h"
#include "zip_read.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

namespace {

constexpr std::string_view kDeviceDocument = "Devices/audiosynthfolder.xml";

// The device document must be there; its absence is worded as such.
void require_device_document(const std::string& path) {
  if (!path_exists(path) || is_directory(path))
    throw Error("no " + std::string(kDeviceDocument) + " in the song");
}

}  // namespace

// The song is read from its file in pieces; its documents and presets are
// changed in place.
uint64_t studio_one_memory_needed(const std::string& path) {
  return kBufferMemory + repacking_memory(path);
}

// Its archive is extracted in the temporary folder; the copy is packed
// beside the song.
uint64_t studio_one_temp_space_needed(const std::string& path) {
  return repacking_space(path, false);
}

size_t update_studio_one_file(const std::string& file_path, const TempFileStep& before_check) {
  const std::string new_file_path = converted_copy_path(file_path, kStudioOneSong.copy_suffix);
  if (path_exists(new_file_path)) return 0;

  return with_scratch_dirs([&](ScratchDirs& dirs) -> size_t {
    const std::string temp_dir = hold_new_scratch_dir(dirs);
    std::vector<ExtractedFile> files;
    {
      const MemoryReservation decoding(memory_left(kBufferMemory));
      files = extract_archive(ArchiveFile{file_path}, temp_dir);
    }

    // Songs written on Windows may spell these names in any letter case.
    const std::string audiosynthfolder_path =
        join_path_any_case(join_path_any_case(temp_dir, "Devices"), "audiosynthfolder.xml");
    require_device_document(audiosynthfolder_path);
    const std::string device_document = name_below(temp_dir, audiosynthfolder_path);
    const std::string from = dashed_form(kSourceClassId), to = dashed_form(kTargetClassId);
    // Replaced in place through a window, however large the document.
    const std::vector<uint64_t> replaced =
        replace_in_file(audiosynthfolder_path, in_temporary_folder(device_document), from, to);
    if (replaced.empty()) return 0;
    account_replacements(files, device_document, replaced, from, to);

    account_rewritten_presets(files, update_vst_presets(temp_dir, "Presets"));
    const bool written = create_file_via_temp(
        new_file_path, [&](std::FILE* copy) { pack_tree_into(temp_dir, copy, new_file_path); },
        file_path, [&](std::FILE* copy) { check_archive_copy(copy, "", files); }, before_check);
    return written ? replaced.size() : 0;
  });
}

}  // namespace updateToQuelmira2
