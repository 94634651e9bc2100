#include "interrupt.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "converter_test_support.h"
#include "files.h"
#include "owned_paths.h"
#include "scratch.h"

extern char** environ;

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

bool has_temporary_file(const std::string& folder) {
  for (const std::string& name : names_in(folder))
    if (name.starts_with(".q2tmp-")) return true;
  return false;
}

// Waits for `pid` to end, killing it after a minute; returns its wait status.
int wait_for_end(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "process " << pid << " did not end";
  return status;
}

void reset_interrupts_to_default() {
  for (int signal_number : kInterrupts) signal(signal_number, SIG_DFL);
}

// A child process that owns a scratch folder (holding a file) and a
// temporary file in `folder` as a conversion does, and waits to be ended.
pid_t start_owning_child(const std::string& folder, bool install_cleanup) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    reset_interrupts_to_default();
    if (install_cleanup) install_interrupt_cleanup();
    try {
      put_file(make_scratch_dir() + "/entry.txt", "data");
      create_file_via_temp(folder + "/Demo_Quelmira2.song", [&](const std::string& temp_path) {
        put_file(temp_path, "partial");
        if (write(ready[1], "r", 1) == 1)
          for (;;) pause();
      });
    } catch (...) {
    }
    _exit(1);
  }
  close(ready[1]);
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the child did not get ready";
  close(ready[0]);
  return pid;
}

// Folders of its own that no registry holds: a forked child inherits this
// process's registry and would remove what it holds when interrupted.
class OwningChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "q2-interrupt-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tmp_ = root_ + "/tmp";
    work_ = root_ + "/work";
    fs::create_directories(tmp_);
    fs::create_directories(work_);
    old_tmpdir_ = getenv("TMPDIR");
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    old_tmpdir_ ? setenv("TMPDIR", old_tmpdir_, 1) : unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  std::string work(const std::string& name) const { return work_ + "/" + name; }

  std::string root_, tmp_, work_;
  const char* old_tmpdir_ = nullptr;
};

TEST_F(OwningChildTest, SignalRemovesScratchFoldersAndTemporaryFiles) {
  for (int signal_number : kInterrupts) {
    const pid_t child = start_owning_child(work_, true);
    ASSERT_GT(child, 0);
    kill(child, signal_number);
    const int status = wait_for_end(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << strsignal(signal_number) << ": wait status " << status;
    EXPECT_TRUE(fs::is_empty(tmp_)) << strsignal(signal_number);
    EXPECT_FALSE(has_temporary_file(work_)) << strsignal(signal_number);
    EXPECT_FALSE(path_exists(work("Demo_Quelmira2.song")));
  }
}

TEST_F(OwningChildTest, AbandonedPathsAreRemovedOnlyOnceTheirOwnerIsGone) {
  const pid_t child = start_owning_child(work_, false);
  ASSERT_GT(child, 0);
  // What a killed run left, and look-alikes that belong to no run.
  put_file(tmp_ + "/quelmira2-abandonedfolder1/a/b.txt", "left");
  put_file(work(".q2tmp-abandonedcopy001"), "left");
  put_file(tmp_ + "/quelmira2-notes/keep.txt", "keep");
  put_file(work(".q2tmp-short"), "keep");
  const std::string outside = root_ + "/outside";
  put_file(outside + "/keep.txt", "keep");
  fs::create_directory_symlink(outside, tmp_ + "/quelmira2-linktoelsewhere1");
  auto remove_abandoned_paths = [&] {
    remove_abandoned_scratch_dirs();
    remove_abandoned(work_ + "/", ".q2tmp-");
  };

  remove_abandoned_paths();
  std::set<std::string> in_tmp = names_in(tmp_);
  EXPECT_EQ(in_tmp.size(), 3u) << "the live child's folder and the two look-alikes";
  EXPECT_FALSE(in_tmp.contains("quelmira2-abandonedfolder1"));
  EXPECT_FALSE(path_exists(work(".q2tmp-abandonedcopy001")));
  EXPECT_TRUE(has_temporary_file(work_) && names_in(work_).size() == 2) << "the child's and the look-alike";

  kill(child, SIGKILL);
  wait_for_end(child);
  remove_abandoned_paths();
  EXPECT_EQ(names_in(tmp_), (std::set<std::string>{"quelmira2-linktoelsewhere1", "quelmira2-notes"}));
  EXPECT_EQ(names_in(work_), std::set<std::string>{".q2tmp-short"});
  EXPECT_EQ(read_file(outside + "/keep.txt"), "keep");

}

using InterruptTest = ConverterTest;

TEST_F(InterruptTest, NewPathsAreNeverTakenForAbandoned) {
  std::atomic<bool> writing{true};
  std::thread remover([&] {
    while (writing) {
      remove_abandoned(work_ + "/", ".q2tmp-");
      remove_abandoned_scratch_dirs();
    }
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
  python_zip(work("Big.song"), entries);
  const std::string input = read_file(work("Big.song"));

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
  for (int signal_number : {SIGINT, SIGTERM}) {
    const char* argv[] = {CONSOLE_PROGRAM, work_.c_str(), nullptr};
    pid_t console = 0;
    ASSERT_EQ(posix_spawn(&console, CONSOLE_PROGRAM, &actions, &attributes,
                          const_cast<char**>(argv), environ),
              0);
    int status = 0;
    bool ended = false;
    while (!has_temporary_file(work_) && !(ended = waitpid(console, &status, WNOHANG) == console))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(ended) << "the run ended before it could be interrupted";
    kill(console, signal_number);
    status = wait_for_end(console);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << strsignal(signal_number) << ": wait status " << status;
    EXPECT_TRUE(fs::is_empty(tmp_)) << strsignal(signal_number);
    EXPECT_EQ(names_in(work_), std::set<std::string>{"Big.song"}) << strsignal(signal_number);
    EXPECT_TRUE(read_file(work("Big.song")) == input);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

}  // namespace
}  // namespace updateToQuelmira2
