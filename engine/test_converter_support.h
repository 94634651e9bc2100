// Shared by the archive converters' tests: a private folder with its own
// TMPDIR, archives built in-process and read back by Python's zipfile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "class_ids.h"
#include "error.h"
#include "files.h"
#include "host_services.h"
#include "test_support.h"
#include "test_zip_fixtures.h"
#include "zip_entry_reader.h"

namespace updateToQuelmira2 {

struct Entry {
  std::string name;  // ending in "/" for a directory entry
  std::string content;
  bool stored = false;  // else deflated
};

struct ReadEntry {
  std::string content;
  int method;  // 0 stored, 8 deflated
  bool operator==(const ReadEntry&) const = default;
};

// What stands before a VST 3 preset's class-ID field: "VST3" and version 1.
inline const std::string kPresetHead("VST3\x01\x00\x00\x00", 8);

// A preset file of the VST 3 SDK's layout naming `id` in its class-ID field.
inline std::string preset(const ClassId& id, const std::string& body = "preset state") {
  return kPresetHead + hex_form(id) + std::string(8, '\0') + body;
}

// Bytes that decode to random-looking data, which deflate keeps in stored
// blocks, so that a changed byte among them changes an entry's content.
inline std::string incompressible(size_t size) {
  std::string bytes;
  for (uint32_t x = 12345; bytes.size() < size;) {
    x = x * 1664525 + 1013904223;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

// Lists an archive as Python's zipfile reads it: one line per entry, with
// the method, the name in hex and the content in hex.
constexpr const char* kListScript = R"(import sys, zipfile, binascii
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        print(info.compress_type, binascii.hexlify(info.filename.encode()).decode(),
              binascii.hexlify(z.read(info)).decode())
)";

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A folder of its own for each test, with the temporary and the state
// folder in it, so that what runs leave there is seen.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = root_ / "tmp";
    work_ = root_ / "work";
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(work_);
    temporary_area_.emplace(tmp_);
    state_area_.emplace(root_ / "state");
#ifndef _WIN32
    put_file(root_ / "list_zip.py", kListScript);
#endif
  }

  void TearDown() override {
    EXPECT_EQ(names_in(tmp_), std::set<std::string>{}) << "left in the temporary folder";
    EXPECT_EQ(names_in(state_area_->records()), std::set<std::string>{}) << "a record left";
    for (const auto& e : std::filesystem::directory_iterator(work_))
      EXPECT_EQ(e.path().filename().string().find(".q2tmp-"), std::string::npos) << e.path();
    state_area_.reset();
    temporary_area_.reset();
  }

  std::string work(const std::string& name) const {
    return join_path(work_, with_native_separators(name));
  }

  // Writes an archive of `entries`. With `append`, it is added behind the
  // bytes already in `path`, offsets counting from the file's first byte.
  void write_zip(const std::string& path, const std::vector<Entry>& entries, bool append = false) {
    const std::string before = append ? read_file(path) : "";
    put_file(path, before + zip_bytes(entries, before.size()));
  }

  static std::string zip_bytes(const std::vector<Entry>& entries, size_t base = 0) {
    std::vector<ZipFixtureEntry> fixture;
    for (const Entry& e : entries)
      fixture.push_back({e.name, e.content, e.stored ? kMethodStored : kMethodDeflate});
    return zip_archive(fixture, base);
  }

#ifdef _WIN32
  // Windows has no Python: the entries as our reader finds them, with the
  // central directory's methods; empty when the archive cannot be read.
  std::map<std::string, ReadEntry> read_entries(const std::string& archive) {
    std::map<std::string, ReadEntry> entries;
    const std::string bytes = read_file(archive);
    try {
      const ArchiveSource source = source_in_memory(bytes);
      for (const ZipEntry& e : read_zip_directory(source))
        entries[e.name] = {read_entry(source, e, kNoMemoryLimit), e.method};
    } catch (const Error&) {
      entries.clear();
    }
    return entries;
  }
#else
  // The entries as Python's zipfile reads them; empty when it cannot.
  std::map<std::string, ReadEntry> read_entries(const std::string& archive) {
    int status = 0;
    // Debian's own interpreter starts quickly whatever else is on PATH.
    const std::string command = "/usr/bin/python3 " + shell_quote(root_ / "list_zip.py") + " ";
    std::istringstream lines(run(command + shell_quote(archive), &status));
    std::map<std::string, ReadEntry> entries;
    if (status != 0) return entries;
    int method;
    std::string name, content;
    while (lines >> method >> name) {
      // An empty entry leaves its content column empty.
      std::getline(lines, content);
      if (!content.empty() && content[0] == ' ') content.erase(0, 1);
      entries[unhex(name)] = {unhex(content), method};
    }
    return entries;
  }
#endif

  TestDir root_;
  std::string tmp_, work_;
  std::optional<TemporaryArea> temporary_area_;
  std::optional<StateArea> state_area_;
};

}  // namespace updateToQuelmira2
