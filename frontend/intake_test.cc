#include "intake.h"

#include "error.h"
#include "parse_paths.h"
#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

using Intake = FrontendTest;

TEST_F(Intake, FileChooserFiltersAndCancel) {
  write_live_set(work("a.als"), 1);
  RecordingHost recorder;
  browse_files(recorder.host());  // cancelled
  EXPECT_EQ(recorder.titles, std::vector<std::string>{"Select A File"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"All Supported Types", "*.als;*.bwproject;*.song"},
      {"Ableton Live Sets", "*.als"},
      {"Bitwig Projects", "*.bwproject"},
      {"Studio One Song", "*.song"},
#ifdef _WIN32
      {"All Files", "*.*"}};
#else
      {"All Files", "*"}};  // "*.*" would hide names without a dot
#endif
  ASSERT_EQ(recorder.file_types.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorder.file_types[i].label, expected[i].first);
    EXPECT_EQ(recorder.file_types[i].patterns, expected[i].second);
  }
  EXPECT_FALSE(path_exists(work("a_Quelmira2.als")));

  recorder.chosen_file = work("a.als");
  browse_files(recorder.host());
  EXPECT_TRUE(path_exists(work("a_Quelmira2.als")));
  EXPECT_EQ(recorder.titles.back(), "Processing Complete");
}

TEST_F(Intake, FolderChooserAndCancel) {
  std::filesystem::create_directories(work("sub"));
  write_live_set(work("sub/a.als"), 1);
  RecordingHost recorder;
  browse_folder(recorder.host());
  EXPECT_EQ(recorder.titles, std::vector<std::string>{"Select A Folder"});
  recorder.chosen_folder = work("");
  browse_folder(recorder.host());
  EXPECT_TRUE(path_exists(work("sub/a_Quelmira2.als")));
  EXPECT_EQ(recorder.titles.size(), 3u);
}

TEST_F(Intake, DropRunsOnceOverAllPaths) {
  std::filesystem::create_directories(work("odd $music [1]"));
  write_live_set(work("odd $music [1]/a.als"), 1);
  write_live_set(work("My {old} set.als"), 1);
  write_live_set(work("a}b.als"), 1);
  RecordingHost recorder;
  // Quoted as a Tcl list, as tkdnd or (on Windows) the window's own drop target does.
  on_drops({join_paths({work("odd $music [1]"), work("My {old} set.als"), work("a}b.als")})},
           recorder.host());
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_TRUE(recorder.messages[0].starts_with("3 updated project files were created.\n\n0 errors"))
      << recorder.messages[0];
  for (const char* copy :
       {"odd $music [1]/a_Quelmira2.als", "My {old} set_Quelmira2.als", "a}b_Quelmira2.als"})
    EXPECT_TRUE(path_exists(work(copy))) << copy;
}

// Drops made before their run started are converted together: one run, one
// report, one question.
TEST_F(Intake, DropsBeforeTheRunJoinIt) {
  write_live_set(work("first/a.als"), 1);
  write_live_set(work("second one.als"), 2);
  write_live_set(work("third/c.als"), 1);
  RecordingHost recorder;
  on_drops({join_paths({work("first")}), join_paths({work("second one.als"), work("third")}), ""},
           recorder.host());
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_TRUE(recorder.messages[0].starts_with("3 updated project files were created.\n\n0 errors"))
      << recorder.messages[0];
  for (const char* copy :
       {"first/a_Quelmira2.als", "second one_Quelmira2.als", "third/c_Quelmira2.als"})
    EXPECT_TRUE(path_exists(work(copy))) << copy;
}

TEST_F(Intake, EmptyOrUnclosedDropRunsNothing) {
  write_live_set(work("a.als"), 1);
  RecordingHost recorder;
  on_drops({""}, recorder.host());
  EXPECT_THROW(on_drops({work("a.als") + " {" + work("b c.als")}, recorder.host()), Error);
  EXPECT_THROW(on_drops({"{" + work("a.als") + "}" + work("a.als")}, recorder.host()), Error);
  // One broken drop among them: none runs.
  EXPECT_THROW(on_drops({work("a.als"), "{" + work("a.als")}, recorder.host()), Error);
  EXPECT_TRUE(recorder.titles.empty());
  EXPECT_FALSE(path_exists(work("a_Quelmira2.als")));
}

}  // namespace
}  // namespace updateToQuelmira2
