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

// Intakes as the window's events drive them, with a test's dialogs, and a
// record of what they ask of the window.
struct TestWindow {
  RecordingHost recorder;
  Intakes intakes;
  int scheduled = 0, destroyed = 0;  // runs of drops scheduled, destructions of the window
  bool can_schedule = true, can_destroy = true;

  TestWindow() {
    intakes.host = [this] { return recorder.host(); };
    intakes.schedule_drops = [this] {
      ++scheduled;
      return can_schedule;
    };
    intakes.destroy_window = [this] {
      ++destroyed;
      return can_destroy;
    };
  }
};

// A click, a run of drops or a drop met in the nested event loop of an
// intake's dialog or progress display does nothing; once it has ended, the
// next intake runs.
TEST_F(Intake, IntakesMetDuringOneAreIgnored) {
  write_live_set(work("a.als"), 1);
  TestWindow window;
  window.recorder.chosen_file = work("a.als");
  bool ran = false;
  EXPECT_TRUE(window.intakes.run([&](const Host&) {
    ran = true;
    EXPECT_TRUE(window.intakes.running);
    EXPECT_TRUE(window.intakes.run(browse_files));
    EXPECT_TRUE(window.intakes.run_drops());
    EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
              Intakes::DropAnswer::kRefused);
  }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(window.intakes.running);
  EXPECT_TRUE(window.recorder.titles.empty());
  EXPECT_TRUE(window.intakes.pending_drops.empty());
  EXPECT_EQ(window.scheduled, 0);
  EXPECT_EQ(window.destroyed, 0);
  EXPECT_FALSE(path_exists(work("a_Quelmira2.als")));

  EXPECT_TRUE(window.intakes.run(browse_files));
  EXPECT_TRUE(path_exists(work("a_Quelmira2.als")));
  EXPECT_EQ(window.recorder.titles.back(), "Processing Complete");
}

// The first drop answered schedules the run of drops; those answered before
// it starts join it: one run, one report.
TEST_F(Intake, DropsAnsweredBeforeTheirRunJoinIt) {
  write_live_set(work("a.als"), 1);
  write_live_set(work("b c.als"), 1);
  TestWindow window;
  EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
            Intakes::DropAnswer::kTaken);
  EXPECT_EQ(window.scheduled, 1);
  EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("b c.als")})),
            Intakes::DropAnswer::kTaken);
  EXPECT_EQ(window.scheduled, 1);
  EXPECT_EQ(window.intakes.pending_drops.size(), 2u);

  EXPECT_TRUE(window.intakes.run_drops());
  EXPECT_TRUE(window.intakes.pending_drops.empty());
  ASSERT_EQ(window.recorder.messages.size(), 1u);
  EXPECT_TRUE(
      window.recorder.messages[0].starts_with("2 updated project files were created.\n\n0 errors"))
      << window.recorder.messages[0];
  EXPECT_EQ(window.scheduled, 1);
  EXPECT_EQ(window.destroyed, 0);
}

// A run of drops met during another intake waits for its end, which
// schedules it again.
TEST_F(Intake, DropsWaitForTheIntakeUnderWay) {
  write_live_set(work("a.als"), 1);
  TestWindow window;
  EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
            Intakes::DropAnswer::kTaken);
  EXPECT_TRUE(window.intakes.run([&](const Host& host) {
    EXPECT_TRUE(window.intakes.run_drops());
    EXPECT_EQ(window.intakes.pending_drops.size(), 1u);
    browse_folder(host);  // cancelled
  }));
  EXPECT_EQ(window.scheduled, 2);
  EXPECT_FALSE(path_exists(work("a_Quelmira2.als")));

  EXPECT_TRUE(window.intakes.run_drops());
  EXPECT_TRUE(path_exists(work("a_Quelmira2.als")));
  EXPECT_EQ(window.scheduled, 2);
}

// A drop whose run cannot be scheduled is not taken, and the next drop tries
// again; the window's failure is the intake's.
TEST_F(Intake, DropWhoseRunCannotBeScheduledIsNotTaken) {
  TestWindow window;
  window.can_schedule = false;
  EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
            Intakes::DropAnswer::kNotScheduled);
  EXPECT_TRUE(window.intakes.pending_drops.empty());
  window.can_schedule = true;
  EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
            Intakes::DropAnswer::kTaken);
  EXPECT_EQ(window.scheduled, 2);

  // The drops wait behind an intake, whose end cannot schedule them again.
  window.can_schedule = false;
  EXPECT_FALSE(window.intakes.run([](const Host&) {}));
  EXPECT_EQ(window.intakes.pending_drops.size(), 1u);
}

// Closed during an intake, the window is destroyed at its end, drops waiting
// or not; closed between intakes, at once.
TEST_F(Intake, CloseTakesEffectAtTheEndOfTheIntake) {
  write_live_set(work("a.als"), 1);
  TestWindow window;
  EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
            Intakes::DropAnswer::kTaken);
  EXPECT_TRUE(window.intakes.run([&](const Host&) {
    EXPECT_TRUE(window.intakes.close());
    EXPECT_TRUE(window.intakes.closing);
    EXPECT_EQ(window.destroyed, 0);
    EXPECT_EQ(window.intakes.acknowledge_drop(join_paths({work("a.als")})),
              Intakes::DropAnswer::kRefused);
  }));
  EXPECT_EQ(window.destroyed, 1);
  EXPECT_EQ(window.scheduled, 1);  // only by the drop

  TestWindow idle;
  EXPECT_TRUE(idle.intakes.close());
  EXPECT_EQ(idle.destroyed, 1);
  TestWindow stuck;
  stuck.can_destroy = false;
  EXPECT_FALSE(stuck.intakes.close());
}

// A failure leaving an intake goes to standard error, and the next intake
// runs.
TEST_F(Intake, FailureLeavingAnIntakeGoesToStandardError) {
  write_live_set(work("a.als"), 1);
  TestWindow window;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(window.intakes.run([](const Host&) { throw Error("the dialog is gone"); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "updateToQuelmira2Win: the dialog is gone\n");
  EXPECT_FALSE(window.intakes.running);

  EXPECT_EQ(window.intakes.acknowledge_drop("{" + work("a.als")), Intakes::DropAnswer::kTaken);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(window.intakes.run_drops());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(errors.starts_with("updateToQuelmira2Win: unmatched open brace in list")) << errors;
  EXPECT_FALSE(path_exists(work("a_Quelmira2.als")));

  window.recorder.chosen_file = work("a.als");
  EXPECT_TRUE(window.intakes.run(browse_files));
  EXPECT_TRUE(path_exists(work("a_Quelmira2.als")));
}

}  // namespace
}  // namespace updateToQuelmira2
