// Checks of a converted copy, read back from disk before it gets its name:
// what a faulty drive, a memory fault or our own writers could have spoiled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_copy.h"
#include "project_context.h"

namespace updateToQuelmira2 {

// Size and CRC-32 of a document, kept while converting it to compare with
// what the written copy decompresses to.
struct ContentDigest {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest digest_of(std::string_view content);

// Throws Error("the converted copy did not read back correctly: <cause>")
// unless the gzip stream in the open file `copy` decompresses, its CRC-32
// and size hold, and its content has the digest `expected`.
void check_live_set_copy(std::FILE* copy, const ContentDigest& expected);

// A converted archive must hold every file of its project, with the
// content the conversion gave it: that is each CopiedFile, once
// account_replacements() has been told what the conversion changed.
//
// The conversion replaced `from` by `to` (of the same length) at
// `positions` of `file`: the copy must hold those bytes changed and no
// others. Throws Error when a position lies past the file's end.
void account_replacements(CopiedFile& file, const std::vector<uint64_t>& positions,
                          std::string_view from, std::string_view to);

// account_replacements() for the presets that copy_archive() re-labelled.
void account_relabelled_presets(CopiedArchive& copied);

// copy_archive() as a converter runs it for its copy at `copy_path`, within
// `context` (its test step and stop between pieces, its threads and
// compressors). Returns the files as the copy holds them, the re-labelled
// presets accounted for.
std::vector<CopiedFile> copy_project_archive(const ArchiveSource& source, const CopyPlan& plan,
                                             std::FILE* out, const std::string& copy_path,
                                             const CopyChanges& changes,
                                             const EntryCheck& checked_by_caller,
                                             uint64_t memory_cap, const ProjectContext& context);

// Throws Error("the converted copy did not read back correctly: <cause>")
// unless the open file `copy` begins with `prefix`, followed by an archive
// of which every entry decodes with its CRC-32 holding (on the threads of
// `threads` that are free), that holds exactly the files `expected`, under
// their names as written (bytes and flag bit 11) and with their sizes and
// CRC-32s. `between_entries` is called as its entries are read.
void check_archive_copy(std::FILE* copy, std::string_view prefix,
                        const std::vector<CopiedFile>& expected, ThreadSlots& threads,
                        const std::function<void()>& between_entries = {});

}  // namespace updateToQuelmira2
