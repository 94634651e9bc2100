// A project's ZIP archive copied into a new archive in one pass: each entry
// read from the project, changed where the conversion changes it, and
// deflated straight into the copy, under the name the project gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "run_pools.h"
#include "zip_entry_reader.h"
#include "zip_write.h"

namespace updateToQuelmira2 {

// The files of an archive as its copy holds them.
struct CopyPlan {
  struct File {
    size_t entry;      // in `entries`: the last entry of its name
    std::string name;  // its safe path (safe_path())
    ZipName written;   // `name` in the encoding of its entry's name
  };
  std::vector<ZipEntry> entries;  // in the order of the central directory
  std::vector<File> files;        // in the copy's order
};

// Reads the archive's directory and names its files. Each file keeps its
// entry's name, made safe only as a path (safe_path()) and
// written in the encoding its entry used; folder entries give nothing.
// Entries of the same name, as decoded text, are one file, whose data and
// recorded name are the last one's; the earlier ones are checked in all that needs no
// decoding (a stored one's CRC-32, unless `checked_by_caller` vouches for
// it). The copy's order: each folder's files before its subfolders, files
// and folders in the order in which the directory first names them. Throws
// Error: "entries a/../b and b would both be written as b" for different
// names that reach one path, "entry a/b would be written inside the file a",
// or the reader's message; NotEnoughMemory when the directory would take
// more than `memory_cap` bytes. Takes time linear in the names' length.
// `between_entries` is called before each entry is looked at.
CopyPlan plan_copy(const ArchiveSource& source, const EntryCheck& checked_by_caller = {},
                   uint64_t memory_cap = kNoMemoryLimit,
                   const std::function<void()>& between_entries = {});

// Reads every file's data as copy_archive() would, in the order of the
// directory, and throws the reader's Error for the first that fails: for
// an archive that is not copied, so that damage is still found.
// `between_entries` is called before each file is read.
void check_files_data(const ArchiveSource& source, const CopyPlan& plan, uint64_t memory_cap,
                      const std::function<void()>& between_entries = {});

// A file of the copy as the project holds it: what the copy must hold,
// once the conversion's changes are accounted for (read_back.h).
struct CopiedFile {
  std::string name;        // in the copy
  std::string entry_name;  // as the project names it, decoded
  uint64_t size = 0;
  uint32_t crc = 0;  // CRC-32 of the project's data, as read
  ZipName written;   // `name` as the copy records it
};

// What the conversion changes in the files it copies.
struct CopyChanges {
  // One file whose content the conversion gives whole (its size unchanged),
  // by its name in the copy; its data is not read again.
  std::string replaced_name;
  std::string_view replaced_content;
  // Whether a file is a preset whose class-ID field is re-labelled.
  std::function<bool(const std::string& name)> is_preset;
};

struct CopiedArchive {
  std::vector<CopiedFile> files;   // in the copy's order
  std::vector<size_t> relabelled;  // the presets re-labelled, by their place in `files`
};

// Writes the archive of `plan` from the file's position on (its offsets
// counting from there), named `shown_path` in messages: every file's data
// decoded and CRC-checked (unless `checked_by_caller` vouches for it),
// changed as `changes` says, and deflated, pieces side by side on the
// threads of `pools` that are free. No entry's decoder may hold more than
// `memory_cap`. `between_pieces` is called before each piece is written.
// Throws the reader's Error for a damaged entry, ArchiveWriteError when
// the file cannot be written.
CopiedArchive copy_archive(const ArchiveSource& source, const CopyPlan& plan, std::FILE* out,
                           const std::string& shown_path, const CopyChanges& changes,
                           const EntryCheck& checked_by_caller, uint64_t memory_cap,
                           RunPools& pools, const std::function<void()>& between_pieces = {});

}  // namespace updateToQuelmira2
