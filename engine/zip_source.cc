/*
 * Reads spans of an archive from memory or from a file through one call, and words the errors that
 * name a failed entry.
 */
#include "zip_source.h"

#include <system_error>

#include "error.h"
#include "platform.h"

namespace updateToQuelmira2 {

bool inside(const ArchiveSource& source, uint64_t pos, uint64_t length) {
  // Subtracting after the first test cannot wrap, as pos + length could: with size 100 and pos 90,
  // length 10 passes and 11 fails.
  return pos <= source.size && length <= source.size - pos;
}

std::string_view read_span(const ArchiveSource& source, uint64_t pos, size_t length,
                           std::string& buffer) {
  if (!source.file) return source.memory.substr(pos, length);
  buffer.resize(length);
  if (std::error_code ec = read_at(source.file, pos, buffer.data(), length))
    throw Error("cannot read the ZIP archive: " + ec.message());
  // This view points into `buffer`, so it holds only until the caller next changes or destroys it.
  return buffer;
}

[[noreturn]] void fail_entry(const std::string& name, const std::string& cause) {
  throw Error("ZIP entry " + name + ": " + cause);
}

[[noreturn]] void fail_memory(const std::string& name) {
  throw NotEnoughMemory("not enough memory to decode ZIP entry " + name);
}

ArchiveSource source_in_memory(std::string_view bytes) {
  return ArchiveSource{bytes, nullptr, bytes.size()};
}

}  // namespace updateToQuelmira2
