// Shared by the benchmarks: generated files, timing, external tools and peak
// memory, of this process or of a child.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "class_ids.h"
#include "platform.h"
#include "files.h"
#include "platform.h"
#include "test_private_folder.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace bench {

// Writes `size` bytes of pseudo-random text (64 symbols, so deflate gains
// about a quarter), in small pieces to keep this process's memory low.
inline void write_generated(const std::string& path, size_t size, uint64_t seed,
                            const std::string& head = "") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << head;
  static constexpr char kSymbols[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
  char buffer[1 << 14];
  uint64_t x = seed * 0x9E3779B97F4A7C15ull | 1;
  for (size_t left = size; left > 0;) {
    size_t n = left < sizeof buffer ? left : sizeof buffer;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      buffer[i] = kSymbols[x >> 58];
    }
    out.write(buffer, static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The start of a VST 3 preset naming `id`: "VST3", version 1, the class ID
// in hex and the offset of the chunk list (left 0).
inline std::string preset_head(const updateToQuelmira2::ClassId& id) {
  return std::string("VST3\x01\x00\x00\x00", 8) + updateToQuelmira2::hex_form(id) +
         std::string(8, '\0');
}

// Writes `size` pseudo-random bytes, which deflate cannot shrink (like
// rendered audio), in small pieces.
inline void write_noise(const std::string& path, size_t size, uint64_t seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  uint64_t buffer[1 << 11];
  uint64_t x = seed * 0x9E3779B97F4A7C15ull | 1;
  for (size_t left = size; left > 0;) {
    for (uint64_t& word : buffer) x ^= x << 13, x ^= x >> 7, x ^= x << 17, word = x;
    const size_t n = left < sizeof buffer ? left : sizeof buffer;
    out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Appends the file at `from` to `out`, in small pieces.
inline void append_file(std::ofstream& out, const std::string& from) {
  std::ifstream in(from, std::ios::binary);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.write(buffer, in.gcount());
}

inline double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command line; a failure ends the benchmark.
inline void run_or_exit(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// CPU time (user and system) used so far by this process, or by the children
// it has waited for (which Windows does not tell: 0 there). On a busy machine
// wall times mislead; a single-threaded reference's wall time is at least its
// CPU time, so our CPU time over its bounds the quiet machine's ratio.
inline double cpu_seconds(bool of_children = false) {
#ifdef _WIN32
  if (of_children) return 0;
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](FILETIME t) {
    return (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  getrusage(of_children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

// Peak resident memory of this process so far, in bytes.
inline size_t peak_memory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
#endif
}

// A new folder for the benchmark's files.
inline std::string make_work_folder() {
  try {
    return updateToQuelmira2::make_private_folder("q2-bench-");
  } catch (const updateToQuelmira2::Error&) {
    std::exit(1);
  }
}

// The reference: unpacking `archive` with unzip and packing it again with
// `zip -6 -r`.
inline double reference_seconds(const std::string& archive, const std::string& work) {
  return seconds_of([&] {
    run_or_exit("unzip -qq '" + archive + "' -d '" + work + "/ref'");
    run_or_exit("cd '" + work + "/ref' && zip -6 -r -qq ../ref.zip .");
  });
}

struct Measurement {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time of the process and its children
  double peak_mib = 0;     // the process's peak resident memory
};

// Runs a program (argv[0] found through PATH) and waits for it; `sample`, when
// given, is called with the child's process ID every 10 ms while it runs
// (not on Windows, where the peak comes from the process's own counters).
// Call it from a process that has stayed small: a spawned child starts out
// sharing its parent's memory, and its peak is counted from the parent's.
inline Measurement run_program(const std::vector<std::string>& args,
                               const std::function<void(pid_t)>& sample = {}) {
#ifdef _WIN32
  (void)sample;
  std::wstring command_line;
  for (const std::string& a : args)
    command_line += L"\"" + updateToQuelmira2::utf8_to_utf16(a) + L"\" ";
  auto start = std::chrono::steady_clock::now();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "%s: cannot start\n", args[0].c_str());
    std::exit(1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  Measurement m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FILETIME created, ended, kernel, user;
  GetProcessTimes(process.hProcess, &created, &ended, &kernel, &user);
  auto seconds = [](FILETIME t) {
    return (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) / 1e7;
  };
  m.cpu_seconds = seconds(kernel) + seconds(user);
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters);
  m.peak_mib = counters.PeakWorkingSetSize / 1048576.0;
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (exit_code != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return m;
#else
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
  while (wait4(pid, &status, sample ? WNOHANG : 0, &usage) == 0) {
    sample(pid);
    usleep(10000);
  }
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
#endif
}

// Runs a shell command line (for reference pipelines such as "gzip -dc | gzip -9").
inline Measurement run_shell(const std::string& command,
                             const std::function<void(pid_t)>& sample = {}) {
#ifdef _WIN32
  return run_program({"cmd.exe", "/c", command}, sample);
#else
  return run_program({"/bin/sh", "-c", command}, sample);
#endif
}

// The path of the running program.
inline std::string own_path() {
#ifdef _WIN32
  wchar_t path[32768];
  const DWORD size = GetModuleFileNameW(nullptr, path, 32768);
  return updateToQuelmira2::from_native(std::filesystem::path(std::wstring(path, size)));
#else
  return std::filesystem::canonical("/proc/self/exe").string();
#endif
}

inline double megabytes(double bytes) { return bytes / 1048576.0; }

}  // namespace bench
