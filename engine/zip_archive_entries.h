// Reading back a whole archive that was written, its entries decoded side by
// side.
#pragma once

#include <cstdio>
#include <vector>

#include "zip_format.h"

namespace updateToQuelmira2 {

// Reads every entry of the archive in an open file, decoding its data and
// checking its CRC-32. Returns the entries (names as recorded, decoded) in
// the order of the central directory. Throws Error at the first failure.
std::vector<PackedEntry> read_archive_entries(std::FILE* file);

}  // namespace updateToQuelmira2
