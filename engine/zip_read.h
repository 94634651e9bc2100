// Reading ZIP archives (PKWARE APPNOTE) into a directory tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

// An archive stored in a file.
struct ArchiveFile {
  std::string path;
};

// A file that extraction wrote: where below the target, and what the
// archive's entry gave it.
struct ExtractedFile {
  std::string name;        // its safe components joined by "/", as pack_tree() names it
  std::string entry_name;  // as the archive names it, decoded to UTF-8
  uint64_t size = 0;
  uint32_t crc = 0;  // CRC-32 of the content written
};

// An entry's data in the source of an extraction, and what its records say
// of it.
struct EntryData {
  std::string name;  // decoded to UTF-8, as messages name the entry
  uint16_t method = 0;
  uint32_t crc = 0;       // as recorded
  uint64_t size = 0;      // decoded, as recorded
  uint64_t position = 0;  // of its compressed data in the source
  uint64_t compressed_size = 0;
};

// Asked, where an entry's data would be checked against its recorded
// CRC-32, whether the caller has checked it itself; it may throw Error to
// refuse the entry.
using EntryCheck = std::function<bool(const EntryData&)>;

// Writes every entry of the archive below `target_dir` (an existing
// directory). The archive may follow other bytes, with offsets counting from
// its own first byte or from the source's; nothing before the source's first
// byte is read. Entry names are made safe so that nothing lands outside
// `target_dir`. Of entries of the same name, only the last is decoded; the
// others are checked in all that needs no decoding. Returns the files
// written, in the order of the central directory. Throws Error at the first
// failure; before writing anything: "archive entries overlap" when two
// entries share bytes of their local records and data, and "entries a:1
// and a_1 would both be written as a_1" when entries of different names
// would write one file (names that differ only in letter case, where the
// file system folds case). What was written before a failure stays. Throws
// TargetWriteError "not enough space in the temporary folder: needs 3.2 GB,
// 1.2 GB free" before writing anything when the sizes declared for the
// files to write exceed the free space where `target_dir` lies. Messages
// name files by their place below `target_dir`, never by its path. An
// entry that `checked_by_caller` vouches for is written without checking
// its CRC-32; its ExtractedFile has the CRC-32 of what was written.
std::vector<ExtractedFile> extract_archive(const ArchiveFile& source,
                                           const std::string& target_dir);
std::vector<ExtractedFile> extract_archive(std::string_view source, const std::string& target_dir,
                                           const EntryCheck& checked_by_caller = {});

// Decodes the entry's data at its position in `source` and throws Error "ZIP
// entry a.txt: CRC-32 mismatch", as extraction does, when its CRC-32 is not
// the recorded one.
void check_entry_data(std::string_view source, const EntryData& entry);

// What an archive's directory and its entries' headers declare.
struct DeclaredContents {
  uint64_t entries = 0;
  uint64_t directory_size = 0;   // bytes of its central directory records
  uint64_t total_size = 0;       // of all entries, decompressed
  uint64_t decoding_memory = 0;  // that extract_archive() holds at most for one entry
};

// Read from the directory, the local headers and the LZMA properties, without
// decoding any entry; nothing when the directory cannot be read.
std::optional<DeclaredContents> declared_contents(const ArchiveFile& source);

// Reads every entry of the archive in an open file as extract_archive()
// does, decoding its data and checking its CRC-32, but writes nothing.
// Returns the entries (names as recorded) in the order of the central
// directory. Throws Error at the first failure.
std::vector<PackedEntry> read_archive_entries(std::FILE* file);

// Thrown by extract_archive when the target's file system refuses what is
// written (disk full, no permission, quota): a fault of neither the archive
// nor its names.
struct TargetWriteError : Error {
  using Error::Error;
};

// Throws TargetWriteError "not enough space in the temporary folder: needs
// 3.2 GB, 1.2 GB free" when the file system that holds `folder` has less
// than `needed` bytes free. When the system cannot tell, writing will.
void require_free_space(const std::string& folder, uint64_t needed);

// For trying each position in `data` as the start of an archive that ends
// `data`: where its directory reads from, found by reading it once. A start
// only decides which bytes before the records are seen.
struct DirectoryReach {
  // Starts below this see every record in front of the end record; the
  // directory reads from them up to `highest_start`, when it reads at all.
  uint64_t far_below = std::numeric_limits<uint64_t>::max();
  std::optional<uint64_t> highest_start;
};

DirectoryReach directory_reach(std::string_view data);

// Whether extract_archive on the bytes of `data` from `start` on gets past
// reading the directory (every record, every local header inside the
// source), in constant time for all but the few starts near the end record.
bool directory_reads_from(const DirectoryReach& reach, std::string_view data, uint64_t start);

// The path components below the target directory at which an entry named
// `name` is written: the name ends at its first NUL; "/" and backslash separate
// (a name ending in either is a folder's);
// a leading drive or network share, empty components, "." and ".." are
// dropped; characters Windows forbids become "_"; trailing dots and spaces
// are removed, and components left empty dropped.
std::vector<std::string> safe_name_components(std::string_view name);

}  // namespace updateToQuelmira2
