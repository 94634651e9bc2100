// The ZIP archive that ends a Bitwig project's data, found among the local
// file header signatures in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "archive_copy.h"
#include "zip_entry_reader.h"

namespace updateToQuelmira2 {

inline constexpr std::string_view kNoValidZip = "No valid ZIP found in data.";

// A project's bytes with each occurrence of `was` replaced by text of the
// same length. The bytes as they were are rebuilt where they are asked for,
// so that the project is held once.
struct ReplacedBytes {
  std::string_view replaced;
  std::span<const uint64_t> at;  // where each occurrence began, ascending, from `offset`
  std::string_view was;
  uint64_t offset = 0;  // where `replaced` begins among the positions in `at`

  // The bytes from `start` on.
  ReplacedBytes from(size_t start) const;
  // Whether the `size` bytes at `position` differ from what they were.
  bool changed(uint64_t position, uint64_t size) const;
  // The `size` bytes at `position` as they were, fewer where the bytes end.
  std::string original(uint64_t position, uint64_t size) const;
};

// The archive in `data.replaced` as it is read: an entry whose data the
// replacement changed is checked (CRC-32) as it was, since an ID standing
// literally in its bytes would fail the check once replaced; entries whose
// names differed as decoded text but are one once replaced are refused,
// since the copy could hold only one of them.
struct ReplacedArchive {
  ArchiveSource source;
  CopyPlan plan;
  EntryCheck checked;  // vouches for the changed entries it has checked
};
// Its directory may hold at most `memory_cap` bytes (NotEnoughMemory).
// `between_entries` is called as its copy is planned.
ReplacedArchive read_replaced_archive(const ReplacedBytes& data,
                                      uint64_t memory_cap = kNoMemoryLimit,
                                      const std::function<void()>& between_entries = {});

// Tries each local file header signature from the end as the start of the
// archive that ends `data`, and has `copy` write the copy of the highest
// one from which the directory reads: the same start and entries as trying
// each in turn until one reads whole, since every lower one would fail as
// it does. Returns that start. Throws Error kNoValidZip, followed by the
// cause when a reader's Error in `copy` refuses the archive found; `copy`'s
// other failures (ArchiveWriteError, NotEnoughMemory, Stopped) pass
// unchanged. The directory may hold at most `memory_cap` bytes.
// `between_entries` is called as the archive's copy is planned.
using ArchiveAttempt = std::function<void(size_t start, const ReplacedArchive& archive)>;
size_t copy_embedded_archive(const ReplacedBytes& data, uint64_t memory_cap,
                             const ArchiveAttempt& copy,
                             const std::function<void()>& between_entries = {});

}  // namespace updateToQuelmira2
