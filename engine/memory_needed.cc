#include "memory_needed.h"

#include <filesystem>
#include <system_error>

#include "host_system.h"
#include "update_to_quelmira2.h"
#include "zip_estimates.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

namespace {

// An entry's record beside its name, in the directory read and in the list
// of files packed.
constexpr uint64_t kRecordMemory = 256;

}  // namespace

uint64_t repacking_memory(const std::string& path,
                          const std::function<bool(std::string_view name)>& held_whole) {
  const std::optional<DeclaredContents> contents = declared_contents(ArchiveFile{path}, held_whole);
  if (!contents) return 0;
  // The directory read, then the copy's read back; one entry decoded while
  // pieces are deflated.
  const uint64_t records = contents->directory_memory + 2 * kRecordMemory * contents->entries;
  return records + contents->decoding_memory + packing_memory() + contents->largest_picked;
}

uint64_t packed_size(const std::string& path) {
  const std::optional<DeclaredContents> contents = declared_contents(ArchiveFile{path});
  if (!contents) return 0;
  return packed_size_bound(contents->total_size, contents->entries, contents->directory_size);
}

uint64_t regular_file_size(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path native = to_native(path);
  if (!std::filesystem::is_regular_file(native, ec)) return 0;
  const uint64_t size = std::filesystem::file_size(native, ec);
  return ec ? 0 : size;
}

}  // namespace updateToQuelmira2
