// Reading back a whole archive that was written, its entries decoded side by
// side.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "thread_slots.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

// Reads every entry of the archive in an open file, decoding its data and
// checking its CRC-32. Returns the entries (names as recorded, decoded) in
// the order of the central directory, side by side on the threads of
// `threads` that are free. Throws Error at the first failure.
// `between_entries` is called as each entry or run of small ones is read.
std::vector<PackedEntry> read_archive_entries(ThreadSlots& threads, std::FILE* file,
                                              const std::function<void()>& between_entries = {});

}  // namespace updateToQuelmira2
