// Helpers for every test: a private folder, whole files, and shell commands
// running third-party tools.
#pragma once

#include <gtest/gtest.h>
#include <libdeflate.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "deflate_codec.h"
#include "files.h"
#include "gzip.h"
#include "host_services.h"
#include "platform.h"
#include "temp_copy.h"
#include "test_private_folder.h"
#include "zip_format.h"
#include "zip_archive_entries.h"

namespace updateToQuelmira2 {

// The system's own description of an errno value.
inline std::string error_text(int error_number) {
  return std::generic_category().message(error_number);
}

// A fresh folder for one test, removed with everything in it afterwards.
struct TestDir {
  TestDir() : path(make_private_folder("q2-test-")) {}
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  // `relative` ("/"-separated) below the folder, in the system's spelling.
  std::string operator/(const std::string& relative) const {
    return join_path(path, with_native_separators(relative));
  }
  std::string path;
};

// The names in `folder` (empty when it cannot be listed).
inline std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(to_native(folder), ec), end; !ec && it != end;
       it.increment(ec))
    names.insert(from_native(it->path().filename()));
  return names;
}

// A step of the tests taken only where a file created is on the drive,
// before it is read back: `step` is given its temporary path.
using PathStep = std::function<void(const std::string& path)>;
inline TestStep before_check(PathStep step) {
  return [step = std::move(step)](TestPoint point, const std::string& path) {
    if (point == TestPoint::kBeforeCheck) step(path);
  };
}

// Sets an environment variable while it lives, then restores it.
struct ScopedVariable {
  ScopedVariable(const char* name, const std::string& value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old, had_value = true;
    set(value);
  }
  ~ScopedVariable() { had_value ? set(saved) : unset(); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
#ifdef _WIN32
  void set(const std::string& value) const { _putenv_s(name, value.c_str()); }
  void unset() const { _putenv_s(name, ""); }
#else
  void set(const std::string& value) const { setenv(name, value.c_str(), 1); }
  void unset() const { unsetenv(name); }
#endif
  const char* name;
  std::string saved;
  bool had_value = false;
};

// The variables naming the system's temporary area, the user's home folder
// and the folder that holds the program's state folder.
#ifdef _WIN32
constexpr const char* kTemporaryAreaVariable = "TMP";
constexpr const char* kHomeVariable = "USERPROFILE";
constexpr const char* kStateVariable = "LOCALAPPDATA";
#else
constexpr const char* kTemporaryAreaVariable = "TMPDIR";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kStateVariable = "XDG_STATE_HOME";
#endif

// Points the system's temporary area at `folder` while it lives.
struct TemporaryArea : ScopedVariable {
  explicit TemporaryArea(const std::string& folder)
      : ScopedVariable(kTemporaryAreaVariable, folder) {}
};

// Has the program keep its state (the runs' records) in `folder`'s state
// folder while it lives.
struct StateArea : ScopedVariable {
  explicit StateArea(const std::string& folder) : ScopedVariable(kStateVariable, folder) {}
  std::string records() const { return state_folder().value_or(""); }
};

// Makes a symbolic link at `link` to `target`, a folder or a file (the
// standard library makes none on Windows). False where the system makes none:
// Wine reports success and makes nothing.
inline bool make_link(const std::string& target, const std::string& link, bool to_folder) {
#ifdef _WIN32
  const DWORD flags =
      (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return CreateSymbolicLinkW(to_native(link).c_str(), to_native(target).c_str(), flags) &&
         path_exists(link);
#else
  to_folder ? std::filesystem::create_directory_symlink(target, link)
            : std::filesystem::create_symlink(target, link);
  return true;
#endif
}

// Writes `data` as the whole file at `path`, creating missing folders.
// The file at `path`, open for reading (as the converters' checks get their copy).
inline FilePtr opened(const std::string& path) {
  std::error_code ec;
  return FilePtr(open_file(path, "rb", &ec));
}

inline void put_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(to_native(path).parent_path());
  overwrite_file(path, data);
}

// The name of `path`, a path below `root` that the walk or join_path()
// built, relative to `root` with "/" between its components.
inline std::string name_below(const std::string& root, const std::string& path) {
  std::string name = path.substr(root.size());
  if (!name.empty() && is_path_separator(name.front())) name.erase(0, 1);
  for (char& c : name)
    if (is_path_separator(c)) c = '/';
  return name;
}

// Every file below `root`: relative path ("/"-separated) to content.
inline std::map<std::string, std::string> read_tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  walk_files(root,
             [&](const std::string& path) { tree[name_below(root, path)] = read_file(path); });
  return tree;
}

struct ChildOutcome {
  std::string result;      // what `work` returned, or "error: " and the exception's text
  size_t peak_memory = 0;  // the child's peak resident memory in bytes
};

// What `work` returns, or "error: " and the text of what it threw.
inline std::string result_of(const std::function<std::string()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

#ifdef _WIN32

// `text` quoted for cmd.exe, which runs the commands.
inline std::string shell_quote(const std::string& text) { return "\"" + text + "\""; }

// Runs `command` through cmd.exe; returns the bytes it printed on standard
// output (CR LF unchanged) and sets `status` to its exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string output;
  int rc = -1;
  if (std::FILE* pipe = _wpopen(utf8_to_utf16(command).c_str(), L"rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    rc = _pclose(pipe);
  }
  if (status) *status = rc;
  return output;
}

#else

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

#endif

// `text` as a program writes it to standard output in text mode.
inline std::string console_text(const std::string& text) {
#ifdef _WIN32
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
#else
  return text;
#endif
}

// Whether `command` exits with status 0; if not, what it printed says why.
inline ::testing::AssertionResult succeeds(const std::string& command) {
  int status = -1;
  const std::string output = run(command + " 2>&1", &status);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " exited with " << status << ":\n" << output;
}

inline std::string raw_deflate(const std::string& data, int level = 6) {
  const CompressorPtr compressor = new_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(compressor.get(), data.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(),
                                         out.size()));
  return out;
}

#ifdef _WIN32

// Windows has no gzip: the member it writes for these options ("-N" names
// the file in the header, a digit is the level) is built here instead.
inline std::string system_gzip(const std::string& data, const std::string& options = "-9 -n") {
  const size_t digit = options.find_first_of("123456789");
  const int level = digit == std::string::npos ? 6 : options[digit] - '0';
  const bool named = options.find("-N") != std::string::npos;
  std::string member("\x1f\x8b\x08", 3);
  member += named ? '\x08' : '\0';
  append_le32(member, 0);  // no time
  member += level == 9 ? '\x02' : level == 1 ? '\x04' : '\0';
  member += '\x03';
  if (named) member += std::string("in\0", 3);
  member += raw_deflate(data, level);
  append_le32(member, libdeflate_crc32(0, data.data(), data.size()));
  append_le32(member, static_cast<uint32_t>(data.size()));
  return member;
}

// A written file that the Linux side checks afterwards with the third-party
// tools Windows lacks: copied to the folder that Q2_LINUX_CHECKS names, if any.
inline void hand_to_linux_check(const std::string& path) {
  const char* folder = std::getenv("Q2_LINUX_CHECKS");
  if (!folder || !*folder) return;
  // Wine hands out the same process IDs again: a random tag per process.
  static const std::string tag =
      std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
  static std::atomic<int> count{0};
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  std::filesystem::copy_file(
      to_native(path),
      to_native(join_path(folder, tag + "-" + std::to_string(count++) + "-" + name)));
}

// Whether `path` holds an intact gzip stream (our reader here, gzip -t later).
inline ::testing::AssertionResult gzip_intact(const std::string& path) {
  try {
    gzip_decompress(read_file(path));
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << path << ": " << e.what();
  }
  hand_to_linux_check(path);
  return ::testing::AssertionSuccess();
}

inline std::string gunzip(const std::string& path) { return gzip_decompress(read_file(path)); }

// Whether `path` holds an intact ZIP archive (our reader here, unzip -t later).
inline ::testing::AssertionResult zip_intact(const std::string& path) {
  try {
    ThreadSlots threads;
    read_archive_entries(threads, opened(path).get());
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << path << ": " << e.what();
  }
  hand_to_linux_check(path);
  return ::testing::AssertionSuccess();
}

// Whether this program runs under Wine, which lacks some of Windows' limits.
inline bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Set in a child that run_in_child() started: "<call> <file>", the call of
// the test that it runs and the file that takes its outcome.
constexpr const wchar_t* kChildCallVariable = L"Q2_CHILD_CALL";

// The number of this call of run_in_child() within the running test.
inline int child_call_number(std::string* test_name) {
  static std::string last_test;
  static int calls = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  *test_name = std::string(info->test_suite_name()) + "." + info->name();
  if (*test_name != last_test) last_test = *test_name, calls = 0;
  return ++calls;
}

// Limits the commit charge of this process to `extra` bytes beyond the
// present one.
inline void limit_added_memory(size_t extra) {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  limits.ProcessMemoryLimit = counters.PagefileUsage + extra;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess()))
    ADD_FAILURE() << "cannot limit the memory of the child process: error " << GetLastError();
}

// Runs `work` in a child process, so that its memory is measured (and
// limited) apart from the tests'. Windows cannot fork: the child is this
// program running the same test, in which only this call does its work,
// so `work` finds what the test made before the call made anew by the
// child. With `extra_address_space` set, the child may commit only that
// much beyond what it has at the call.
inline ChildOutcome run_in_child(const std::function<std::string()>& work,
                                 size_t extra_address_space = 0) {
  std::string test_name;
  const int call = child_call_number(&test_name);
  if (const wchar_t* child = _wgetenv(kChildCallVariable)) {
    const std::string value = from_native(std::filesystem::path(child));
    const size_t space = value.find(' ');
    if (std::stoi(value.substr(0, space)) != call) return {"error: run by another process", 0};
    if (extra_address_space) limit_added_memory(extra_address_space);
    const std::string result = result_of(work);
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    overwrite_file(value.substr(space + 1),
                   std::to_string(counters.PeakWorkingSetSize) + " " + result);
    return {result, counters.PeakWorkingSetSize};
  }
  TestDir dir;
  const std::string outcome_path = dir / "outcome";
  wchar_t program[32768];
  GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
  std::wstring command_line =
      L"\"" + std::wstring(program) + L"\" --gtest_filter=" + utf8_to_utf16(test_name);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  SetEnvironmentVariableW(kChildCallVariable,
                          utf8_to_utf16(std::to_string(call) + " " + outcome_path).c_str());
  const BOOL started = CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(kChildCallVariable, nullptr);
  CloseHandle(nul);
  if (!started) return {"error: cannot start the child process", 0};
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!path_exists(outcome_path)) return {"error: the child process failed", 0};
  const std::string output = read_file(outcome_path);
  const size_t space = output.find(' ');
  return {output.substr(space + 1), std::stoull(output.substr(0, space))};
}

#else

// `data` compressed by the system's gzip, a writer we did not write.
inline std::string system_gzip(const std::string& data, const std::string& options = "-9 -n") {
  TestDir temp;
  put_file(temp / "in", data);
  return run("gzip -c " + options + " " + shell_quote(temp / "in"));
}

inline ::testing::AssertionResult gzip_intact(const std::string& path) {
  return succeeds("gzip -t " + shell_quote(path));
}

inline std::string gunzip(const std::string& path) { return run("gzip -dc " + shell_quote(path)); }

inline ::testing::AssertionResult zip_intact(const std::string& path) {
  return succeeds("unzip -tq " + shell_quote(path));
}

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
    std::string result = result_of(work);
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

// A file system of its own, mounted at `point` while this lives: a tmpfs of
// `size` bytes, or with `on_loop_device` an ext4 file system on a loop device
// whose image file (`image`, where the device's byte offsets are) can be
// written beneath the file system. Only root can mount: `why_not` then says
// why there is none, for the test to skip with.
struct OwnFileSystem {
  OwnFileSystem(const std::string& point, uint64_t size, bool on_loop_device) : point(point) {
    if (geteuid() != 0) {
      why_not = "mounting a file system of its own needs root";
      return;
    }
    std::filesystem::create_directories(point);
    const std::string size_text = std::to_string(size);
    std::string source = "tmpfs";
    if (on_loop_device) {
      image = point + ".img";
      int status = -1;
      device = run("truncate -s " + size_text + " " + shell_quote(image) +
                       " && losetup -f --show " + shell_quote(image) + " 2>/dev/null",
                   &status);
      if (!device.empty() && device.back() == '\n') device.pop_back();
      if (status != 0 || device.empty()) {
        why_not = "no loop device can be set up here";
        device.clear();
        return;
      }
      if (!succeeds("mkfs.ext4 -q " + shell_quote(device))) {
        why_not = "mkfs.ext4 cannot make a file system here";
        return;
      }
      source = shell_quote(device);
    }
    const std::string options = on_loop_device ? "" : "-t tmpfs -o size=" + size_text + " ";
    mounted = succeeds("mount " + options + source + " " + shell_quote(point));
    if (!mounted) why_not = "the file system cannot be mounted here";
  }
  ~OwnFileSystem() {
    if (mounted) run("umount " + shell_quote(point));
    if (!device.empty()) run("losetup -d " + shell_quote(device));
    if (!image.empty()) std::filesystem::remove(image);
  }
  OwnFileSystem(const OwnFileSystem&) = delete;
  OwnFileSystem& operator=(const OwnFileSystem&) = delete;

  const std::string point;
  std::string image;
  std::string device;
  bool mounted = false;
  std::string why_not;
};

#endif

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

}  // namespace updateToQuelmira2
