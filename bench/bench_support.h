// Timing and peak-memory measurement shared by the benchmark programs.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Measurement {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time of the process and its children
  double peak_mib = 0;     // the process's peak resident memory
};

// Runs a program (argv[0] found through PATH) and waits for it. Call it from a
// process that has stayed small: a spawned child starts out sharing its
// parent's memory, and its peak is counted from the parent's.
inline Measurement run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measurement m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_mib = usage.ru_maxrss / 1024.0;
  m.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return m;
}

// Runs a shell command line (for reference pipelines such as "gzip -dc | gzip -9").
inline Measurement run_shell(const std::string& command) {
  return run_program({"/bin/sh", "-c", command});
}

inline double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace bench
