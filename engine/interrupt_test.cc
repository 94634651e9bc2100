#include "update_to_quelmira2.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "batch.h"
#include "host_services.h"
#include "test_converter_support.h"
#include "files.h"
#include "test_live_set_fixtures.h"
#include "owned_paths.h"

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;

// How long a child may take to end before it counts as hung: long, since a
// loaded machine runs it slowly, and only a fault should ever reach it.
constexpr std::chrono::minutes kPatience{10};

bool has_temporary_file(const std::string& folder) {
  for (const std::string& name : names_in(folder))
    if (name.starts_with(".q2tmp-")) return true;
  return false;
}

// A song of `entries` files of 4 KiB each, each a piece of its copy.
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

// A Bitwig project naming Quelmira 1 once, whose archive is a big song's.
void put_big_bitwig_project(const std::string& path) {
  put_big_song(path, 20);
  put_file(path, "BtWg " + hex_form(kSourceClassId) + "\n" + read_file(path));
}

// Blocks the calling thread for good, waiting on nothing that comes.
[[noreturn]] void block_for_good() {
  std::promise<void>().get_future().wait();
  std::abort();
}

using Report = std::function<void(char)>;

// What a child that start_child() starts does with the projects in a folder.
enum class ChildRole : char {
  kStopsWhenInterrupted = '0',  // converts, held at its first piece until interrupted
  kHeldAfterInterrupt = '1',    // the same, then held for good once interrupted
  kKilledAtPiece = '2',         // converts without the interrupt handler, saying when at a piece
};

// In the child: converts `folder` as `role` asks, reporting on the way
// ('r' at its first piece, 's' once interrupted), and never returns.
[[noreturn]] void act_as_child(ChildRole role, const std::string& folder, int piece,
                               const Report& report) {
  StopFlag unused{0};
  StopFlag& flag = role == ChildRole::kKilledAtPiece ? unused : install_interrupt_handler();
  std::atomic<int> pieces{0};
  const TestStep step = [&](TestPoint point, const std::string&) {
    if (point != TestPoint::kBetweenPieces || ++pieces != piece) return;
    report('r');
    if (role == ChildRole::kKilledAtPiece) return;
    flag.wait(0);
    if (role == ChildRole::kHeldAfterInterrupt) {
      report('s');
      block_for_good();
    }
  };
  RunLimits limits = default_run_limits();
  limits.workers = role == ChildRole::kKilledAtPiece ? 1 + piece % 4 : 1;
  limits.interruption = &flag;
  update_recursively({folder}, {}, limits, step);
  if (flag != 0) end_as_interrupted(flag);
  std::_Exit(0);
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
  HANDLE reports = nullptr;  // the read end of the pipe it reports on
  explicit operator bool() const { return process != nullptr; }
};

// Set in the child that start_child() starts: "<handle> <role> <piece>
// <folder>", the pipe that it reports on, what it does and the folder it
// converts.
constexpr const wchar_t* kChildVariable = L"Q2_INTERRUPTED_CHILD";

// Starts `command_line` on a console of its own, with standard output
// discarded; `inherited` is handed down.
HANDLE start_on_new_console(std::wstring command_line, HANDLE inherited) {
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
                            sizeof handles, nullptr, nullptr);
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
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// A child process converting `folder` as `role` asks: this program again,
// running the test that calls this.
Child start_child(ChildRole role, const std::string& folder, int piece = 1) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return {};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  wchar_t program[32768];
  GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
  SetEnvironmentVariableW(
      kChildVariable,
      utf8_to_utf16(std::to_string(reinterpret_cast<uintptr_t>(write_end)) + " " +
                    static_cast<char>(role) + " " + std::to_string(piece) + " " + folder)
          .c_str());
  HANDLE process = start_on_new_console(
      L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
          utf8_to_utf16(std::string(info->test_suite_name()) + "." + info->name()),
      write_end);
  SetEnvironmentVariableW(kChildVariable, nullptr);
  CloseHandle(write_end);
  if (!process) CloseHandle(read_end);
  return {process, process ? read_end : nullptr};
}

// The next report of the child; 0 once it has ended without one.
char next_report(const Child& child) {
  char byte = 0;
  DWORD read = 0;
  return ReadFile(child.reports, &byte, 1, &read, nullptr) && read == 1 ? byte : 0;
}

// Waits for `child` to end, ending it after kPatience; returns its exit code.
DWORD wait_for_end(const Child& child) {
  if (WaitForSingleObject(child.process, std::chrono::milliseconds(kPatience).count()) !=
      WAIT_OBJECT_0) {
    TerminateProcess(child.process, 1);
    WaitForSingleObject(child.process, INFINITE);
    ADD_FAILURE() << "a child did not end";
  }
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  CloseHandle(child.reports);
  return code;
}

bool ended_by_interrupt(DWORD exit_code, int) { return exit_code == STATUS_CONTROL_C_EXIT; }

void kill_child(const Child& child) { TerminateProcess(child.process, 1); }

// Delivers `event` as the console does: a thread of the program's own at
// the routine that calls its handlers. (GenerateConsoleCtrlEvent() reaches
// only processes of one's own console, and Wine's fails after the first
// console this process attaches to.)
void interrupt(const Child& child, int event) {
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  ASSERT_NE(routine, nullptr);
  HANDLE thread =
      CreateRemoteThread(child.process, nullptr, 0, routine,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
  ASSERT_NE(thread, nullptr) << "error " << GetLastError();
  CloseHandle(thread);
}

// In the child that start_child() started: does what it asks, never
// returning.
void act_as_child_if_asked() {
  const wchar_t* request = _wgetenv(kChildVariable);
  if (!request) return;
  std::istringstream words(from_native(fs::path(request)));
  uintptr_t handle = 0;
  char role = 0;
  int piece = 0;
  words >> handle >> role >> piece;
  std::string folder;
  std::getline(words >> std::ws, folder);
  act_as_child(static_cast<ChildRole>(role), folder, piece, [&](char byte) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(handle), &byte, 1, &written, nullptr);
  });
}

#else

constexpr int kInterrupts[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

std::string interrupt_name(int signal_number) { return strsignal(signal_number); }

struct Child {
  pid_t pid = 0;
  int reports = -1;  // the read end of the pipe it reports on
  explicit operator bool() const { return pid > 0; }
};

// A child process converting `folder` as `role` asks, with the interrupts
// at their defaults.
Child start_child(ChildRole role, const std::string& folder, int piece = 1) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    for (int signal_number : kInterrupts) signal(signal_number, SIG_DFL);
    const rlimit no_core_file{0, 0};  // which SIGQUIT would write
    setrlimit(RLIMIT_CORE, &no_core_file);
    act_as_child(role, folder, piece, [&](char byte) {
      if (write(pipe_ends[1], &byte, 1) != 1) _exit(1);
    });
  }
  close(pipe_ends[1]);
  return {pid, pipe_ends[0]};
}

char next_report(const Child& child) {
  char byte = 0;
  return read(child.reports, &byte, 1) == 1 ? byte : 0;
}

// Waits for the child to end, killing it after kPatience; returns its wait
// status.
int wait_for_end(const Child& child) {
  std::future<int> status = std::async(std::launch::async, [pid = child.pid] {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  });
  if (status.wait_for(kPatience) != std::future_status::ready) {
    kill(child.pid, SIGKILL);
    ADD_FAILURE() << "process " << child.pid << " did not end";
  }
  close(child.reports);
  return status.get();
}

bool ended_by_interrupt(int status, int signal_number) {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

void kill_child(const Child& child) { kill(child.pid, SIGKILL); }

void interrupt(const Child& child, int signal_number) { kill(child.pid, signal_number); }

#endif

// On Windows a child is this program again: it does what it is asked before
// it makes folders of its own.
struct ChildFirst {
  ChildFirst() {
#ifdef _WIN32
    act_as_child_if_asked();
#endif
  }
};

// A folder of its own for each test: the converted folder, the temporary
// folder and the state folder, which children share.
class InterruptTest : public ::testing::Test, ChildFirst {
 protected:
  void SetUp() override {
    fs::create_directories(to_native(tmp_));
    fs::create_directories(to_native(work_));
  }
  std::string work(const std::string& name) const {
    return join_path(work_, with_native_separators(name));
  }

  TestDir root_;
  const std::string tmp_ = root_ / "tmp", work_ = root_ / "work";
  const TemporaryArea temporary_area_{tmp_};
  const StateArea state_{root_ / "state"};
};

// A stop at each point where a worker hears it: the project in flight is
// left unconverted without a trace, the ones before it keep their copies,
// and none after it starts.
TEST_F(InterruptTest, StopLeavesTheProjectInFlightUnconvertedWithoutATrace) {
  struct Case {
    const char* name;
    const char* ending;
    std::function<void(const std::string& path)> put;
    size_t replaced;  // in each project
    TestPoint point;
    int reached;  // the time the point is reached when the stop comes
  } cases[] = {
      {"a song between two pieces", ".song", [](const std::string& p) { put_big_song(p, 20); }, 1,
       TestPoint::kBetweenPieces, 5},
      {"a Live set before it is written", ".als",
       [](const std::string& p) { write_live_set(p, 2); }, 2, TestPoint::kBetweenPieces, 1},
      {"a Live set before it is checked", ".als",
       [](const std::string& p) { write_live_set(p, 2); }, 2, TestPoint::kBeforeCheck, 1},
      {"a song while its copy is planned", ".song",
       [](const std::string& p) { put_big_song(p, 20); }, 1, TestPoint::kBetweenEntries, 5},
      // Its 21 entries planned, the copy is read back.
      {"a song while its copy is read back", ".song",
       [](const std::string& p) { put_big_song(p, 20); }, 1, TestPoint::kBetweenEntries, 22},
      {"a Bitwig project while its copy is planned", ".bwproject", put_big_bitwig_project, 1,
       TestPoint::kBetweenEntries, 5},
      {"a Bitwig project while its copy is read back", ".bwproject", put_big_bitwig_project, 1,
       TestPoint::kBetweenEntries, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = work("1/Before") + c.ending, stopped = work("2/Stopped") + c.ending,
                      after = work("3/After") + c.ending;
    for (const std::string& path : {before, stopped, after}) {
      fs::create_directories(to_native(path).parent_path());
      c.put(path);
    }
    StopFlag stop{0};
    int reached = 0;
    const TestStep step = [&](TestPoint point, const std::string& path) {
      if (point == c.point && path.starts_with(work("2")) && ++reached == c.reached)
        stop = kStoppedByCaller;
    };
    RunLimits limits = default_run_limits();
    limits.workers = 1;
    limits.stop = &stop;
    const BatchResult result =
        update_recursively({work("1"), work("2"), work("3")}, {}, limits, step);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.projects, 3u);
    EXPECT_EQ(result.unconverted, 2u);
    InsertionOrderedMap<size_t> converted;
    converted.store(before, c.replaced);
    EXPECT_EQ(result.report, build_report(converted, {}));
    EXPECT_EQ(names_in(work("1")).size(), 2u) << "the copy of the project before";
    EXPECT_EQ(names_in(work("2")).size(), 1u) << "no copy, no temporary file";
    EXPECT_EQ(names_in(work("3")).size(), 1u);
    EXPECT_EQ(names_in(state_.records()), std::set<std::string>{});
    fs::remove_all(to_native(work_));
  }
}

TEST_F(InterruptTest, FirstInterruptStopsTheRunWhichRemovesItsCopy) {
  put_big_song(work("Big.song"), 20);
  for (int signal_number : kInterrupts) {
    const std::string name = interrupt_name(signal_number);
    const Child child = start_child(ChildRole::kStopsWhenInterrupted, work_);
    ASSERT_TRUE(child);
    ASSERT_EQ(next_report(child), 'r') << name;
    EXPECT_TRUE(has_temporary_file(work_)) << name;
    interrupt(child, signal_number);
    const auto status = wait_for_end(child);
    EXPECT_TRUE(ended_by_interrupt(status, signal_number)) << name << ": status " << status;
    EXPECT_EQ(names_in(work_), std::set<std::string>{"Big.song"}) << name;
    EXPECT_EQ(names_in(state_.records()), std::set<std::string>{}) << name;
    EXPECT_EQ(names_in(tmp_), std::set<std::string>{}) << name;
  }
}

// A second interrupt ends the program where it is; its record lists the
// temporary copy that stays, which the next run removes.
TEST_F(InterruptTest, SecondInterruptEndsAtOnceAndTheNextRunRemovesWhatStayed) {
  put_big_song(work("Big.song"), 20);
  const Child child = start_child(ChildRole::kHeldAfterInterrupt, work_);
  ASSERT_TRUE(child);
  ASSERT_EQ(next_report(child), 'r');
  interrupt(child, kInterrupts[0]);
  ASSERT_EQ(next_report(child), 's');
  interrupt(child, kInterrupts[0]);
  const auto status = wait_for_end(child);
  EXPECT_TRUE(ended_by_interrupt(status, kInterrupts[0])) << "status " << status;
  EXPECT_TRUE(has_temporary_file(work_));
  EXPECT_EQ(names_in(state_.records()).size(), 1u);

  remove_what_dead_runs_left();
  EXPECT_EQ(names_in(work_), std::set<std::string>{"Big.song"});
  EXPECT_EQ(names_in(state_.records()), std::set<std::string>{});
}

// Kills runs at random pieces of their copies, with one to four workers,
// each followed by what the next run does first, its temporary folder
// emptied as a reboot does: nothing that the killed runs made stays.
// Q2_KILLS sets the number of kills, Q2_KILL_SONGS the songs converted,
// Q2_KILL_SEED the seed.
TEST_F(InterruptTest, KilledAtAnyPieceLeavesNothingTheNextRunKeeps) {
  auto asked = [](const char* name, unsigned otherwise) {
    const char* value = std::getenv(name);
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : otherwise;
  };
  const int kills = static_cast<int>(asked("Q2_KILLS", 12));
  const int songs = static_cast<int>(asked("Q2_KILL_SONGS", 40));
  const unsigned seed = asked("Q2_KILL_SEED", std::random_device{}());
  constexpr int kPiecesPerSong = 3;
  for (int i = 0; i < songs; ++i)
    put_file(work("Song " + std::to_string(i) + ".song"),
             zip_archive({{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                          {"Media/a.wav", std::string(2000, 'a')},
                          {"Media/b.wav", std::string(2000, 'b')}}));
  std::cout << "seed " << seed << " (Q2_KILL_SEED)\n";
  std::mt19937 random(seed);
  int landed = 0;
  for (int kill = 0; kill < kills; ++kill) {
    for (const std::string& name : names_in(work_))
      if (name.ends_with("_Quelmira2.song")) fs::remove(to_native(work(name)));
    const int piece = 1 + static_cast<int>(random() % (songs * kPiecesPerSong));
    const Child child = start_child(ChildRole::kKilledAtPiece, work_, piece);
    ASSERT_TRUE(child);
    const bool at_piece = next_report(child) == 'r';
    kill_child(child);
    wait_for_end(child);
    landed += at_piece && has_temporary_file(work_);
    fs::remove_all(to_native(tmp_));
    fs::create_directories(to_native(tmp_));
    remove_what_dead_runs_left();
    EXPECT_FALSE(has_temporary_file(work_)) << "seed " << seed << ", kill " << kill;
    EXPECT_EQ(names_in(state_.records()), std::set<std::string>{})
        << "seed " << seed << ", kill " << kill;
  }
  std::cout << landed << " of " << kills << " kills landed while a temporary copy was on disk\n";
  EXPECT_GT(landed, 0) << "seed " << seed;
}

// Runs that start while others write: the sweep at their start takes
// nothing that a live run makes.
TEST_F(InterruptTest, SweepNeverTakesALiveRunsFiles) {
  std::atomic<bool> writing{true};
  std::thread sweeper([&] {
    while (writing) remove_what_dead_runs_left();
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = work(std::to_string(t) + "-" + std::to_string(i));
        try {
          write_new_file(name, name);
        } catch (const std::exception& e) {
          if (failures++ == 0) ADD_FAILURE() << e.what();
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  sweeper.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_file(work("1-199")), work("1-199"));
  EXPECT_EQ(names_in(work_).size(), 400u);
}

#ifndef _WIN32

// A temporary copy that cannot be removed once its conversion failed (as a
// file that a virus scanner holds on Windows) stays recorded, and a later
// run removes it once it can.
TEST_F(InterruptTest, WhatCouldNotBeRemovedStaysForALaterRun) {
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
  ASSERT_EQ(names_in(state_.records()).size(), 1u);
  ASSERT_EQ(names_in(work_).size(), 2u) << "the song and its temporary copy";

  const std::string empty = root_ / "empty";
  fs::create_directories(to_native(empty));
  EXPECT_TRUE(succeeds(held + CONSOLE_PROGRAM + " " + shell_quote(empty)));
  EXPECT_EQ(names_in(work_).size(), 2u) << "still held";
  EXPECT_TRUE(succeeds(std::string(CONSOLE_PROGRAM) + " " + shell_quote(empty)));
  EXPECT_EQ(names_in(state_.records()), std::set<std::string>{});
  EXPECT_EQ(names_in(work_), std::set<std::string>{"Held.song"});
}

#endif

}  // namespace
}  // namespace updateToQuelmira2
