// What converting one project holds in memory at its peak, as its converter
// states it before it starts, from the file's size and what the file's
// headers declare. The batch run keeps the projects that it converts side by
// side within its memory budget by these figures.
#pragma once

#include <cstdint>
#include <string>

namespace updateToQuelmira2 {

// Buffers of a conversion's own, whatever its project.
inline constexpr uint64_t kBufferMemory = 1 << 20;

uint64_t ableton_memory_needed(const std::string& path);
uint64_t bitwig_memory_needed(const std::string& path);
uint64_t studio_one_memory_needed(const std::string& path);

// Extracting the ZIP archive in the file at `path` (also behind other bytes)
// and packing its tree again; 0 when its directory cannot be read, since
// extracting then fails before it holds much.
uint64_t repacking_memory(const std::string& path);

// The size of the regular file at `path`; 0 for anything else, which is
// never opened here (opening a pipe could block).
uint64_t regular_file_size(const std::string& path);

}  // namespace updateToQuelmira2
