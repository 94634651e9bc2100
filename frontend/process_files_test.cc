/*
 * Runs process_files on project files written to a work folder and checks both what the user is
 * told and what is left on disk. A RecordingHost takes the place of the window: it gives the
 * answers or failures that a test sets beforehand, and records each box's title and message, the
 * details, the progress and the reports opened. A test therefore sets up files and recorder first,
 * runs once or more, and then compares the records with the report file and the copies. Several
 * tests run twice on purpose, since what an earlier run left behind decides what the next one
 * does.
 */
#include "process_files.h"

#include <algorithm>

#include "error.h"
#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

using ProcessFiles = FrontendTest;

TEST_F(ProcessFiles, WritesReportAndAsks) {
  // One convertible set and one broken file in the same run fill both sections of the report.
  write_live_set(work("a.als"), 2);
  write_new_file(work("bad.als"), "not gzip");
  RecordingHost recorder;
  recorder.answer_yes = true;
  std::string slashed = work("a.als");  // as Tk gives paths: the engine gets them native
  // Where paths have no backslashes this changes nothing. On Windows the path goes in with forward
  // slashes, and the report must still show it with backslashes, as work() gives it.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  process_files({slashed, work("bad.als")}, recorder.host());

  const std::string bytes = read_file(report_path());
  std::string report = bytes;
  // Taking out the carriage returns and converting again must give back the same bytes, which
  // shows that the file followed the system's conventions. The checks below can then use plain
  // newlines on every system.
  std::erase(report, '\r');
  EXPECT_EQ(bytes, text_file_bytes(report)) << "not in the system's text conventions";
  const std::string head =
      "Generated new project files with Quelmira version 1 replaced by version 2, for the "
      "following projects:\n\n" +
      work("a.als") +
      ": 2 replacements\n-------------------\n"
      "The following errors occurred:\n\n" +
      work("bad.als") + ": ";
  // Compared only up to "bad.als: ", so the wording of the error itself is left open.
  EXPECT_EQ(report.substr(0, head.size()), head);
  EXPECT_TRUE(report.ends_with("\n-------------------\nFiles generated: 1\nErrors occurred: 1\n"));
  EXPECT_TRUE(path_exists(work("a_Quelmira2.als")));

  // An ASSERT, because messages[0] is read next and must exist.
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.titles, std::vector<std::string>{"Processing Complete"});
  EXPECT_EQ(recorder.messages[0],
            "1 updated project files were created.\n\n1 errors occurred.\n\n"
            "The report was written to: " +
                report_path() + "\n\nWould you like to open it?");
  EXPECT_EQ(recorder.opened, std::vector<std::string>{report_path()});
}

TEST_F(ProcessFiles, QuestionCountsProjectsNotReplacements) {
  struct Case {
    int sets, bad;
    const char* counts;
  };
  // The first case shows that errors alone are enough for a report and a question. Each set holds
  // 5 replacements, so counting those instead of projects would give 15 in the second case, not 3.
  for (const Case& c :
       {Case{0, 1, "0 updated project files were created.\n\n1 errors occurred."},
        Case{3, 0, "3 updated project files were created.\n\n0 errors occurred."},
        Case{1, 2, "1 updated project files were created.\n\n2 errors occurred."}}) {
    // Emptied for each case; a copy left by the case before would keep its set from being
    // converted again.
    std::filesystem::remove_all(work(""));
    std::filesystem::create_directories(work(""));
    for (int i = 0; i < c.sets; ++i) write_live_set(work("set" + std::to_string(i) + ".als"), 5);
    for (int i = 0; i < c.bad; ++i) write_new_file(work("bad" + std::to_string(i) + ".als"), "x");
    RecordingHost recorder;
    process_files({work("")}, recorder.host());
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], std::string(c.counts) + "\n\nThe report was written to: " +
                                        report_path() + "\n\nWould you like to open it?");
    EXPECT_TRUE(recorder.opened.empty()) << "answered No";
    EXPECT_TRUE(path_exists(report_path()));
  }
}

TEST_F(ProcessFiles, NothingToReportLeavesEarlierReport) {
  write_new_file(report_path(), "earlier report\n");
  write_live_set(work("a.als"), 1);
  write_new_file(work("plain.als.txt"), "not a project");
  RecordingHost recorder;
  recorder.answer_yes = true;
  process_files({work("a.als")}, recorder.host());                         // converts
  // The second path does not end in a project's extension, so it is passed over and the detail
  // speaks of the first one only.
  process_files({work("a.als"), work("plain.als.txt")}, recorder.host());  // copy exists now
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[1], "No updated project files were generated.");
  EXPECT_EQ(recorder.titles[1], "Processing Complete");
  // Only the first run asked its question. The second showed an information box, which opens
  // nothing even though the recorder would say Yes.
  EXPECT_EQ(recorder.opened.size(), 1u);
  EXPECT_NE(read_file(report_path()), "earlier report\n");

  // The first run replaced the earlier report, so it is put back to show that this run leaves it
  // alone. A missing path counts as no error and so brings no report either.
  overwrite_file(report_path(), "earlier report\n");
  process_files({work("missing folder"), work("a.als")}, recorder.host());
  EXPECT_EQ(recorder.messages.back(), "No updated project files were generated.");
  EXPECT_EQ(read_file(report_path()), "earlier report\n");
  // Under the same words, each box says why.
  EXPECT_EQ(recorder.details, (std::vector<std::string>{
                                  "",
                                  "1 project already had a converted copy, which is never "
                                  "written over",
                                  "1 project already had a converted copy, which is never "
                                  "written over; 1 path does not exist",
                              }));
}

TEST_F(ProcessFiles, SecondReportReplacesFirstWhole) {
  // Five sets with mostly long names make the first report longer than the second, so overwriting
  // without truncating would leave its tail behind.
  for (int i = 0; i < 4; ++i)
    write_live_set(work("long name of a set " + std::to_string(i) + ".als"), 1);
  write_live_set(work("b.als"), 1);
  RecordingHost recorder;
  process_files({work("")}, recorder.host());
  // With its copy gone, b.als can be converted again. Otherwise the second run would have nothing
  // to do and the first report would stay.
  std::filesystem::remove(work("b_Quelmira2.als"));
  process_files({work("b.als")}, recorder.host());
  EXPECT_EQ(read_file(report_path()),
            text_file_bytes("Generated new project files with Quelmira version 1 replaced by "
                            "version 2, for the following projects:\n\n" +
                            work("b.als") +
                            ": 1 replacement\n-------------------\n"
                            "Files generated: 1\nErrors occurred: 0\n"));
}

#ifdef _WIN32
// Notepad reads the ANSI code page, or UTF-8 marked by a byte-order mark; a
// name beyond the code page would be garbled in the former.
TEST_F(ProcessFiles, ReportInTheAnsiCodePageElseMarkedUtf8) {
  struct Case {
    unsigned code_page;  // the one in which the name has these bytes; 0: any that lacks the name
                         // (UTF-8, a Windows option, lacks none)
    const char* name;
    const char* bytes;  // the name in the report file
  };
  // In the first name b and e are written as \x62 and \x65, since as plain letters they would be
  // read as further hex digits of the escape before them. The r is no hex digit and can stand as
  // it is.
  const Case cases[] = {
      {1252, "\xC3\x9C\x62\x65r", "\xDC\x62\x65r"},
      {CP_UTF8, "keys \xF0\x9F\x8E\xB9", "keys \xF0\x9F\x8E\xB9"},
      {0, "keys \xF0\x9F\x8E\xB9", "keys \xF0\x9F\x8E\xB9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with a code page runs only where that page is active, and the last one anywhere but
    // under UTF-8. Under 1252 the first and third run; under UTF-8 only the second.
    if (c.code_page ? GetACP() != c.code_page : GetACP() == CP_UTF8) continue;
    const std::string set = work(std::string(c.name) + ".als");
    write_live_set(set, 1);
    RecordingHost recorder;
    process_files({set}, recorder.host());
    // Only the name that the code page lacks brings the byte-order mark; the other two cases must
    // come out without one. Line ends are CRLF in all three.
    EXPECT_EQ(read_file(report_path()),
              (c.code_page ? "" : "\xEF\xBB\xBF") +
                  std::string("Generated new project files with Quelmira version 1 replaced by "
                              "version 2, for the following projects:\r\n\r\n") +
                  work("") + c.bytes +
                  ".als: 1 replacement\r\n-------------------\r\n"
                  "Files generated: 1\r\nErrors occurred: 0\r\n");
  }
}
#endif

TEST_F(ProcessFiles, FailuresShowErrorBox) {
  write_live_set(work("a.als"), 1);
  write_new_file(work("bad.als"), "not gzip");
  // A folder in the report's place makes writing fail for certain, after the conversion itself has
  // gone well.
  std::filesystem::create_directory(report_path());
  RecordingHost recorder;
  recorder.answer_yes = true;
  process_files({work("a.als"), work("bad.als")}, recorder.host());
  EXPECT_EQ(recorder.titles, std::vector<std::string>{"Processing Failed"});
  const std::string head =
      "1 updated project files were created.\n\n1 errors occurred.\n\n"
      "The report could not be written: ";
  ASSERT_EQ(recorder.messages.size(), 1u);
  // Only the start is fixed, as the cause after it comes from the system. The next check just asks
  // that it name the path.
  EXPECT_TRUE(recorder.messages[0].starts_with(head)) << recorder.messages[0];
  EXPECT_NE(recorder.messages[0].find(report_path()), std::string::npos) << recorder.messages[0];
  EXPECT_TRUE(recorder.opened.empty());
  EXPECT_TRUE(path_exists(work("a_Quelmira2.als")));

  // Removed so that the last check of this test can tell that a failed conversion writes no
  // report.
  std::filesystem::remove(report_path());
  // A fresh recorder drops the titles and messages of the first half, so the lists below hold this
  // run's box alone.
  recorder = RecordingHost();
  recorder.run_failure = "cannot start a thread: Resource temporarily unavailable";
  process_files({work("")}, recorder.host());
  EXPECT_EQ(recorder.titles, std::vector<std::string>{"Processing Failed"});
  EXPECT_EQ(recorder.messages,
            std::vector<std::string>{
                "The conversion failed: cannot start a thread: Resource temporarily unavailable\n\n"
                "Converted copies written before the failure stay beside their projects."});
  EXPECT_FALSE(path_exists(report_path()));
}

TEST_F(ProcessFiles, StoppedRunReportsWhatItDid) {
  write_live_set(work("0.als"), 1);
  const int kSets = 64;
  // Copying one finished set is enough, as only their number matters: there must be more projects
  // than can finish before the stop takes hold.
  for (int i = 1; i < kSets; ++i)
    std::filesystem::copy_file(work("0.als"), work(std::to_string(i) + ".als"));
  RecordingHost recorder;
  // How many projects finish depends on how many were in flight at the stop. The checks below
  // therefore count the copies found, at least 1 and fewer than 64, and expect no fixed number.
  recorder.stop_when_done = 1;
  process_files({work("")}, recorder.host());

  // The walk asks before it lists the folder, then tells of the first project.
  ASSERT_GE(recorder.progress.size(), 2u);
  EXPECT_EQ(recorder.progress[0].found, 0u);
  EXPECT_EQ(recorder.progress[1].found, 1u);
  // The last progress must show the run at rest, with no project named and none being converted.
  EXPECT_EQ(recorder.progress.back().current, "");
  EXPECT_EQ(recorder.progress.back().converting, 0u);
  // Projects in flight stop; no new one starts, and nothing is half-written.
  std::vector<std::string> copies, leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(work(""))) {
    const std::string name = from_native(entry.path().filename());
    // Tested before the plain extension, because a copy's name ends in .als too. Whatever matches
    // neither is a leftover, such as a partly written file.
    if (name.ends_with("_Quelmira2.als"))
      copies.push_back(from_native(entry.path()));
    else if (!name.ends_with(".als"))
      leftovers.push_back(name);
  }
  // The streamed leftovers[0] is evaluated only when the check fails, and then the list has an
  // entry.
  EXPECT_TRUE(leftovers.empty()) << leftovers[0];
  ASSERT_GE(copies.size(), 1u);
  EXPECT_LT(copies.size(), size_t{kSets});
  // Each project counted as done must have left its copy, and no copy may be missing from the
  // count.
  EXPECT_EQ(recorder.progress.back().done, copies.size());
  // The report and the outcome box say that the run was stopped.
  const std::string stopped = "The run was stopped: " + std::to_string(kSets - copies.size()) +
                              " projects were not converted.";
  const std::string report = read_file(report_path());
  // The stop sentence follows the counts after a blank line: with 3 copies it says that 61
  // projects were not converted.
  EXPECT_TRUE(report.ends_with(text_file_bytes("Files generated: " + std::to_string(copies.size()) +
                                               "\nErrors occurred: 0\n\n" + stopped + "\n")))
      << report;
  // A stop must not leave a cut-off copy under its final name, so each one is checked to the end
  // of its gzip data.
  for (const std::string& copy : copies) EXPECT_TRUE(gzip_intact(copy));
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_TRUE(
      recorder.messages[0].starts_with(std::to_string(copies.size()) + " updated project files"));
  // The stop sentence stands alone: the projects it leaves out are not explained a second time as
  // having given nothing.
  EXPECT_EQ(recorder.details, std::vector<std::string>{stopped});
}

// An information box, as the report is safe.
TEST_F(ProcessFiles, ViewerThatCannotStartIsToldWithTheReportsPath) {
  write_live_set(work("a.als"), 1);
  RecordingHost recorder;
  recorder.answer_yes = true;
  // The host returns this code in place of opening the report, so it takes the Yes above to get
  // that far.
  recorder.open_failure = std::make_error_code(std::errc::no_such_file_or_directory);
  testing::internal::CaptureStderr();
  process_files({work("a.als")}, recorder.host());
  // The wording differs between systems, so it is taken from the code and not spelled out.
  const std::string cause = recorder.open_failure.message();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "updateToQuelmira2Win: cannot open " + report_path() + ": " + cause + "\n");
  EXPECT_EQ(recorder.titles,
            (std::vector<std::string>{"Processing Complete", "Processing Complete"}));
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[1],
            "The report could not be opened: " + cause + "\n\nIt was saved as: " + report_path());
  // The question and the information box each record a detail, while an error box has none to
  // record. Two details for two boxes thus rule out an error box.
  EXPECT_EQ(recorder.details.size(), 2u) << "not an information box";
}

TEST_F(ProcessFiles, MissingOrEmptyPathIsToldOnStandardError) {
  write_live_set(work("a.als"), 1);
  RecordingHost recorder;
  testing::internal::CaptureStderr();
  // The warnings come in the order of the list, before the conversion, and the existing project
  // between them is still converted.
  process_files({work("missing folder"), "", work("a.als"), work("missing.als")}, recorder.host());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "updateToQuelmira2Win: no such file or folder: " + work("missing folder") +
                "\n"
                "updateToQuelmira2Win: an empty path names no file or folder\n"
                "updateToQuelmira2Win: no such file or folder: " +
                work("missing.als") + "\n");
  const std::string report = read_file(report_path());
  // A missing path is told on standard error only and does not become an error in the report.
  EXPECT_EQ(report.find("missing folder"), std::string::npos) << report;
  EXPECT_NE(report.find(work("a.als") + ": 1 replacement"), std::string::npos) << report;
}

}  // namespace
}  // namespace updateToQuelmira2
