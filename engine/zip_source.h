// The bytes a ZIP archive is read from, and how reading them fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// An archive stored in a file.
struct ArchiveFile {
  std::string path;
};

// The bytes an archive is read from: memory, or an open file read at
// positions, so that only the records and pieces of one entry's data are
// held at a time. Nothing before its first byte is read.
struct ArchiveSource {
  std::string_view memory;
  std::FILE* file = nullptr;
  uint64_t size = 0;
};

ArchiveSource source_in_memory(std::string_view bytes);

// Records and compressed data are read in pieces of at most this size.
inline constexpr size_t kChunkSize = 1 << 20;

bool inside(const ArchiveSource& source, uint64_t pos, uint64_t length);

// Bytes [pos, pos + length) of the source, which the caller has checked lie
// inside it: a view of the memory, or the file's bytes read into `buffer`.
std::string_view read_span(const ArchiveSource& source, uint64_t pos, size_t length,
                           std::string& buffer);

[[noreturn]] void fail_entry(const std::string& name, const std::string& cause);

[[noreturn]] void fail_memory(const std::string& name);

}  // namespace updateToQuelmira2
