// What converting one project holds in memory at its peak, and what its
// copy takes at most on the file system it is written on, as its converter
// states it before it starts, from the file's size and what the file's
// headers declare. The batch run keeps the projects that it converts side by
// side within its memory budget and the free space of each file system by
// these figures, and gives each converter what it may hold (ProjectContext).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// Buffers of a conversion's own, whatever its project.
inline constexpr uint64_t kBufferMemory = 1 << 20;

uint64_t ableton_memory_needed(const std::string& path);
uint64_t bitwig_memory_needed(const std::string& path);
uint64_t studio_one_memory_needed(const std::string& path);

// The most that a project's converted copy takes on its file system.
uint64_t ableton_copy_size(const std::string& path);
uint64_t bitwig_copy_size(const std::string& path);
uint64_t studio_one_copy_size(const std::string& path);

// Copying the ZIP archive in the file at `path` (also behind other bytes)
// into a new one: its directory, the copy's read back, one entry's decoder
// and the pieces being deflated, beside the largest entry that `held_whole`
// picks by its name, held whole; 0 when its directory cannot be read, since
// reading it then fails before it holds much.
uint64_t repacking_memory(const std::string& path,
                          const std::function<bool(std::string_view name)>& held_whole = {});

// The most that copying the ZIP archive in the file at `path` writes; 0
// when its directory cannot be read.
uint64_t packed_size(const std::string& path);

// What the file system takes beside a file's bytes for its own records.
inline constexpr uint64_t kFileRecordSpace = 64 << 10;

// The size of the regular file at `path`; 0 for anything else, which is
// never opened here (opening a pipe could block).
uint64_t regular_file_size(const std::string& path);

}  // namespace updateToQuelmira2
