/*
 * Decodes an entry's data piece by piece and checks it against its records. Both read() and
 * finish() draw on fetch(), which counts and sums each piece as it leaves the decoder; the CRC-32
 * and a shortfall show only at the end, so bytes handed out earlier are not yet verified.
 */
#include "zip_entry_reader.h"

#include <algorithm>

#include "deflate_codec.h"
#include "error.h"
#include "zip_decoders.h"
#include "zip_estimates.h"

namespace updateToQuelmira2 {

namespace {

using Source = ArchiveSource;
using ArchiveEntry = ZipEntry;

}  // namespace

EntryData entry_data(const ZipEntry& entry) {
  return {entry.name, entry.method,        entry.crc,
          entry.size, entry.data_position, entry.compressed_size};
}

// Keeps a reference to `entry`, which must outlive the reader. The memory check comes before the
// decoder is made, so a refused entry costs nothing.
EntryReader::EntryReader(const ArchiveSource& source, const ZipEntry& entry, uint64_t memory_cap,
                         bool checked_by_caller)
    : entry_(entry), checked_by_caller_(checked_by_caller) {
  check_decodable(entry);
  if (kChunkSize + decoding_memory(source, entry) > memory_cap) fail_memory(entry.name);
  decoder_ = new_decoder(source, entry);
}

EntryReader::~EntryReader() = default;

void EntryReader::fetch() {
  const std::string_view decoded = decoder_->next();
  if (decoded.empty()) {
    ended_ = true;
    if (count_ != entry_.size) fail_entry(entry_.name, "data shorter than recorded");
    if (!checked_by_caller_ && crc_ != entry_.crc) fail_entry(entry_.name, "CRC-32 mismatch");
    return;
  }
  // Since count_ never passes the recorded size, this subtraction cannot wrap, as adding the two
  // counts might.
  if (decoded.size() > entry_.size - count_) fail_entry(entry_.name, "data longer than recorded");
  crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, decoded.data(), decoded.size()));
  count_ += decoded.size();
  pending_ = decoded;
}

bool EntryReader::read(std::string& out, size_t most) {
  const size_t had = out.size();
  // A call filled exactly by the last piece returns before the end is seen. The final checks run
  // in the next call, so callers must read until it returns false.
  while (most > 0 && !ended_) {
    if (pending_.empty()) {
      fetch();
      if (ended_) break;
    }
    const size_t n = std::min(most, pending_.size());
    out.append(pending_.substr(0, n));
    pending_.remove_prefix(n);
    most -= n;
  }
  return out.size() > had;
}

void EntryReader::finish() {
  // The rest is decoded, counted and summed, never copied.
  while (!ended_) {
    pending_ = {};
    fetch();
  }
}

std::string read_entry(const ArchiveSource& source, const ZipEntry& entry, uint64_t memory_cap) {
  if (entry.size > memory_cap) fail_memory(entry.name);
  // The decoded data and the decoder share one cap; the test above keeps the subtraction from
  // wrapping.
  EntryReader reader(source, entry, memory_cap - entry.size);
  std::string data;
  // What a damaged entry declares is not taken on trust.
  data.reserve(static_cast<size_t>(std::min<uint64_t>(entry.size, 64 << 20)));
  while (reader.read(data, kChunkSize)) {
  }
  return data;
}

void check_entry_data(std::string_view source, const EntryData& data) {
  ArchiveEntry entry;
  entry.name = data.name;
  entry.method = data.method;
  entry.crc = data.crc;
  entry.size = data.size;
  entry.compressed_size = data.compressed_size;
  entry.data_position = data.position;
  const Source bytes = source_in_memory(source);
  if (!inside(bytes, data.position, data.compressed_size))
    fail_entry(entry.name, "data ends early");
  EntryReader(bytes, entry, kNoMemoryLimit).finish();
}

}  // namespace updateToQuelmira2
