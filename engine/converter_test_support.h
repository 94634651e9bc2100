// Shared by the archive converters' tests: a private folder with its own
// TMPDIR, archives built and read by Python's zipfile, and external tools.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "class_ids.h"
#include "files.h"
#include "test_support.h"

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

// A preset file of the VST 3 SDK's layout naming `id` in its class-ID field.
inline std::string preset(const ClassId& id, const std::string& body = "preset state") {
  return std::string("VST3\x01\x00\x00\x00", 8) + hex_form(id) + std::string(8, '\0') + body;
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
    if (const char* old = getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
    put_file(root_ / "helper.py", kHelperScript);
  }

  void TearDown() override {
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a scratch directory was left behind";
    for (const auto& e : std::filesystem::directory_iterator(work_))
      EXPECT_EQ(e.path().filename().string().find(".q2tmp-"), std::string::npos) << e.path();
    if (old_tmpdir_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  }

  std::string work(const std::string& name) const { return work_ + "/" + name; }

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

  TestDir root_;
  std::string tmp_, work_, old_tmpdir_;
};

}  // namespace updateToQuelmira2
