// Helpers shared by the engine's tests: fixture trees, small archives and
// running third-party tools on them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace updateToQuelmira2 {

// A scratch folder for one test, removed with everything in it afterwards.
struct TestDir {
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  std::string path;
};

// Writes `data` to `relative` ("/"-separated) below `root`, creating folders.
void put_file(const std::string& root, const std::string& relative, const std::string& data);

// Every file below `root`: relative path ("/"-separated) to content.
std::map<std::string, std::string> read_tree(const std::string& root);

// `text` quoted for the POSIX shell.
std::string shell_quote(const std::string& text);

// Runs `command` in the shell; returns its exit status and sets `output` to
// what it printed on standard output and standard error.
int run_command(const std::string& command, std::string& output);

// An archive of stored entries (name, data), offsets from its first byte.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace updateToQuelmira2
