// Helpers for every test: a private folder, whole files, and shell commands
// running third-party tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "files.h"
#include "scratch.h"

namespace updateToQuelmira2 {

// A fresh folder for one test, removed with everything in it afterwards.
struct TestDir {
  TestDir() : path(make_scratch_dir()) {}
  ~TestDir() {
    try {
      remove_scratch_tree(path);
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  std::string operator/(const std::string& relative) const { return path + "/" + relative; }
  std::string path;
};

// Writes `data` as the whole file at `path`, creating missing folders.
inline void put_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  overwrite_file(path, data);
}

// Every file below `root`: relative path ("/"-separated) to content.
inline std::map<std::string, std::string> read_tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  walk_files(root, [&](const std::string& path, const std::string& relative) {
    tree[relative] = read_file(path);
  });
  return tree;
}

// `text` single-quoted for the POSIX shell.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `command` in the shell; returns what it printed on standard output and
// sets `status` to its exit status (-1 when it did not run or exit).
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string output;
  int rc = -1;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    rc = pclose(pipe);
  }
  if (status) *status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

// Whether `command` exits with status 0; if not, what it printed says why.
inline ::testing::AssertionResult succeeds(const std::string& command) {
  int status = -1;
  const std::string output = run(command + " 2>&1", &status);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " exited with " << status << ":\n" << output;
}

// `data` compressed by the system's gzip, a writer we did not write.
inline std::string system_gzip(const std::string& data, const std::string& options = "-9 -n") {
  TestDir temp;
  put_file(temp / "in", data);
  return run("gzip -c " + options + " " + shell_quote(temp / "in"));
}

}  // namespace updateToQuelmira2
