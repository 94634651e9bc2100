// The ZIP archive that ends a Bitwig project's data, found among the local
// file header signatures in it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "archive_copy.h"
#include "zip_read.h"

namespace updateToQuelmira2 {

inline constexpr std::string_view kNoValidZip = "No valid ZIP found in data.";

// A project's bytes as they were and with the class ID's hex form replaced,
// which keeps their length.
struct ReplacedBytes {
  std::string_view original;
  std::string_view replaced;
};

// The archive in `data.replaced` as it is read: an entry whose data the
// replacement changed is checked (CRC-32) as it was in `data.original`,
// since an ID standing literally in its bytes would fail the check once
// replaced; entries whose names differ in `data.original` but not once
// replaced are refused, since the copy could hold only one of them.
struct ReplacedArchive {
  ArchiveSource source;
  CopyPlan plan;
  EntryCheck checked;  // vouches for the changed entries it has checked
};
// Its directory may hold at most `memory_cap` bytes (NotEnoughMemory).
ReplacedArchive read_replaced_archive(const ReplacedBytes& data,
                                      uint64_t memory_cap = kNoMemoryLimit);

// Tries each local file header signature from the end as the start of the
// archive that ends `data`, and has `copy` write the copy of the highest
// one from which the directory reads: the same start and entries as trying
// each in turn until one reads whole, since every lower one would fail as
// it does. Returns that start. Throws Error kNoValidZip, followed by the
// cause when a reader's Error in `copy` refuses the archive found; `copy`'s
// other failures (ArchiveWriteError, NotEnoughMemory, Stopped) pass
// unchanged. The directory may hold at most `memory_cap` bytes.
using ArchiveAttempt = std::function<void(size_t start, const ReplacedArchive& archive)>;
size_t copy_embedded_archive(const ReplacedBytes& data, uint64_t memory_cap,
                             const ArchiveAttempt& copy);

}  // namespace updateToQuelmira2
