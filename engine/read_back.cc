#include "read_back.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "class_ids.h"
#include "error.h"
#include "files.h"
#include "gzip.h"
#include "platform.h"
#include "presets.h"
#include "zip_archive_entries.h"

namespace updateToQuelmira2 {

namespace {

// Runs `check`, giving every failure of it the prefix that tells the user
// which step failed.
void reading_back(const std::function<void()>& check) {
  try {
    check();
  } catch (const Error& e) {
    throw Error(std::string("the converted copy did not read back correctly: ") + e.what());
  }
}

// The project's name of a file, and the copy's where they differ.
std::string described(const CopiedFile& file) {
  return file.entry_name == file.name ? file.entry_name
                                      : file.entry_name + " (as " + file.name + ")";
}

// Every entry read from the copy must be one of the files expected, with
// their content, and each of them must be there, its name recorded in the
// same bytes and encoding.
void compare_entries(const std::vector<PackedEntry>& read,
                     const std::vector<CopiedFile>& expected) {
  std::unordered_map<ZipName, const CopiedFile*, ZipNameHash> missing;  // by name as written
  for (const CopiedFile& file : expected) missing[file.written] = &file;
  for (const PackedEntry& entry : read) {
    const auto found = missing.find(entry.recorded);
    if (found == missing.end()) throw Error("entry " + entry.name + " is not the project's");
    const CopiedFile& file = *found->second;
    if (entry.size != file.size || entry.crc != file.crc)
      throw Error("entry " + described(file) + " differs from what the project holds");
    missing.erase(found);
  }
  for (const CopiedFile& file : expected)
    if (missing.contains(file.written))
      throw Error("entry " + described(file) + " of the project is missing");
}

uint32_t crc_of(std::string_view data) {
  return static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

// The linear part of a CRC-32 carried over `zeros` more zero bytes, in
// steps that z_off_t holds on every system.
uint32_t carried_over(uint32_t crc, uint64_t zeros) {
  constexpr uint64_t kStep = 1 << 30;
  for (; zeros > kStep; zeros -= kStep) crc = static_cast<uint32_t>(crc32_combine(crc, 0, kStep));
  return static_cast<uint32_t>(crc32_combine(crc, 0, static_cast<z_off_t>(zeros)));
}

// The first `size` bytes of the file (fewer when it is shorter).
std::string read_head(std::FILE* file, size_t size) {
  uint64_t file_size = 0;
  std::error_code ec = open_file_size(file, &file_size);
  std::string head(static_cast<size_t>(std::min<uint64_t>(size, file_size)), '\0');
  if (ec || (ec = read_at(file, 0, head.data(), head.size())))
    throw Error("cannot read file: " + ec.message());
  return head;
}

}  // namespace

ContentDigest digest_of(std::string_view content) { return {content.size(), crc_of(content)}; }

void check_live_set_copy(std::FILE* copy, const ContentDigest& expected) {
  reading_back([&] {
    if (digest_of(gzip_decompress(read_file(copy))) != expected)
      throw Error("its content differs from the converted set");
  });
}

// CRC-32 is affine in the data: for contents of one length, crc(a ^ d) =
// crc(a) ^ crc(d) ^ crc(zeros). A change d that is zero but for `delta` at
// one place adds the linear part of crc(delta), carried over the bytes
// after it, so the content changed needs not be read.
void account_replacements(CopiedFile& file, const std::vector<uint64_t>& positions,
                          std::string_view from, std::string_view to) {
  std::string delta(from.size(), '\0');
  for (size_t i = 0; i < delta.size(); ++i) delta[i] = static_cast<char>(from[i] ^ to[i]);
  const uint32_t change = crc_of(delta) ^ crc_of(std::string(delta.size(), '\0'));
  for (uint64_t position : positions) {
    if (position > file.size || delta.size() > file.size - position)
      throw Error("the conversion changed " + file.name + " past its end");
    file.crc ^= carried_over(change, file.size - position - delta.size());
  }
}

void account_relabelled_presets(CopiedArchive& copied) {
  for (size_t preset : copied.relabelled)
    account_replacements(copied.files[preset], {kPresetClassIdField}, hex_form(kSourceClassId),
                         hex_form(kTargetClassId));
}

std::vector<CopiedFile> copy_project_archive(const ArchiveSource& source, const CopyPlan& plan,
                                             std::FILE* out, const std::string& copy_path,
                                             const CopyChanges& changes,
                                             const EntryCheck& checked_by_caller,
                                             uint64_t memory_cap, const ProjectContext& context) {
  CopiedArchive copied =
      copy_archive(source, plan, out, copy_path, changes, checked_by_caller, memory_cap,
                   *context.pools, [&] { context.reach(TestPoint::kBetweenPieces, copy_path); });
  account_relabelled_presets(copied);
  return std::move(copied.files);
}

void check_archive_copy(std::FILE* copy, std::string_view prefix,
                        const std::vector<CopiedFile>& expected, ThreadSlots& threads,
                        const std::function<void()>& between_entries) {
  reading_back([&] {
    if (!prefix.empty() && read_head(copy, prefix.size()) != prefix)
      throw Error("the project data before the archive differs from what was written");
    compare_entries(read_archive_entries(threads, copy, between_entries), expected);
  });
}

}  // namespace updateToQuelmira2
