#include "owned_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

#ifndef _WIN32
// A read-only home: the file is made all the same, and standard error says
// once what an interruption may then leave.
TEST_F(RecordTest, UnwritableStateFolderIsSaidOnceAndFilesAreStillMade) {
  const StateArea unwritable("/proc");
  testing::internal::CaptureStderr();
  RunRecord record;
  for (int i = 0; i < 2; ++i) {
    std::string path;
    std::FILE* file = nullptr;
    ASSERT_FALSE(record.create_temporary_file(join_path(work_, ""), NewPath::kFile, &path, &file));
    std::fclose(file);
    EXPECT_FALSE(record.remove_temporary_file(path));
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("cannot keep a record"), said.rfind("cannot keep a record")) << said;
  EXPECT_NE(said.find("/proc/updateToQuelmira2: "), std::string::npos) << said;
  EXPECT_NE(said.find("an interrupted run may leave .q2tmp- files beside projects\n"),
            std::string::npos)
      << said;
}
#endif

}  // namespace
}  // namespace updateToQuelmira2
