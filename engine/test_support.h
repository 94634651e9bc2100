// Helpers for every test: a private folder, whole files, and shell commands
// running third-party tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Whether this build runs under AddressSanitizer, whose shadow memory and
// quarantine make address-space limits and peak memory meaningless.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct ChildOutcome {
  std::string result;      // what `work` returned, or "error: " and the exception's text
  size_t peak_memory = 0;  // the child's peak resident memory in bytes
};

// Runs `work` in a child process, so that its memory is measured (and
// limited) apart from the tests'. With `extra_address_space` set, the child
// may map only that much beyond what it has at the start.
inline ChildOutcome run_in_child(const std::function<std::string()>& work,
                                 size_t extra_address_space = 0) {
  int channel[2];
  if (pipe(channel) != 0) return {"error: no pipe", 0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    if (extra_address_space) {
      std::ifstream status("/proc/self/statm");
      size_t pages = 0;
      status >> pages;
      const rlim_t limit = pages * sysconf(_SC_PAGESIZE) + extra_address_space;
      const rlimit r{limit, limit};
      setrlimit(RLIMIT_AS, &r);
    }
    std::string result;
    try {
      result = work();
    } catch (const std::exception& e) {
      result = std::string("error: ") + e.what();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    result = std::to_string(static_cast<size_t>(usage.ru_maxrss) * 1024) + " " + result;
    for (size_t done = 0; done < result.size();) {
      const ssize_t n = write(channel[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t space = output.find(' ');
  if (pid < 0 || space == std::string::npos) return {"error: the child process failed", 0};
  return {output.substr(space + 1), std::stoul(output.substr(0, space))};
}

}  // namespace updateToQuelmira2
