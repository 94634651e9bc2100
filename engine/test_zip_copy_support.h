// What the tests of reading archives share: archives copied as the
// converters copy them, and what the copies hold.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive_copy.h"
#include "error.h"
#include "files.h"
#include "test_support.h"
#include "zip_entry_reader.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {

using Tree = std::map<std::string, std::string>;

inline Tree sample_tree(bool ascii_only) {
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) >> (i % 5));
  Tree tree = {{"a.txt", "hello\n"}, {"empty.txt", ""}, {"sub/deep/b.bin", binary}};
  if (!ascii_only)
    tree
        ["sub/\xC3\xBCn\xC3\xAF c\xC3\xB6"
         "de.txt"] = std::string(5000, 'x');
  return tree;
}

#ifndef _WIN32  // trees packed by other tools
inline void put_tree(const std::string& root, const Tree& tree) {
  for (const auto& [relative, data] : tree) put_file(root + "/" + relative, data);
}
#endif

// What the archive at `bytes` holds, read with the reader.
inline Tree read_zip_tree(const std::string& bytes) {
  const ArchiveSource source = source_in_memory(bytes);
  Tree tree;
  for (const ZipEntry& entry : read_zip_directory(source))
    tree[entry.name] = read_entry(source, entry, kNoMemoryLimit);
  return tree;
}

// Copies the archive as the converters do, and returns what the copy holds,
// which other readers must read too (unzip and Python here; on Windows the
// copy is handed to them for later).
inline Tree copied_tree(const ArchiveSource& source, const EntryCheck& check = {},
                        uint64_t memory_cap = kNoMemoryLimit) {
  const CopyPlan plan = plan_copy(source, check);
  TestDir dir;
  const std::string path = dir / "copy.zip";
  std::error_code ec;
  FilePtr out(open_file(path, "wb", &ec));
  RunPools pools;
  copy_archive(source, plan, out.get(), path, {}, check, memory_cap, pools);
  std::fclose(out.release());
  EXPECT_TRUE(zip_intact(path));
#ifndef _WIN32
  EXPECT_TRUE(succeeds("unzip -tqq " + shell_quote(path) + " >/dev/null"));
  EXPECT_TRUE(
      succeeds("/usr/bin/python3 -c 'import sys, zipfile\n"
               "assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " +
               shell_quote(path)));
#endif
  return read_zip_tree(read_file(path));
}

inline Tree copied_tree(std::string_view bytes) { return copied_tree(source_in_memory(bytes)); }

inline void expect_copies(const std::string& archive_path, const Tree& expected) {
  uint64_t size = 0;
  const FilePtr file = open_regular_file(archive_path, "cannot read file", &size);
  EXPECT_EQ(copied_tree(ArchiveSource{{}, file.get(), size}), expected);
  const std::string bytes = read_file(archive_path);
  EXPECT_EQ(copied_tree(std::string_view(bytes)), expected);
}

// Copies from memory; returns the error message, or "" on success.
inline std::string copy_error(std::string_view bytes) {
  try {
    copied_tree(bytes);
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

// One byte of an archive set to `value`, and what extracting it must then say.
struct ByteDamage {
  const char* what;
  size_t offset;
  char value;
  const char* message;
};

// Copies `archive` with the damage done and expects the damage's message.
inline void expect_refused(std::string archive, const ByteDamage& damage) {
  SCOPED_TRACE(damage.what);
  archive[damage.offset] = damage.value;
  const std::string error = copy_error(archive);
  EXPECT_NE(error.find(damage.message), std::string::npos) << error;
}

inline std::vector<ZipFixtureEntry> entries_of(const Tree& tree, uint16_t method) {
  std::vector<ZipFixtureEntry> entries;
  for (const auto& [name, data] : tree) entries.push_back({name, data, method});
  return entries;
}

// A stored entry's data and its CRC-32.
inline const std::string kStored = "stored data";
inline const uint32_t kStoredCrc = libdeflate_crc32(0, kStored.data(), kStored.size());
inline constexpr uint64_t k4GiB = uint64_t{1} << 32;

}  // namespace updateToQuelmira2
