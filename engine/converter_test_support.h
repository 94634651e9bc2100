// Shared by the archive converters' tests: a private folder with its own
// TMPDIR, archives built and read by Python's zipfile, and external tools.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "class_ids.h"
#include "error.h"
#include "files.h"
#include "test_support.h"
#include "zip_fixtures.h"
#include "zip_read.h"

namespace updateToQuelmira2 {

struct Entry {
  std::string name;     // ending in "/" for a directory entry
  std::string content;
  bool stored = false;  // else deflated
};

struct ReadEntry {
  std::string content;
  int method;  // 0 stored, 8 deflated
};

// What stands before a VST 3 preset's class-ID field: "VST3" and version 1.
inline const std::string kPresetHead("VST3\x01\x00\x00\x00", 8);

// A preset file of the VST 3 SDK's layout naming `id` in its class-ID field.
inline std::string preset(const ClassId& id, const std::string& body = "preset state") {
  return kPresetHead + hex_form(id) + std::string(8, '\0') + body;
}

constexpr const char* kHelperScript = R"(import sys, zipfile, binascii
if sys.argv[1] == 'write':
    # write ARCHIVE MODE [METHOD NAME SOURCE]...; MODE 'a' appends to a file
    # that holds other bytes, with offsets counting from the file's start.
    with zipfile.ZipFile(sys.argv[2], sys.argv[3]) as z:
        args = sys.argv[4:]
        for method, name, source in zip(args[0::3], args[1::3], args[2::3]):
            if name.endswith('/'):
                z.writestr(zipfile.ZipInfo(name), b'')
                continue
            data = open(source, 'rb').read()
            z.writestr(name, data, zipfile.ZIP_STORED if method == 's' else zipfile.ZIP_DEFLATED)
else:
    # list ARCHIVE: one line per entry, method, hex name, hex content
    with zipfile.ZipFile(sys.argv[2]) as z:
        for info in z.infolist():
            print(info.compress_type, binascii.hexlify(info.filename.encode()).decode(),
                  binascii.hexlify(z.read(info)).decode())
)";

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A folder of its own for each test, with TMPDIR pointing into it so that
// scratch directories left behind are seen.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = root_ / "tmp";
    work_ = root_ / "work";
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(work_);
    temporary_area_.emplace(tmp_);
#ifndef _WIN32
    put_file(root_ / "helper.py", kHelperScript);
#endif
  }

  void TearDown() override {
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a scratch directory was left behind";
    for (const auto& e : std::filesystem::directory_iterator(work_))
      EXPECT_EQ(e.path().filename().string().find(".q2tmp-"), std::string::npos) << e.path();
    temporary_area_.reset();
  }

  std::string work(const std::string& name) const { return join_path(work_, with_native_separators(name)); }

#ifdef _WIN32
  // Windows has no Python: the same archives are built and read in-process,
  // and written archives are handed to the Linux side's unzip.
  void python_zip(const std::string& path, const std::vector<Entry>& entries, bool append = false) {
    const std::string before = append ? read_file(path) : "";
    put_file(path, before + in_process_zip(entries, before.size()));
  }

  std::string python_zip_bytes(const std::vector<Entry>& entries) { return in_process_zip(entries, 0); }

  static std::string in_process_zip(const std::vector<Entry>& entries, size_t base) {
    std::vector<ZipFixtureEntry> fixture;
    for (const Entry& e : entries)
      fixture.push_back({e.name, e.content, e.stored ? kMethodStored : kMethodDeflate});
    return zip_archive(fixture, base);
  }

  // The entries as our reader finds them, with the central directory's
  // methods; empty when the archive cannot be read.
  std::map<std::string, ReadEntry> python_entries(const std::string& archive) {
    std::map<std::string, ReadEntry> entries;
    TestDir unpacked;
    try {
      extract_archive(ArchiveFile{archive}, unpacked.path);
    } catch (const Error&) {
      return entries;
    }
    std::map<std::string, std::string> tree = read_tree(unpacked.path);
    for (const ListedEntry& e : list_central_directory(read_file(archive)))
      entries[e.name] = {tree[e.name], e.method};
    return entries;
  }

  ::testing::AssertionResult zip_intact(const std::string& archive) {
    TestDir unpacked;
    try {
      extract_archive(ArchiveFile{archive}, unpacked.path);
    } catch (const Error& e) {
      return ::testing::AssertionFailure() << e.what();
    }
    hand_to_linux_check(archive);
    return ::testing::AssertionSuccess();
  }
#else

  // Writes an archive of `entries` with Python's zipfile. With `append`, it
  // is added behind the bytes already in `path`, offsets counting from the
  // file's first byte.
  void python_zip(const std::string& path, const std::vector<Entry>& entries, bool append = false) {
    std::string command = helper("write") + shell_quote(path) + (append ? " a" : " w");
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string source = root_ / ("src/" + std::to_string(i));
      put_file(source, entries[i].content);
      command += std::string(entries[i].stored ? " s " : " d ") + shell_quote(entries[i].name) +
                 " " + shell_quote(source);
    }
    ASSERT_TRUE(succeeds(command));
  }

  std::string python_zip_bytes(const std::vector<Entry>& entries) {
    std::string path = root_ / "archive.zip";
    python_zip(path, entries);
    std::string bytes = read_file(path);
    std::filesystem::remove(path);
    return bytes;
  }

  // The entries as Python's zipfile reads them; empty when it cannot.
  std::map<std::string, ReadEntry> python_entries(const std::string& archive) {
    int status = 0;
    std::istringstream lines(run(helper("list") + shell_quote(archive), &status));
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

  // The helper script run by Debian's own interpreter, which starts quickly
  // whatever else is on PATH.
  std::string helper(const std::string& command) const {
    return "/usr/bin/python3 " + shell_quote(root_ / "helper.py") + " " + command + " ";
  }

  ::testing::AssertionResult zip_intact(const std::string& archive) {
    return succeeds("unzip -tqq " + shell_quote(archive));
  }
#endif

  TestDir root_;
  std::string tmp_, work_;
  std::optional<TemporaryArea> temporary_area_;
};

}  // namespace updateToQuelmira2
