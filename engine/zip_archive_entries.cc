#include "zip_archive_entries.h"

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "error.h"
#include "ordered_work.h"
#include "platform.h"
#include "zip_directory.h"
#include "zip_entry_reader.h"
#include "zip_estimates.h"
#include "zip_source.h"

namespace updateToQuelmira2 {

namespace {

using Source = ArchiveSource;
using ArchiveEntry = ZipEntry;

// What a run of small entries read back together holds at most, read and
// decoded.
constexpr uint64_t kReadBackRun = 64 << 10;
// The largest copy that is read ahead whole to be read back.
constexpr uint64_t kMostPrefetched = 1ull << 30;

}  // namespace

std::vector<PackedEntry> read_archive_entries(ThreadSlots& threads, std::FILE* file,
                                              const std::function<void()>& between_entries) {
  uint64_t size = 0;
  if (std::error_code ec = open_file_size(file, &size))
    throw Error("cannot read file: " + ec.message());
  // From the drive ahead of the many small reads below, unless the file is
  // so large that what is read first may leave the cache before its turn.
  if (size <= kMostPrefetched) prefetch_file(file);
  const Source source{{}, file, size};
  const std::vector<ArchiveEntry> entries = read_zip_directory(source);
  // Entries are decoded side by side, as a copy's pieces were deflated side
  // by side, each thread holding about what a piece took: runs of small
  // ones, whose bytes lie together in the file, read in one go and decoded
  // from memory, and each larger one read as it decodes. The file is read
  // by one thread at a time where it cannot be read from several.
  auto small = [](const ArchiveEntry& e) {
    return e.compressed_size <= kPieceSize && e.size <= kPieceSize;
  };
  // A run starts with a small entry and takes the small ones after it whose
  // bytes follow in the file, as long as it holds at most kReadBackRun read
  // and as much decoded.
  std::vector<size_t> first_of_step;
  uint64_t decoded = 0;  // by the run being gathered
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    const ArchiveEntry* first = first_of_step.empty() ? nullptr : &entries[first_of_step.back()];
    const bool joins =
        first && small(*first) && small(e) &&
        e.data_position >= entries[i - 1].data_position + entries[i - 1].compressed_size &&
        e.data_position + e.compressed_size - first->data_position <= kReadBackRun &&
        decoded + e.size <= kReadBackRun;
    if (!joins) {
      first_of_step.push_back(i);
      decoded = 0;
    }
    decoded += e.size;
  }
  std::mutex reading;
  // Held by a large entry whose decoder holds more than a piece, so that
  // only one of them does at a time, as when the copy was written.
  std::mutex holding;
  run_in_order(
      threads, first_of_step.size(),
      [&](size_t step) {
        const size_t first = first_of_step[step];
        const size_t end =
            step + 1 < first_of_step.size() ? first_of_step[step + 1] : entries.size();
        if (!small(entries[first])) {
          // Where the file is read by one thread at a time, so is every
          // large entry.
          std::unique_lock<std::mutex> lock(reading, std::defer_lock);
          std::unique_lock<std::mutex> hold(holding, std::defer_lock);
          if (!kReadAtFromThreads)
            lock.lock();
          else if (decoding_memory(source, entries[first]) > kPieceSize)
            hold.lock();
          EntryReader(source, entries[first], kNoMemoryLimit).finish();
          return;
        }
        std::unique_lock<std::mutex> lock(reading);
        const uint64_t begin = entries[first].data_position;
        const ArchiveEntry& last = entries[end - 1];
        std::string bytes;
        const std::string_view data =
            read_span(source, begin, last.data_position + last.compressed_size - begin, bytes);
        lock.unlock();
        for (size_t i = first; i < end; ++i) {
          ArchiveEntry in_memory = entries[i];
          in_memory.data_position = 0;
          EntryReader(source_in_memory(data.substr(entries[i].data_position - begin,
                                                   entries[i].compressed_size)),
                      in_memory, kNoMemoryLimit)
              .finish();
        }
      },
      [&](size_t) {
        if (between_entries) between_entries();
      });
  std::vector<PackedEntry> read;
  for (const ArchiveEntry& entry : entries)
    read.push_back(
        {entry.name, {entry.raw_name, (entry.flags & kFlagUtf8Name) != 0}, entry.size, entry.crc});
  return read;
}

}  // namespace updateToQuelmira2
