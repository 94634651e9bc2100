// The ZIP archive that ends a Bitwig project's data, found among the local
// file header signatures in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_dirs.h"
#include "zip_read.h"

namespace updateToQuelmira2 {

inline constexpr std::string_view kNoValidZip = "No valid ZIP found in data.";

// A project's bytes as they were and with the class ID's hex form replaced,
// which keeps their length.
struct ReplacedBytes {
  std::string_view original;
  std::string_view replaced;
};

// Extracts the archive in `data.replaced` as extract_archive() does, except
// that an entry whose data the replacement changed is checked (CRC-32) as it
// was in `data.original`: an ID standing literally in its bytes would fail
// the check once replaced.
std::vector<ExtractedFile> extract_replaced_archive(const ReplacedBytes& data,
                                                    const std::string& target_dir);

struct EmbeddedArchive {
  size_t offset;                     // where the archive begins in the project file
  std::string extracted_dir;         // held scratch directory holding its entries
  std::vector<ExtractedFile> files;  // written there
};

// Tries each local file header signature from the end as the start of the
// archive that ends `data`, and extracts the first one that reads into a
// scratch directory held in `dirs`: the same start and entries as trying
// each in turn until one extracts. Throws Error kNoValidZip (followed by
// the cause when the archive was found but failed), or the
// TargetWriteError of a target that refuses.
EmbeddedArchive extract_embedded_archive(const ReplacedBytes& data, ScratchDirs& dirs);

}  // namespace updateToQuelmira2
