#include "owned_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "error.h"
#include "files.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;

std::string entry(char kind, const std::string& path) { return kind + path + std::string(1, '\0'); }

// The records in the state folder, by name, with what they hold.
std::map<std::string, std::string> records_in(const StateArea& state) {
  std::map<std::string, std::string> records;
  for (const std::string& name : names_in(state.records()))
    records[name] = read_file(join_path(state.records(), name));
  return records;
}

class RecordTest : public ::testing::Test {
 protected:
  TestDir root_;
  StateArea state_{root_ / "state"};
  std::string work_ = root_ / "work";
  void SetUp() override { fs::create_directories(to_native(work_)); }
};

TEST_F(RecordTest, ListsEachFileBeforeItExistsAndGoesOnceNothingStays) {
  std::string kept, removed;
  {
    RunRecord record;
    std::FILE* file = nullptr;
    ASSERT_FALSE(record.create_temporary_file(join_path(work_, ""), NewPath::kFile, &kept, &file));
    std::fclose(file);
    ASSERT_FALSE(
        record.create_temporary_file(join_path(work_, ""), NewPath::kFile, &removed, &file));
    std::fclose(file);
    const auto records = records_in(state_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.begin()->first.starts_with("run-"));
    EXPECT_EQ(records.begin()->second, entry('+', kept) + entry('+', removed));
#ifndef _WIN32  // on Windows the folder inherits the access list of the user's own folder
    struct stat st {};
    ASSERT_EQ(stat(state_.records().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    ASSERT_FALSE(record.move_temporary_file(kept, join_path(work_, "Copy.song")));
    ASSERT_FALSE(record.remove_temporary_file(removed));
    EXPECT_EQ(records_in(state_).begin()->second,
              entry('+', kept) + entry('+', removed) + entry('-', kept) + entry('-', removed));
  }
  EXPECT_EQ(records_in(state_).size(), 0u);
  EXPECT_EQ(names_in(work_), std::set<std::string>{"Copy.song"});
}

// A dead run's record: the sweep removes the temporary files that it lists
// as made and not gone, and nothing else, whatever its name, and never
// waits on what stands at a listed path.
TEST_F(RecordTest, SweepRemovesOnlyWhatDeadRunsListed) {
  const std::string left = join_path(work_, ".q2tmp-abcdefghijklmnop"),
                    named = join_path(work_, ".q2tmp-abcdefghijkl0000"),
                    unlisted = join_path(work_, ".q2tmp-abcdefghijkl1111"),
                    not_ours = join_path(work_, "Song.song");
  for (const std::string& path : {left, named, unlisted, not_ours}) put_file(path, "partial");
  std::string listed = entry('+', left) + entry('+', named) + entry('-', named) +
                       entry('+', not_ours) +
                       entry('+', join_path(work_, ".q2tmp-gonegonegonegone"));
#ifndef _WIN32
  const std::string pipe = join_path(work_, ".q2tmp-pipepipepipepipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  listed += entry('+', pipe);
#endif
  fs::create_directories(to_native(state_.records()));
  fs::permissions(to_native(state_.records()), fs::perms::owner_all, fs::perm_options::replace);
  put_file(join_path(state_.records(), "run-abcdefghijklmnop"),
           listed + "+" + join_path(work_, "cut"));
  put_file(join_path(state_.records(), "notes.txt"), "notes");

  remove_what_dead_runs_left();
  EXPECT_FALSE(path_exists(left));
  for (const std::string& path : {named, unlisted, not_ours})
    EXPECT_TRUE(path_exists(path)) << path;
#ifndef _WIN32
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
#endif
  EXPECT_EQ(names_in(state_.records()), std::set<std::string>{"notes.txt"});
}

// A dead run's entry whose folder is missing (a drive unplugged after the
// kill) stays recorded until the folder is back and the file removed. An
// entry that is not a full path names nothing a run made: it is never looked
// for in the current folder.
TEST_F(RecordTest, SweepWaitsForAMissingFolderAndIgnoresRelativeEntries) {
  const std::string unplugged = root_ / "drive/Projects/.q2tmp-abcdefghijklmnop",
                    relative = ".q2tmp-relativerelative",
                    gone = join_path(work_, ".q2tmp-gonegonegonegone");
  put_file(join_path(work_, relative), "not the run's");
  fs::create_directories(to_native(state_.records()));
  fs::permissions(to_native(state_.records()), fs::perms::owner_all, fs::perm_options::replace);
  put_file(join_path(state_.records(), "run-abcdefghijklmnop"),
           entry('+', unplugged) + entry('+', relative) + entry('+', gone));
  const fs::path current = fs::current_path();
  fs::current_path(to_native(work_));

  remove_what_dead_runs_left();
  EXPECT_EQ(names_in(state_.records()), std::set<std::string>{"run-abcdefghijklmnop"});
  put_file(unplugged, "partial");  // the drive is back
  remove_what_dead_runs_left();
  fs::current_path(current);
  EXPECT_FALSE(path_exists(unplugged));
  EXPECT_EQ(names_in(state_.records()), std::set<std::string>{});
  EXPECT_TRUE(path_exists(join_path(work_, relative)));
}

// Only a full path names the state folder: a relative one would name
// another folder in each current folder, as the XDG rules say.
TEST_F(RecordTest, StateFolderIsNeverRelative) {
  const std::string full = root_ / "full";
  struct Case {
    const char* state;  // the state variable's value; null: unset
    const char* home;   // likewise, the home variable's
    std::optional<std::string> folder;
  } cases[] = {
#ifdef _WIN32
      {"relative", full.c_str(), std::nullopt},
      {"\\rooted", full.c_str(), std::nullopt},
      {"C:relative", full.c_str(), std::nullopt},
      {full.c_str(), "relative", join_path(full, "Update to Quelmira 2")},
#else
      {"relative", full.c_str(), full + "/.local/state/updateToQuelmira2"},
      {full.c_str(), "relative", full + "/updateToQuelmira2"},
      {nullptr, full.c_str(), full + "/.local/state/updateToQuelmira2"},
#endif
  };
  for (const Case& c : cases) {
    ScopedVariable state(kStateVariable, c.state ? c.state : "");
    if (!c.state) state.unset();
    const ScopedVariable home(kHomeVariable, c.home);
    EXPECT_EQ(state_folder(), c.folder) << (c.state ? c.state : "unset") << ", " << c.home;
  }
  // A relative home is passed over for the user database's entry (on POSIX).
  const ScopedVariable relative_home(kHomeVariable, "relative");
  for (const std::optional<std::string>& folder : {home_folder(), state_folder()})
    EXPECT_TRUE(!folder || folder->starts_with('/') || folder->find(":\\") == 1)
        << folder.value_or("");
}

// Only a run sweeps: the console program asked for its help, its version or
// its usage leaves a dead run's record and what it lists as they are, and
// the next run removes them first.
TEST_F(RecordTest, OnlyARunSweepsWhatDeadRunsLeft) {
  const std::string left = join_path(work_, ".q2tmp-abcdefghijklmnop");
  const std::string record = join_path(state_.records(), "run-abcdefghijklmnop");
  put_file(left, "partial");
  fs::create_directories(to_native(state_.records()));
  fs::permissions(to_native(state_.records()), fs::perms::owner_all, fs::perm_options::replace);
  put_file(record, entry('+', left));
  for (const char* asked : {" --help", " --version", ""}) {
    int status = -1;
    run(std::string(CONSOLE_PROGRAM) + asked, &status);
    EXPECT_EQ(status, 0) << asked;
    EXPECT_EQ(read_file(left), "partial") << asked;
    EXPECT_EQ(read_file(record), entry('+', left)) << asked;
  }
  int status = -1;
  run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(join_path(work_, "Song.song")), &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(path_exists(left));
  EXPECT_FALSE(path_exists(record));
}

TEST_F(RecordTest, SweepLeavesALiveRunsFilesAlone) {
  RunRecord live;
  std::string path;
  std::FILE* file = nullptr;
  ASSERT_FALSE(live.create_temporary_file(join_path(work_, ""), NewPath::kFile, &path, &file));
  std::fclose(file);
  remove_what_dead_runs_left();
  EXPECT_TRUE(path_exists(path));
  EXPECT_EQ(records_in(state_).size(), 1u);
  live.remove_temporary_file(path);
}

// A read-only home, or none named by a full path: the file is made all the
// same, and standard error says once what an interruption may then leave.
TEST_F(RecordTest, UnusableStateFolderIsSaidOnceAndFilesAreStillMade) {
  // POSIX falls back on the user database's home, which is usable.
  const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
      {"relative", ": no full path names a state folder;"},
#else
      {"/proc", "in /proc/updateToQuelmira2: "},
#endif
  };
  for (const auto& [state, why] : cases) {
    const StateArea unusable(state);
    testing::internal::CaptureStderr();
    {
      RunRecord record;
      for (int i = 0; i < 2; ++i) {
        std::string path;
        std::FILE* file = nullptr;
        ASSERT_FALSE(
            record.create_temporary_file(join_path(work_, ""), NewPath::kFile, &path, &file));
        std::fclose(file);
        EXPECT_FALSE(record.remove_temporary_file(path));
      }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("cannot keep a record"), said.rfind("cannot keep a record")) << said;
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_NE(said.find("an interrupted run may leave .q2tmp- files beside projects\n"),
              std::string::npos)
        << said;
  }
}

#ifndef _WIN32
// A record that can no longer be written (its drive full; here a file size
// limit) is said once, and the files are made all the same; the record goes
// at the end with them.
TEST_F(RecordTest, UnwritableRecordIsSaidOnceAndFilesAreStillMade) {
  // Standard error into a pipe, which the limit does not hold.
  int said_pipe[2];
  ASSERT_EQ(pipe(said_pipe), 0);
  const int standard_error = dup(STDERR_FILENO);
  dup2(said_pipe[1], STDERR_FILENO);
  close(said_pipe[1]);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  const rlimit one_byte{1, before.rlim_max};
  const auto disposition = signal(SIGXFSZ, SIG_IGN);
  size_t made = 0;
  {
    RunRecord record;
    std::vector<std::string> paths;
    setrlimit(RLIMIT_FSIZE, &one_byte);
    for (int i = 0; i < 2; ++i) {
      std::string path;
      std::FILE* file = nullptr;
      if (!record.create_temporary_file(join_path(work_, ""), NewPath::kFile, &path, &file)) {
        std::fclose(file);
        paths.push_back(path);
      }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    made = names_in(work_).size();
    for (const std::string& path : paths) EXPECT_FALSE(record.remove_temporary_file(path));
  }
  signal(SIGXFSZ, disposition);
  dup2(standard_error, STDERR_FILENO);
  close(standard_error);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(said_pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(said_pipe[0]);

  EXPECT_EQ(made, 2u);
  const std::string cause = "cannot write the record of temporary files " + state_.records();
  EXPECT_TRUE(said.starts_with("updateToQuelmira2: " + cause)) << said;
  EXPECT_EQ(said.find(cause), said.rfind(cause)) << said;
  EXPECT_NE(said.find(": " + std::error_code(EFBIG, std::generic_category()).message() +
                      "; an interrupted run may leave .q2tmp- files beside projects\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(names_in(work_), std::set<std::string>{});
  EXPECT_EQ(names_in(state_.records()), std::set<std::string>{});
}
#endif

}  // namespace
}  // namespace updateToQuelmira2
