/*
 * Adds up what an archive's directory declares and what reading it would hold, in one pass over
 * the records. declared_contents() locates the directory, then visits one entry at a time, summing
 * sizes and keeping the largest figure that decoding_memory() gives. An Error on the way becomes
 * an empty result instead of reaching the caller.
 */
#include "zip_estimates.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "byte_order.h"
#include "error.h"
#include "files.h"
#include "zip_decoders.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

namespace {

using Source = ArchiveSource;
using ArchiveEntry = ZipEntry;

// The dictionary that the LZMA entry's header asks for, as read_lzma_header()
// takes it.
uint64_t lzma_dictionary(const Source& source, const ArchiveEntry& entry) {
  // read_lzma_header() refuses data this short before it allocates a dictionary.
  if (entry.compressed_size < 9) return 0;
  std::string buffer;
  const std::string_view prefix = read_span(source, entry.data_position, 9, buffer);
  // The size follows 2 bytes of version, 2 of properties size and 1 property byte, hence offset 5.
  // A header asking for 64 MiB in an entry of 1 MiB counts as 1 MiB.
  return std::min<uint64_t>(lzma_dictionary_needed(read_le32(prefix.data() + 5), entry.size),
                            kLzmaMemoryLimit);
}

}  // namespace

uint64_t decoding_memory(const ArchiveSource& source, const ZipEntry& entry) {
  constexpr uint64_t kDecoderState = 64 << 10;
  switch (entry.method) {
    case kMethodDeflate:
      // WholeInflater holds the compressed and the decoded bytes together when it reads from a
      // file.
      if (decoded_whole(entry)) return entry.compressed_size + entry.size;
      return kDecoderState;
    case kMethodBzip2:
      return (4 << 20) + kDecoderState;  // blocks of up to 900 kB, several tables each
    case kMethodLzma:
      return lzma_dictionary(source, entry) + kDecoderState;
    default:
      return 0;
  }
}

std::optional<DeclaredContents> declared_contents(
    const ArchiveFile& archive, const std::function<bool(std::string_view name)>& pick) {
  try {
    uint64_t size = 0;
    FilePtr file = open_regular_file(archive.path, "cannot read file", &size);
    const Source source{{}, file.get(), size};
    std::string buffer;
    const Directory dir = locate_directory(source, buffer);
    DeclaredContents contents;
    contents.directory_size = dir.size;
    uint64_t most = 0, name_bytes = 0;
    for_each_entry(source, dir, [&](ArchiveEntry&& entry) {
      ++contents.entries;
      name_bytes += entry.raw_name.size();
      contents.total_size += entry.size;
      if (pick && pick(entry.name))
        contents.largest_picked = std::max(contents.largest_picked, entry.size);
      // Must come before decoding_memory(), which reads an LZMA header at this position.
      entry.data_position = entry_data_position(source, entry);
      most = std::max(most, decoding_memory(source, entry));
    });
    // A copy holds its names decoded too, up to three times as long.
    contents.directory_memory = entries_memory(contents.entries, 3 * name_bytes);
    contents.decoding_memory = kChunkSize + most;
    return contents;
  } catch (const Error&) {
    return std::nullopt;  // reading it fails too, before it holds much
  }
}

}  // namespace updateToQuelmira2
