#include "update_to_quelmira2.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "converter_test_support.h"
#include "files.h"
#include "live_set_fixtures.h"
#include "thread_slots.h"

namespace updateToQuelmira2 {
namespace {

std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> result;
  for (const auto& [key, value] : map) result.push_back(key);
  return result;
}

TEST(Report, ElevenLinesForTwoCopiesAndOneError) {
  InsertionOrderedMap<size_t> replacements;
  InsertionOrderedMap<std::string> errors;
  replacements.store("C:\\Music\\Set.als", 3);
  replacements.store("C:\\Music\\Demo.song", 1);
  errors.store("C:\\Music\\Broken.bwproject", "No valid ZIP found in data.");
  EXPECT_EQ(build_report(replacements, errors),
            "Generated new project files with Quelmira version 1 replaced by version 2, for the "
            "following projects:\n"
            "\n"
            "C:\\Music\\Set.als: 3 replacements\n"
            "C:\\Music\\Demo.song: 1 replacement\n"
            "-------------------\n"
            "The following errors occurred:\n"
            "\n"
            "C:\\Music\\Broken.bwproject: No valid ZIP found in data.\n"
            "-------------------\n"
            "Files generated: 2\n"
            "Errors occurred: 1\n");
  EXPECT_EQ(build_report({}, {}), "Files generated: 0\nErrors occurred: 0\n");
}

TEST(Report, ErrorBlockAloneKeepsMessagesAsTheyAre) {
  InsertionOrderedMap<std::string> errors;
  errors.store("a.als", "");
  errors.store("b.als", "two\nlines");
  errors.store("a.als", "replaced");
  InsertionOrderedMap<size_t> replacements;
  replacements.store("x.als", 10);
  replacements.store("y.als", 2);
  replacements.store("x.als", 1);
  EXPECT_EQ(build_report(replacements, errors),
            "Generated new project files with Quelmira version 1 replaced by version 2, for the "
            "following projects:\n\nx.als: 1 replacement\ny.als: 2 replacements\n"
            "-------------------\n"
            "The following errors occurred:\n\na.als: replaced\nb.als: two\nlines\n"
            "-------------------\nFiles generated: 2\nErrors occurred: 2\n");
  EXPECT_EQ(build_report({}, errors),
            "The following errors occurred:\n\na.als: replaced\nb.als: two\nlines\n"
            "-------------------\nFiles generated: 0\nErrors occurred: 2\n");
}

// The batch cases run with one worker and with several; whatever the number,
// the result is the same.
class Batch : public ConverterTest, public ::testing::WithParamInterface<size_t> {
 protected:
  BatchResult run_batch(const std::vector<std::string>& paths,
                        const ProgressCallback& progress = {}) {
    return update_recursively(paths, progress, {GetParam(), default_run_limits().memory_budget});
  }
};

INSTANTIATE_TEST_SUITE_P(Workers, Batch, ::testing::Values(1, 4));

TEST_P(Batch, WalksFilesBeforeSubfoldersAndDispatchesByExactEnding) {
  TestDir temp;
  const std::string root = temp / "projects";
  // Non-gzip sets give error entries, which show the order of dispatch.
  for (const char* name : {"a.als", "b.als", "sub/c.als", "sub/deeper/d.als", "sub2/e.als",
                           "ignored.ALS", "ignored.Als", "ignored.als.txt", "folder.als/f.als"})
    put_file(root + "/" + name, "not gzip");
  // Without links (Wine makes none) the rest of the walk is still checked.
  const bool linked = make_link(root + "/sub", root + "/link_to_sub", /*to_folder=*/true) &&
                      make_link(root + "/a.als", root + "/link_to_a.als", /*to_folder=*/false);
  const long files = linked ? 7 : 6;

  BatchResult result = run_batch({root + "/"});
  // Within a folder the listing order is the file system's; check what is fixed.
  std::vector<std::string> got = keys(result.errors_list);
  ASSERT_EQ(static_cast<long>(got.size()), files);
  for (const std::string& path : got) EXPECT_EQ(path.find("//"), std::string::npos) << path;
  auto position = [&](const std::string& relative) {
    return std::find(got.begin(), got.end(), root + "/" + with_native_separators(relative)) -
           got.begin();
  };
  for (const char* top : {"a.als", "b.als", "link_to_a.als"}) {
    if (linked || top != std::string("link_to_a.als")) {
      EXPECT_LT(position(top), files - 4) << top;
    }
  }
  EXPECT_LT(position("sub/c.als"), position("sub/deeper/d.als"));
  EXPECT_EQ(position("sub/deeper/d.als") - position("sub/c.als"), 1);
  EXPECT_LT(position("folder.als/f.als"), files);
  EXPECT_LT(position("sub2/e.als"), files);
  EXPECT_EQ(result.replacements_list.size(), 0u);
  EXPECT_EQ(result.report.substr(result.report.size() - 38),
            "Files generated: 0\nErrors occurred: " + std::to_string(files) + "\n");
}

TEST_P(Batch, ConvertsOncePerPathSpellingAndSecondRunCreatesNothing) {
  TestDir temp;
  write_live_set(temp / "one.als", 1);
  write_live_set(temp / "sub/three.als", 3);
  const std::string one = temp / "one.als";

  BatchResult first = run_batch(
      {one, temp.path, one, temp.path + "//one.als", temp / "gone.als", temp / "gone.txt"});
  EXPECT_EQ(keys(first.replacements_list), (std::vector<std::string>{one, temp / "sub/three.als"}));
  EXPECT_EQ(keys(first.errors_list), (std::vector<std::string>{temp / "gone.als"}));
  EXPECT_EQ(first.report,
            "Generated new project files with Quelmira version 1 replaced by version 2, for the "
            "following projects:\n\n" +
                one + ": 1 replacement\n" + temp / "sub/three.als" +
                ": 3 replacements\n-------------------\n"
                "The following errors occurred:\n\n" +
                temp / "gone.als" +
                ": cannot read file: No such file or directory\n-------------------\n"
                "Files generated: 2\nErrors occurred: 1\n");
  EXPECT_TRUE(path_exists(temp / "sub/three_Quelmira2.als"));

  BatchResult second = run_batch({temp.path});
  EXPECT_EQ(second.report, "Files generated: 0\nErrors occurred: 0\n");
}

#ifndef _WIN32  // Windows folders hold no pipes, and access lists are not modes
// A pipe would block the whole run on opening it; every converter refuses it.
TEST_P(Batch, PipesAreRefusedNotOpened) {
  TestDir dir;
  for (const char* name : {"pipe.als", "pipe.bwproject", "pipe.song"})
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
  BatchResult result = run_batch({dir.path});
  ASSERT_EQ(result.errors_list.size(), 3u);
  for (const auto& [path, message] : result.errors_list)
    EXPECT_NE(message.find("not a regular file"), std::string::npos) << path << ": " << message;
}

TEST_P(Batch, UnreadableFolderIsSkippedSilently) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TestDir temp;
  put_file(temp / "locked/x.als", "not gzip");
  put_file(temp / "open/y.als", "not gzip");
  std::filesystem::permissions(temp / "locked", std::filesystem::perms::none);
  BatchResult result = run_batch({temp.path});
  EXPECT_EQ(keys(result.errors_list), (std::vector<std::string>{temp / "open/y.als"}));
  std::filesystem::permissions(temp / "locked", std::filesystem::perms::owner_all);  // to remove it
}
#endif

// In a run one after the other, every listing comes after the projects before
// it were converted, and a path is read after the projects before it wrote
// their copies: a copy named before it exists is converted (to nothing), and
// later listings meet the copies.
TEST_P(Batch, CopiesAndSpellingsMeetWhatEarlierProjectsWrote) {
  write_live_set(work("one.als"), 1);
  write_live_set(work("sub/x.als"), 3);
  std::filesystem::create_directories(work("links"));
  // Wine makes no links: the rest is checked without them.
  const bool linked = make_link(work("one.als"), work("links/link.als"), /*to_folder=*/false);
  std::vector<std::string> paths = {
      work("one.als"),        work("one_Quelmira2.als"), work("sub"), work_ + "/./sub/x.als",
      work("links/link.als"), work_ + "//one.als",       work_};
  if (!linked) paths.erase(paths.begin() + 4);
  Progress last;
  BatchResult result = run_batch(paths, [&](const Progress& progress) {
    last = progress;
    return true;
  });
  EXPECT_EQ(result.report,
            "Generated new project files with Quelmira version 1 replaced by version 2, for the "
            "following projects:\n\n" +
                work("one.als") + ": 1 replacement\n" + work("sub/x.als") + ": 3 replacements\n" +
                (linked ? work("links/link.als") + ": 1 replacement\n" : "") +
                "-------------------\nFiles generated: " + (linked ? "3" : "2") +
                "\nErrors occurred: 0\n");
  // Six named, then the walk of everything: three projects and their copies.
  EXPECT_EQ(last.found, linked ? 12u : 9u);
  EXPECT_EQ(last.done, last.found);
  EXPECT_EQ(last.converting, 0u);
  EXPECT_EQ(last.current, "");
}

TEST_P(Batch, CopyAppearingMeanwhileIsLeftAlone) {
  write_live_set(work("a.als"), 1);
  write_live_set(work("later/z.als"), 2);
  BatchResult result = run_batch({work_}, [&](const Progress& progress) {
    if (progress.found == 1 && !path_exists(work("later/z_Quelmira2.als")))
      put_file(work("later/z_Quelmira2.als"), "someone else's");
    return true;
  });
  EXPECT_EQ(keys(result.replacements_list), std::vector<std::string>{work("a.als")});
  EXPECT_EQ(read_file(work("later/z_Quelmira2.als")), "someone else's");
}

TEST_P(Batch, StoppingEarlyStartsNoOtherProject) {
  for (int i = 0; i < 8; ++i) write_live_set(work(std::to_string(i) + ".als"), 1);
  size_t calls = 0;
  Progress last;
  BatchResult result = run_batch({work_}, [&](const Progress& progress) {
    last = progress;
    return ++calls < 2;  // stop at the second call
  });
  // Projects that started before the stop finish; while the stopping call
  // runs, the walk can add one more project at most, and nothing starts after.
  EXPECT_LE(last.found, 3u);
  EXPECT_EQ(last.done, result.replacements_list.size());
  EXPECT_EQ(last.converting, 0u);
  std::vector<std::string> copies;
  for (const auto& [relative, content] : read_tree(work_))
    if (relative.find("_Quelmira2") != std::string::npos) copies.push_back(relative);
  EXPECT_EQ(copies.size(), result.replacements_list.size());
}

// Projects of several formats, some of them broken in different ways.
class Library : public ConverterTest {
 protected:
  void SetUp() override {
    ConverterTest::SetUp();
    for (int i = 0; i < 30; ++i)
      write_live_set(work("year" + std::to_string(i % 3) + "/set" + std::to_string(i) + ".als"),
                     i % 4);
    const std::vector<Entry> states = {{"plugin-states/Lead.vstpreset", preset(kSourceClassId)},
                                       {"notes.txt", "notes"}};
    for (int i = 0; i < 3; ++i) {
      const std::string folder = work("year" + std::to_string(i) + "/");
      put_file(folder + "Track.bwproject",
               "BtWg " + hex_form(kSourceClassId) + "\n" + zip_bytes(states));
      write_zip(folder + "Demo.song", {{"Devices/audiosynthfolder.xml",
                                        "<A classID=\"{" + dashed_form(kSourceClassId) + "}\"/>"},
                                       {"Presets/Lead.vstpreset", preset(kSourceClassId)}});
      put_file(folder + "sample.wav", std::string(1000, 'w'));
    }
    put_file(work("year0/bad.als"), "not gzip");
    put_file(work("year1/cut.als"), system_gzip(std::string(5000, 'x')).substr(0, 20));
    put_file(work("year1/broken.bwproject"),
             "BtWg " + hex_form(kSourceClassId) + " but no archive");
    put_file(work("year2/empty.song"), "");
  }

  // The files below the work folder; packed copies as their project data and
  // their entries, since each entry carries the time it was packed.
  std::map<std::string, std::string> comparable_tree() {
    auto tree = read_tree(work_);
    for (auto& [relative, content] : tree) {
      if (!relative.ends_with("_Quelmira2.song") && !relative.ends_with("_Quelmira2.bwproject"))
        continue;
      std::string entries = content.substr(0, content.find("PK\x03\x04"));
      for (const auto& [name, entry] : read_entries(work(relative)))
        entries += "\n" + name + ": " + entry.content;
      content = entries;
    }
    return tree;
  }

  // Runs `paths` with `limits`, then with one worker after removing the copies
  // of the first run: both leave the same report and the same files.
  BatchResult expect_same_as_one_worker(const std::vector<std::string>& paths,
                                        const RunLimits& limits,
                                        const ProgressCallback& progress = {}) {
    const auto before = read_tree(work_);
    BatchResult result = update_recursively(paths, progress, limits);
    const auto after = comparable_tree();
    for (const auto& [relative, content] : after)
      if (!before.contains(relative)) std::filesystem::remove(work(relative));
    EXPECT_EQ(update_recursively(paths, {}, {1, limits.memory_budget}).report, result.report);
    EXPECT_EQ(comparable_tree(), after);
    return result;
  }
};

TEST_F(Library, ManyWorkersKeepEveryOtherProjectIntactAroundFaults) {
  BatchResult result =
      expect_same_as_one_worker({work_, work("year1")}, {8, default_run_limits().memory_budget});
  // Three sets in four hold no Quelmira; every archive project holds it.
  EXPECT_EQ(result.replacements_list.size(), 22u + 6u);
  std::vector<std::string> failed = keys(result.errors_list);
  std::ranges::sort(failed);
  EXPECT_EQ(failed, (std::vector<std::string>{work("year0/bad.als"), work("year1/broken.bwproject"),
                                              work("year1/cut.als"), work("year2/empty.song")}));
  for (const auto& [path, count] : result.replacements_list)
    EXPECT_TRUE(
        path_exists(converted_copy_path(path, "_Quelmira2" + path.substr(path.rfind('.')))));
}

TEST_F(Library, ProjectLargerThanTheBudgetRunsAlone) {
  size_t most_converting = 0;
  expect_same_as_one_worker({work_}, {4, 1}, [&](const Progress& progress) {
    most_converting = std::max(most_converting, progress.converting);
    return true;
  });
  EXPECT_EQ(most_converting, 1u);
}

TEST(RunLimits, WorkersFromTheEnvironmentOrOnePerThread) {
  for (const auto& [text, workers] :
       std::vector<std::pair<const char*, size_t>>{{"3", 3},
                                                   {"1", 1},
                                                   {"0", hardware_threads()},
                                                   {"-2", hardware_threads()},
                                                   {"4x", hardware_threads()}}) {
    ScopedVariable jobs("QUELMIRA2_JOBS", text);
    EXPECT_EQ(default_run_limits().workers, workers) << text;
  }
  {
    ScopedVariable jobs("QUELMIRA2_JOBS", "3");
    jobs.unset();
    EXPECT_EQ(default_run_limits().workers, hardware_threads());
  }
  EXPECT_GE(default_run_limits().memory_budget, uint64_t{512} << 20);
}

TEST(Console, UsageAndReportWithExitStatusZero) {
  int status = -1;
  EXPECT_EQ(run(CONSOLE_PROGRAM, &status),
            console_text("Usage: updateToQuelmira2 <path> [<path> ...]\n"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(std::string(CONSOLE_PROGRAM) + " -h /nonexistent/x.txt", &status),
            console_text("Files generated: 0\nErrors occurred: 0\n\n"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(std::string(CONSOLE_PROGRAM) + " /nonexistent/x.als", &status),
            console_text("The following errors occurred:\n\n/nonexistent/x.als: cannot read file: "
                         "No such file or directory\n-------------------\nFiles generated: 0\n"
                         "Errors occurred: 1\n\n"));
  EXPECT_EQ(status, 0);
}

TEST(Console, SaysWhichNamedPathsDoNotExist) {
  TestDir temp;
  write_live_set(temp / "set.als", 1);
  const std::string errors = temp / "errors.txt";
  EXPECT_EQ(
      run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp.path) + " " +
          shell_quote(temp / "typo") + " " + shell_quote("") + " 2>" + shell_quote(errors)),
      console_text(
          "Generated new project files with Quelmira version 1 replaced by version 2, "
          "for the following projects:\n\n" +
          (temp / "set.als") +
          ": 1 replacement\n-------------------\nFiles generated: 1\nErrors occurred: 0\n\n"));
  EXPECT_EQ(read_file(errors), console_text("updateToQuelmira2: " + (temp / "typo") +
                                            ": No such file or directory\n"
                                            "updateToQuelmira2: an empty path names no file or "
                                            "folder\n"));
}

// On a terminal, standard error shows a progress line that ends cleared;
// standard output holds the report alone.
TEST(Console, ProgressLineOnlyOnATerminal) {
  TestDir temp;
  for (int i = 0; i < 3; ++i) write_live_set(temp / ("s" + std::to_string(i) + ".als"), 1);
  const std::string report = temp / "report.txt";
  const std::string terminal =
      run("script -qec " +
          shell_quote(std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp.path) + " >" +
                      shell_quote(report)) +
          " /dev/null");
  if (terminal.empty()) GTEST_SKIP() << "script(1) cannot give a terminal here";
  EXPECT_TRUE(terminal.starts_with("\r0 of 1 projects done")) << terminal;
  EXPECT_TRUE(terminal.ends_with("\r")) << terminal;
  const std::string printed = read_file(report);
  EXPECT_TRUE(printed.starts_with("Generated new project files")) << printed;
  EXPECT_TRUE(printed.ends_with("Files generated: 3\nErrors occurred: 0\n\n")) << printed;
}

}  // namespace
}  // namespace updateToQuelmira2
