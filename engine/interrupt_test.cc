#include "update_to_quelmira2.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "converter_test_support.h"
#include "files.h"
#include "owned_paths.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;

// How long a child may take to end before it counts as hung: long, since a
// loaded machine runs it slowly, and only a fault should ever reach it.
constexpr std::chrono::minutes kPatience{10};

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(to_native(folder)))
    names.insert(from_native(entry.path().filename()));
  return names;
}

bool has_temporary_file(const std::string& folder) {
  for (const std::string& name : names_in(folder))
    if (name.starts_with(".q2tmp-")) return true;
  return false;
}

size_t entry_count(const std::string& folder) {
  size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(to_native(folder), ec), end; !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

// The size of the largest temporary copy in `folder` (0 for none).
uint64_t largest_temporary_copy(const std::string& folder) {
  uint64_t most = 0;
  std::error_code ec;
  for (fs::directory_iterator it(to_native(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (!from_native(it->path().filename()).starts_with(".q2tmp-")) continue;
    std::error_code size_error;
    const uint64_t size = fs::file_size(it->path(), size_error);
    if (!size_error) most = std::max(most, size);
  }
  return most;
}

// A song of `entries` files of 4 KiB each, which takes a while to copy.
void put_big_song(const std::string& path, int entries) {
  std::vector<ZipFixtureEntry> files = {
      {"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}};
  std::minstd_rand noise(1);
  for (int i = 0; i < entries; ++i) {
    std::string data(4096, '\0');
    for (char& c : data) c = static_cast<char>(noise());
    files.push_back({"Media/" + std::to_string(i), data});
  }
  put_file(path, zip_archive(files));
}

// Makes a scratch folder (holding Live sets, as a song's may) and a temporary
// file in `folder` as a conversion does, calls `ready` and waits to be ended.
[[noreturn]] void own_paths_and_wait(const std::string& folder,
                                     const std::function<void()>& ready) {
  try {
    const std::string scratch = make_scratch_dir();
    for (int i = 0; i < 20; ++i)
      put_file(join_path(scratch, std::to_string(i) + ".als"), "not gzip");
    create_file_via_temp(join_path(folder, "Demo_Quelmira2.song"), [&](std::FILE* temp) {
      std::fputs("partial", temp);
      std::fflush(temp);
      ready();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
  } catch (...) {
  }
  std::_Exit(1);
}

bool scratch_gate_open() {
  try {
    scratch_gate().check();
    return true;
  } catch (const Error&) {
    return false;
  }
}

// Holds a pass of the write gate, as a worker unpacking does, and calls
// `ready`; once an interrupt has closed the gate, writes what the pass
// still allows, in a scratch folder of its own and in a new one (which
// needs the registry), lets the pass go and removes its folder, as a failing
// worker would. Waits to be ended.
[[noreturn]] void write_as_interrupted(const std::function<void()>& ready) {
  try {
    const std::string scratch = make_scratch_dir();
    {
      const WriteGate::Pass pass(scratch_gate());
      ready();
      while (scratch_gate_open()) std::this_thread::yield();
      put_file(join_path(scratch, "late.als"), "written while the cleanup waits");
      put_file(join_path(make_scratch_dir(), "later.als"), "in a folder made meanwhile");
    }
    remove_scratch_tree(scratch);  // the cleanup's to remove now: never returns
  } catch (...) {
  }
  std::_Exit(1);
}

// What a child that start_owning_child() starts does.
enum class ChildRole : char {
  kOwner = '0',               // own_paths_and_wait(), without the interrupt's cleanup
  kInterruptibleOwner = '1',  // the same, with it
  kInterruptedWriter = '2',   // write_as_interrupted(), with the cleanup
};

// In the child: does what `role` asks, owning paths in `folder`, never
// returning.
[[noreturn]] void act_as_owning_child(ChildRole role, const std::string& folder,
                                      const std::function<void()>& ready) {
  const InterruptCleanup cleanup =
      role == ChildRole::kOwner ? nullptr : install_interrupt_cleanup();
  if (role == ChildRole::kInterruptedWriter) write_as_interrupted(ready);
  own_paths_and_wait(folder, ready);
}

#ifdef _WIN32

// Ctrl-C, Ctrl-Break and closing the console window.
constexpr int kInterrupts[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT};

std::string interrupt_name(int event) {
  return event == CTRL_C_EVENT       ? "Ctrl-C"
         : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                     : "closing the console";
}

struct Child {
  HANDLE process = nullptr;
  DWORD id = 0;
  explicit operator bool() const { return process != nullptr; }
};

// Set in the child that start_owning_child() starts: "<handle> <role>
// <folder>", the pipe that it reports ready on, what it does (ChildRole),
// and the folder of its temporary file.
constexpr const wchar_t* kOwningChildVariable = L"Q2_OWNING_CHILD";

// Starts `command_line` on a console of its own, with standard output
// discarded; `inherited` is handed down.
Child start_on_new_console(std::wstring command_line, HANDLE inherited = nullptr) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  HANDLE handles[] = {nul, inherited};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attribute_memory(size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                            (inherited ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError =
      nul;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_CONSOLE | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                      nullptr, &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(nul);
  if (!started) {
    ADD_FAILURE() << "cannot start a process: error " << GetLastError();
    return {};
  }
  CloseHandle(process.hThread);
  return {process.hProcess, process.dwProcessId};
}

// Waits for `child` to end, ending it after kPatience; returns its exit code.
DWORD wait_for_end(Child child) {
  if (WaitForSingleObject(child.process, std::chrono::milliseconds(kPatience).count()) !=
      WAIT_OBJECT_0) {
    TerminateProcess(child.process, 1);
    WaitForSingleObject(child.process, INFINITE);
    ADD_FAILURE() << "process " << child.id << " did not end";
  }
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  return code;
}

bool ended_by_interrupt(DWORD exit_code, int) { return exit_code == STATUS_CONTROL_C_EXIT; }

bool has_ended(Child child) { return WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0; }

// The console program converting `path`.
Child start_console(const std::string& path) {
  return start_on_new_console(
      utf8_to_utf16(shell_quote(CONSOLE_PROGRAM) + " " + shell_quote(path)));
}

void kill_child(Child child) { TerminateProcess(child.process, 1); }

// Delivers `event` as the console does: a thread of the program's own at
// the routine that calls its handlers. (GenerateConsoleCtrlEvent() reaches
// only processes of one's own console, and Wine's fails after the first
// console this process attaches to.)
void interrupt(Child child, int event) {
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(routine, nullptr);
  HANDLE thread =
      CreateRemoteThread(child.process, nullptr, 0, routine,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
  ASSERT_NE(thread, nullptr) << "error " << GetLastError();
  CloseHandle(thread);
}

// A child process that owns paths in `folder` as `role` asks and waits to
// be ended: this program again, running the test that calls this.
Child start_owning_child(const std::string& folder, ChildRole role) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return {};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  wchar_t program[32768];
  GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
  SetEnvironmentVariableW(kOwningChildVariable,
                          utf8_to_utf16(std::to_string(reinterpret_cast<uintptr_t>(write_end)) +
                                        " " + static_cast<char>(role) + " " + folder)
                              .c_str());
  const Child child = start_on_new_console(
      L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
          utf8_to_utf16(std::string(info->test_suite_name()) + "." + info->name()),
      write_end);
  SetEnvironmentVariableW(kOwningChildVariable, nullptr);
  CloseHandle(write_end);
  char byte = 0;
  DWORD read = 0;
  EXPECT_TRUE(child && ReadFile(read_end, &byte, 1, &read, nullptr) && read == 1)
      << "the child did not get ready";
  CloseHandle(read_end);
  return child;
}

// In the child that start_owning_child() started: does what it asks, never
// returning.
void act_as_owning_child_if_asked() {
  const wchar_t* request = _wgetenv(kOwningChildVariable);
  if (!request) return;
  const std::string value = from_native(fs::path(request));
  const size_t first = value.find(' ');
  HANDLE ready = reinterpret_cast<HANDLE>(std::stoull(value.substr(0, first)));
  act_as_owning_child(static_cast<ChildRole>(value[first + 1]), value.substr(first + 3), [&] {
    DWORD written = 0;
    WriteFile(ready, "r", 1, &written, nullptr);
  });
}

#else

constexpr int kInterrupts[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

std::string interrupt_name(int signal_number) { return strsignal(signal_number); }

using Child = pid_t;

// Waits for `pid` to end, killing it after kPatience; returns its wait status.
int wait_for_end(pid_t pid) {
  int status = 0;
  for (const auto until = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < until;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "process " << pid << " did not end";
  return status;
}

bool ended_by_interrupt(int status, int signal_number) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

void kill_child(pid_t pid) { kill(pid, SIGKILL); }

// Reaps `pid` when it has ended.
bool has_ended(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// The console program converting `path`, with standard output discarded and
// the interrupts at their defaults; 0 when it cannot start.
pid_t start_console(const std::string& path) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (int signal_number : kInterrupts) sigaddset(&interrupts, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &interrupts);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {CONSOLE_PROGRAM, path.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, CONSOLE_PROGRAM, &actions, &attributes, const_cast<char**>(argv),
                  environ) != 0) {
    ADD_FAILURE() << "cannot start " << CONSOLE_PROGRAM;
    pid = 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

void interrupt(pid_t pid, int signal_number) { kill(pid, signal_number); }

void reset_interrupts_to_default() {
  for (int signal_number : kInterrupts) signal(signal_number, SIG_DFL);
}

// A child process that owns paths in `folder` as `role` asks and waits to
// be ended.
pid_t start_owning_child(const std::string& folder, ChildRole role) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    reset_interrupts_to_default();
    const rlimit no_core_file{0, 0};  // which SIGQUIT would write
    setrlimit(RLIMIT_CORE, &no_core_file);
    act_as_owning_child(role, folder, [&] {
      if (write(ready[1], "r", 1) != 1) _exit(1);
    });
  }
  close(ready[1]);
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the child did not get ready";
  close(ready[0]);
  return pid;
}

#endif

// Waits until `event` holds while `child` runs; false when it ended first.
bool wait_while_running(const Child& child, const std::function<bool()>& event) {
  while (!event()) {
    if (has_ended(child)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Folders of its own that no registry holds: a forked child inherits this
// process's registry and would remove what it holds when interrupted.
class OwningChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    act_as_owning_child_if_asked();
    root_dir_.emplace();
    root_ = root_dir_->path;
#else
    std::string pattern = fs::temp_directory_path() / "q2-interrupt-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
#endif
    tmp_ = join_path(root_, "tmp");
    work_ = join_path(root_, "work");
    fs::create_directories(to_native(tmp_));
    fs::create_directories(to_native(work_));
    temporary_area_.emplace(tmp_);
  }
  void TearDown() override {
    temporary_area_.reset();
#ifndef _WIN32
    fs::remove_all(root_);
#endif
  }
  std::string work(const std::string& name) const { return join_path(work_, name); }

  std::string root_, tmp_, work_;
#ifdef _WIN32
  std::optional<TestDir> root_dir_;  // no process inherits the registry holding it
#endif
  std::optional<TemporaryArea> temporary_area_;
};

TEST_F(OwningChildTest, SignalRemovesScratchFoldersAndTemporaryFiles) {
  for (int signal_number : kInterrupts) {
    const std::string name = interrupt_name(signal_number);
    const Child child = start_owning_child(work_, ChildRole::kInterruptibleOwner);
    ASSERT_TRUE(child);
    interrupt(child, signal_number);
    const auto status = wait_for_end(child);
    EXPECT_TRUE(ended_by_interrupt(status, signal_number)) << name << ": status " << status;
    EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{}) << name;
    EXPECT_FALSE(has_temporary_file(work_)) << name;
    EXPECT_FALSE(path_exists(work("Demo_Quelmira2.song")));
  }
}

TEST_F(OwningChildTest, OnlyWhatDeadRunsRecordedIsRemoved) {
  // Look-alikes of a run's area and temporary file that no run made.
  const std::string bank =
      join_path(tmp_, with_native_separators("quelmira2-soundbanks2024ab/Factory/bank.fxb"));
  put_file(bank, "bank");
  put_file(work(".q2tmp-notesforsong0001"), "notes");
  const std::string outside = join_path(root_, "outside");
  put_file(join_path(outside, "keep.txt"), "keep");
  const bool linked = make_link(outside, join_path(tmp_, "quelmira2-linktoelsewhere1"), true);
  const Child child = start_owning_child(work_, ChildRole::kOwner);
  ASSERT_TRUE(child);
  const std::set<std::string> in_tmp = left_in_temporary_folder(tmp_), in_work = names_in(work_);
  EXPECT_EQ(in_tmp.size(), linked ? 3u : 2u) << "the live child's area and the look-alikes";
  EXPECT_EQ(in_work.size(), 2u) << "the live child's temporary file and the look-alike";

  remove_abandoned_scratch_dirs();
  EXPECT_EQ(left_in_temporary_folder(tmp_), in_tmp);
  EXPECT_EQ(names_in(work_), in_work);

  kill_child(child);
  wait_for_end(child);
  remove_abandoned_scratch_dirs();
  std::set<std::string> left = {"quelmira2-soundbanks2024ab"};
  if (linked) left.insert("quelmira2-linktoelsewhere1");
  EXPECT_EQ(left_in_temporary_folder(tmp_), left);
  EXPECT_EQ(names_in(work_), std::set<std::string>{".q2tmp-notesforsong0001"});
  EXPECT_EQ(read_file(bank), "bank");
  EXPECT_EQ(read_file(join_path(outside, "keep.txt")), "keep");
}

TEST_F(OwningChildTest, NextRunRemovesAllThatKilledRunsRecorded) {
  const std::string bank =
      join_path(tmp_, with_native_separators("quelmira2-soundbanks2024ab/Factory/bank.fxb"));
  put_file(bank, "bank");
  put_file(work(".q2tmp-notesforsong0001"), "notes");
  // A run killed as it writes a song's copy...
  put_big_song(work("Big.song"), 10000);
  const Child console = start_console(work_);
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_while_running(console, [&] { return largest_temporary_copy(work_) >= 1 << 20; }))
      << "the run ended before it could be killed";
  kill_child(console);
  wait_for_end(console);
  // ...and one killed as it writes a copy.
  const Child child = start_owning_child(work_, ChildRole::kOwner);
  ASSERT_TRUE(child);
  kill_child(child);
  wait_for_end(child);
  ASSERT_EQ(left_in_temporary_folder(tmp_).size(), 3u);
  ASSERT_EQ(names_in(work_).size(), 4u) << "two temporary copies beside the song and the notes";

  // One run over an empty folder.
  const std::string empty = join_path(root_, "empty");
  fs::create_directories(to_native(empty));
  EXPECT_TRUE(succeeds(std::string(CONSOLE_PROGRAM) + " " + shell_quote(empty)));
  EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{"quelmira2-soundbanks2024ab"});
  EXPECT_EQ(names_in(work_), (std::set<std::string>{"Big.song", ".q2tmp-notesforsong0001"}));
  EXPECT_EQ(read_file(bank), "bank");
}

// The temporary area inside the folder converted: the runs' areas there hold
// Live sets that the walk would meet, coming and going.
TEST_F(OwningChildTest, WalkPassesOverRunsAreas) {
  put_file(work("Demo.song"),
           zip_archive({{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                        {"inner.als", "not gzip"}}));
  // A folder of the user's that only looks like an area is walked.
  const std::string user_set =
      join_path(tmp_, with_native_separators("quelmira2-soundbanks2024ab/x.als"));
  put_file(user_set, "not gzip");
  InsertionOrderedMap<size_t> converted;
  converted.store(work("Demo.song"), 1);
  InsertionOrderedMap<std::string> failed;
  try {
    update_ableton_file(user_set);
  } catch (const Error& e) {
    failed.store(user_set, e.what());
  }
  const std::string expected = build_report(converted, failed);

  const Child child = start_owning_child(work_, ChildRole::kOwner);
  ASSERT_TRUE(child);
  for (size_t workers : {1, 3}) {
    RunLimits limits = default_run_limits();
    limits.workers = workers;
    EXPECT_EQ(update_recursively({root_}, {}, limits).report, expected) << workers << " workers";
    fs::remove(to_native(work("Demo_Quelmira2.song")));
  }
  kill_child(child);
  wait_for_end(child);
  // The console run removes the dead child's area as it walks.
  ScopedVariable jobs("QUELMIRA2_JOBS", "3");
  EXPECT_EQ(run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(root_)),
            console_text(expected + "\n"));
  EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{"quelmira2-soundbanks2024ab"});
}

using InterruptTest = ConverterTest;

TEST_F(InterruptTest, NewPathsAreNeverTakenForAbandoned) {
  std::atomic<bool> writing{true};
  std::thread remover([&] {
    while (writing) remove_abandoned_scratch_dirs();
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          const std::string name = work(std::to_string(t) + "-" + std::to_string(i));
          write_new_file(name, name);
          const std::string dir = make_scratch_dir();
          overwrite_file(dir + "/entry", "data");  // fails if the folder was taken
          remove_scratch_tree(dir);
        } catch (const std::exception& e) {
          if (failures++ == 0) ADD_FAILURE() << e.what();
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  remover.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_file(work("1-199")), work("1-199"));
}

// The console run on a song large enough to be met while it packs.
TEST_F(InterruptTest, InterruptedConsoleLeavesNothingBehind) {
  std::vector<Entry> entries = {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}};
  std::mt19937_64 random(1);
  for (int i = 0; i < 32; ++i) {
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    entries.push_back({"Media/" + std::to_string(i) + ".wav", noise, true});
  }
  write_zip(work("Big.song"), entries);
  const std::string input = read_file(work("Big.song"));

#ifdef _WIN32
  const int console_interrupts[] = {CTRL_C_EVENT, CTRL_CLOSE_EVENT};
#else
  const int console_interrupts[] = {SIGINT, SIGTERM};
#endif
  for (int signal_number : console_interrupts) {
    const Child console = start_console(work_);
    ASSERT_TRUE(console);
    ASSERT_TRUE(wait_while_running(console, [&] { return has_temporary_file(work_); }))
        << "the run ended before it could be interrupted";
    const std::string name = interrupt_name(signal_number);
    interrupt(console, signal_number);
    const auto status = wait_for_end(console);
    EXPECT_TRUE(ended_by_interrupt(status, signal_number)) << name << ": status " << status;
    EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{}) << name;
    EXPECT_EQ(names_in(work_), std::set<std::string>{"Big.song"}) << name;
    EXPECT_TRUE(read_file(work("Big.song")) == input);
  }
}

// Kills the console at random moments of a run over many songs, each at an
// event (an area made, a temporary copy made, some copies written); the
// next run leaves nothing of the killed ones.
TEST_F(OwningChildTest, KilledAtAnyMomentLeavesNothingTheNextRunKeeps) {
  constexpr int kSongs = 40;
  for (int i = 0; i < kSongs; ++i)
    put_file(work("Song " + std::to_string(i) + ".song"),
             zip_archive({{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                          {"Media/take.wav", std::string(2000, 'w')}}));
  auto copies = [&] {
    size_t count = 0;
    for (const std::string& name : names_in(work_)) count += name.ends_with("_Quelmira2.song");
    return count;
  };
  const std::string empty = join_path(root_, "empty");
  fs::create_directories(to_native(empty));
  std::mt19937 random(std::random_device{}());
  int landed = 0;
  for (int kill = 0; kill < 12; ++kill) {
    for (const std::string& name : names_in(work_))
      if (name.ends_with("_Quelmira2.song")) fs::remove(to_native(work(name)));
    const size_t after = random() % kSongs;
    const int event = static_cast<int>(random() % 3);
    const std::function<bool()> events[] = {
        [&] { return !left_in_temporary_folder(tmp_).empty(); },
        [&] { return has_temporary_file(work_); },
        [&] { return copies() >= after; },
    };
    const Child console = start_console(work_);
    ASSERT_TRUE(console);
    landed += wait_while_running(console, events[event]);
    kill_child(console);
    wait_for_end(console);
    EXPECT_TRUE(succeeds(std::string(CONSOLE_PROGRAM) + " " + shell_quote(empty)));
    EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{})
        << "kill " << kill << " at event " << event << " after " << after << " copies";
    EXPECT_FALSE(has_temporary_file(work_))
        << "kill " << kill << " at event " << event << " after " << after << " copies";
  }
  EXPECT_GT(landed, 0) << "every run ended before it could be killed";
}

// A write under way as the interrupt comes: the cleanup waits for it, though
// it needs the registry, and then removes what it made.
TEST_F(OwningChildTest, InterruptWaitsForAWriteUnderWay) {
  const Child child = start_owning_child(work_, ChildRole::kInterruptedWriter);
  ASSERT_TRUE(child);
  interrupt(child, kInterrupts[0]);
  const auto status = wait_for_end(child);
  EXPECT_TRUE(ended_by_interrupt(status, kInterrupts[0])) << "status " << status;
  EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{});
}

// An interrupt while a song's copy is written: the worker stops between two
// pieces, and nothing that it made stays.
TEST_F(OwningChildTest, InterruptWhileCopyingASongLeavesNothing) {
  put_big_song(work("Big.song"), 10000);
  for (uint64_t written : {uint64_t{4} << 10, uint64_t{8} << 20}) {
    const Child console = start_console(work_);
    ASSERT_TRUE(console);
    ASSERT_TRUE(wait_while_running(console, [&] {
      return largest_temporary_copy(work_) >= written;
    })) << "the run ended before it could be interrupted";
    interrupt(console, kInterrupts[0]);
    const auto status = wait_for_end(console);
    EXPECT_TRUE(ended_by_interrupt(status, kInterrupts[0])) << "status " << status;
    EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{}) << written;
    EXPECT_EQ(names_in(work_), std::set<std::string>{"Big.song"}) << written;
  }
}

#ifndef _WIN32

// A temporary copy that cannot be removed once its conversion failed (as a
// file that a virus scanner holds on Windows) stays recorded in its run's
// area, and the next run removes it once it can.
TEST_F(OwningChildTest, WhatCouldNotBeRemovedStaysForALaterRun) {
  put_file(work("Held.song"),
           zip_archive({{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                        {"Media/held.wav", "take", kMethodStored, RecordedContent{1, 4}}}));
  const std::string held =
      "Q2_UNREMOVABLE=.q2tmp-* LD_PRELOAD=" + shell_quote(REMOVAL_FAULT_PRELOAD) +
      " ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS ";
  const std::string report = run(held + CONSOLE_PROGRAM + " " + shell_quote(work_));
  EXPECT_NE(report.find("Held.song: ZIP entry Media/held.wav: CRC-32 mismatch\n"),
            std::string::npos)
      << report;
  const std::set<std::string> left = left_in_temporary_folder(tmp_);
  ASSERT_EQ(left.size(), 1u) << "the run's area";
  EXPECT_TRUE(path_exists(join_path(join_path(tmp_, *left.begin()), "record")));
  ASSERT_EQ(names_in(work_).size(), 2u) << "the song and its temporary copy";

  const std::string empty = join_path(root_, "empty");
  fs::create_directories(to_native(empty));
  EXPECT_TRUE(succeeds(held + CONSOLE_PROGRAM + " " + shell_quote(empty)));
  EXPECT_EQ(left_in_temporary_folder(tmp_), left) << "still held";
  EXPECT_EQ(names_in(work_).size(), 2u) << "still held";
  EXPECT_TRUE(succeeds(std::string(CONSOLE_PROGRAM) + " " + shell_quote(empty)));
  EXPECT_EQ(left_in_temporary_folder(tmp_), std::set<std::string>{});
  EXPECT_EQ(names_in(work_), std::set<std::string>{"Held.song"});
}

// Runs `plant` as another user (uid and gid 65534) in a child process.
void as_another_user(const std::function<void()>& plant) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    plant();
    _exit(0);
  }
  EXPECT_EQ(wait_for_end(pid), 0);
}

// In a temporary folder that every user shares, another user puts pipes,
// links and folders of their own at every name a run uses or once used.
TEST_F(OwningChildTest, NothingAnotherUserPutsInTheTemporaryFolderReachesARun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user (uid 65534)";
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(tmp_, fs::perms(01777));
  const std::string mine = "quelmira2-" + current_user_tag();
  as_another_user([&] {
    const std::string theirs = join_path(tmp_, "theirs");
    fs::create_directory(theirs);
    put_file(join_path(theirs, "notes.txt"), "notes");
    fs::create_directory(join_path(tmp_, mine));
    put_file(join_path(tmp_, mine + "/run-abcdefghijklmnop/record"), "+/etc/passwd");
    mkfifo(join_path(tmp_, mine + "-1").c_str(), 0666);
    fs::create_directory_symlink(theirs, join_path(tmp_, mine + "-2"));
    // Areas as runs once made them, with a record that blocks whoever opens it.
    fs::create_directory(join_path(tmp_, "quelmira2-abcdefghijklmnop"));
    mkfifo(join_path(tmp_, "quelmira2-abcdefghijklmnop/quelmira2-run-record").c_str(), 0666);
  });
  const std::set<std::string> planted = left_in_temporary_folder(tmp_);
  ASSERT_EQ(planted.size(), 5u);

  const std::string song = work("Demo.song");
  put_file(song, zip_archive({{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}}));
  const Child console = start_console(work_);
  ASSERT_TRUE(console);
  EXPECT_EQ(wait_for_end(console), 0);
  EXPECT_TRUE(path_exists(work("Demo_Quelmira2.song")));
  EXPECT_EQ(left_in_temporary_folder(tmp_), planted);
  EXPECT_TRUE(is_run_area(join_path(tmp_, mine + "-3"))) << "the first name no one else holds";
  EXPECT_EQ(read_file(join_path(tmp_, mine + "-2/notes.txt")), "notes");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(join_path(tmp_, mine + "-1"))));
  EXPECT_EQ(read_file(join_path(tmp_, mine + "/run-abcdefghijklmnop/record")), "+/etc/passwd");
  EXPECT_TRUE(path_exists("/etc/passwd"));
}

#endif

}  // namespace
}  // namespace updateToQuelmira2
