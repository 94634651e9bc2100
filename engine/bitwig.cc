#include "update_to_quelmira2.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive_copy.h"
#include "class_ids.h"
#include "embedded_archive.h"
#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "platform.h"
#include "presets.h"
#include "read_back.h"
#include "temp_copy.h"
#include "text_scan.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

// The project is held once, replaced, while its archive is copied; an entry
// that replacing changed is rebuilt as it was to be checked, at most the
// project's size again.
uint64_t bitwig_memory_needed(const std::string& path) {
  return kBufferMemory + 2 * regular_file_size(path) + repacking_memory(path);
}

// The project data, at most the whole file, and the archive packed anew.
uint64_t bitwig_copy_size(const std::string& path) {
  return kFileRecordSpace + regular_file_size(path) + packed_size(path);
}

size_t convert_bitwig_project(const std::string& file_path, const ProjectContext& context) {
  const std::string new_file_path = converted_copy_path(file_path, kBitwigProject.copy_suffix);
  if (path_exists(new_file_path)) return 0;

  std::string data = read_file(file_path, context.memory_left(kBufferMemory));
  const std::string source_id = hex_form(kSourceClassId);
  // Same length, so every position and recorded offset stays valid.
  const std::vector<uint64_t> replaced_at = replace_all(data, source_id, hex_form(kTargetClassId));
  const size_t main_file_replacements = replaced_at.size();
  if (main_file_replacements == 0) return 0;
  const uint64_t memory_cap = context.memory_left(kBufferMemory + 2 * data.size());

  const std::function<void()> between_entries = [&] {
    context.reach(TestPoint::kBetweenEntries, new_file_path);
  };
  TempCopy copy(new_file_path, file_path, context);
  std::string_view project_data;
  std::vector<CopiedFile> expected;
  // Entries are checked as they were: an ID standing literally in their
  // bytes would fail their CRC-32 once replaced.
  copy_embedded_archive(
      ReplacedBytes{data, replaced_at, source_id}, memory_cap,
      [&](size_t start, const ReplacedArchive& archive) {
        // The new archive's offsets count from its own first byte; nothing
        // after the old end record carries over.
        project_data = std::string_view(data).substr(0, start);
        errno = 0;
        if (std::fwrite(project_data.data(), 1, project_data.size(), copy.file()) !=
            project_data.size())
          throw ArchiveWriteError(cannot_write_message(new_file_path, stdio_error()));
        expected = copy_project_archive(archive.source, archive.plan, copy.file(), new_file_path,
                                        CopyChanges{"", {}, is_preset_name}, archive.checked,
                                        memory_cap, context);
      },
      between_entries);
  check_archive_copy(copy.read_back(), project_data, expected, context.pools->threads,
                     between_entries);
  return copy.commit() ? main_file_replacements : 0;
}

}  // namespace updateToQuelmira2
