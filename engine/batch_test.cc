#include "update_to_quelmira2.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "batch.h"
#include "host_services.h"
#include "test_converter_support.h"
#include "files.h"
#include "formats.h"
#include "test_live_set_fixtures.h"
#include "thread_slots.h"
#include "test_zip_fixtures.h"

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

// Projects whose names differ only by a doubled ending share one copy: the
// one listed first writes it, and the other finds it there.
TEST_P(Batch, ProjectsSharingACopyKeepListingOrder) {
  const std::string song = zip_bytes(
      {{"Devices/audiosynthfolder.xml", "<A classID=\"{" + dashed_form(kSourceClassId) + "}\"/>"}});
  const std::string bitwig =
      "BtWg " + hex_form(kSourceClassId) + "\n" + zip_bytes({{"notes.txt", "notes"}});
  for (const auto& [first, second] :
       std::vector<std::pair<std::string, std::string>>{{".als", ".als.als"},
                                                        {"..als", "..als.als"},
                                                        {".song", ".song.song"},
                                                        {".bwproject", ".bwproject.bwproject"}}) {
    SCOPED_TRACE(first);
    TestDir temp;
    for (const std::string& name : {first, second}) {
      if (name.ends_with(".als"))
        write_live_set(temp / name, 1);
      else
        put_file(temp / name, name.ends_with(".song") ? song : bitwig);
    }
    std::vector<FolderEntry> listed;
    ASSERT_FALSE(list_folder(temp.path, &listed));
    BatchResult result = run_batch({temp.path});
    EXPECT_EQ(result.errors_list.size(), 0u) << result.report;
    EXPECT_EQ(keys(result.replacements_list), std::vector<std::string>{temp / listed[0].name});
  }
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

// A pipe put in a project's place after the walk found the file there is
// refused as it is opened, never waited on (a reader opening it by path
// would wait for a writer that never comes).
TEST_F(ConverterTest, APipePutInAProjectsPlaceIsRefusedAsOpened) {
  write_live_set(work("a.als"), 1);
  write_live_set(work("b.als"), 1);
  bool swapped = false;
  const BatchResult result = update_recursively(
      {work_}, {}, {1, default_run_limits().memory_budget},
      [&](TestPoint, const std::string& copy) {
        if (swapped) return;
        swapped = true;
        const std::string other = work(copy == work("a_Quelmira2.als") ? "b.als" : "a.als");
        std::filesystem::remove(other);
        ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
      });
  ASSERT_TRUE(swapped);
  EXPECT_EQ(result.replacements_list.size(), 1u) << result.report;
  ASSERT_EQ(result.errors_list.size(), 1u) << result.report;
  for (const auto& [path, message] : result.errors_list)
    EXPECT_EQ(message, "cannot read file: not a regular file") << path;
}

// A folder that may be written but not read (a drop box, mode 0300) takes
// its project's copy: it is held only as a path while the copy is made.
// Root may read every folder, so the run is made as a user whom the mode
// restricts.
TEST_F(ConverterTest, AFolderThatMayBeWrittenButNotReadTakesACopy) {
  write_live_set(work("drop/Set.als"), 1);
  ASSERT_EQ(chmod(work("drop").c_str(), 0300), 0);
  const ChildOutcome outcome = run_in_child([&] {
    if (geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      for (const auto& e : std::filesystem::recursive_directory_iterator(root_.path))
        if (lchown(e.path().c_str(), kNobody, kNobody) != 0) return std::string("error: chown");
      if (chown(root_.path.c_str(), kNobody, kNobody) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0)
        return std::string("error: cannot run as an unprivileged user");
    }
    return update_recursively({work("drop/Set.als")}, {}, RunLimits{}).report;
  });
  ASSERT_EQ(chmod(work("drop").c_str(), 0700), 0);
  EXPECT_TRUE(outcome.result.ends_with("Files generated: 1\nErrors occurred: 0\n"))
      << outcome.result;
  EXPECT_TRUE(gzip_intact(work("drop/Set_Quelmira2.als")));
  EXPECT_EQ(names_in(work("drop")), (std::set<std::string>{"Set.als", "Set_Quelmira2.als"}));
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

// Spellings of one file, and links to it, keep the walk's order: the first
// writes its copy, the others find it there. Copies that the run writes are
// not met by its walk, even of folders given after they were written.
TEST_P(Batch, SpellingsOfOneFileKeepTheirOrderAndCopiesAreNoProjects) {
  write_live_set(work("one.als"), 1);
  write_live_set(work("sub/x.als"), 3);
  std::filesystem::create_directories(work("links"));
  // Wine makes no links: the rest is checked without them.
  const bool linked = make_link(work("one.als"), work("links/link.als"), /*to_folder=*/false);
  std::vector<std::string> paths = {work("one.als"),        work("sub"),
                                    work_ + "/./sub/x.als", work("links/link.als"),
                                    work_ + "//one.als",    work_};
  if (!linked) paths.erase(paths.begin() + 3);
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
  // The named ones, then the walk of everything: its projects, no copy.
  const size_t found = linked ? 8 : 6;
  EXPECT_EQ(last.found, found);
  EXPECT_EQ(last.files_seen, found);
  EXPECT_EQ(last.done, found);
  EXPECT_EQ(last.converting, 0u);
  EXPECT_EQ(last.current, "");
  EXPECT_EQ(result.nothing_done.copy_existed, found - (linked ? 3 : 2));
}

// Folders given again, or within one given before, are walked before any
// copy is written: their projects find the copies of the first walk, and
// the copies themselves are not converted (to nothing).
TEST_P(Batch, FoldersGivenAgainMeetNoCopiesOfThisRun) {
  write_live_set(work("a.als"), 1);
  write_live_set(work("sub/b.als"), 2);
  write_live_set(work("sub/deeper/c.als"), 3);
  const std::string a = work("a.als"), b = work("sub/b.als"), c = work("sub/deeper/c.als");
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> converted;
    size_t found;
  } cases[] = {
      {"a folder twice", {work_, work_}, {a, b, c}, 6},
      {"a folder and its subfolder", {work_, work("sub")}, {a, b, c}, 5},
      {"a subfolder and the folder", {work("sub"), work_}, {b, c, a}, 5},
      {"a file, then its folder", {b, work("sub")}, {b, c}, 3},
  };
  for (const auto& c : cases) {
    Progress last;
    BatchResult result = run_batch(c.paths, [&](const Progress& progress) {
      last = progress;
      return true;
    });
    EXPECT_EQ(keys(result.replacements_list), c.converted) << c.what;
    EXPECT_EQ(result.errors_list.size(), 0u) << c.what;
    EXPECT_EQ(last.found, c.found) << c.what;
    EXPECT_EQ(result.nothing_done.copy_existed, c.found - c.converted.size()) << c.what;
    for (const std::string& project : c.converted)
      std::filesystem::remove(converted_copy_path(project, kLiveSet.copy_suffix));
  }
}

// A path named before the run writes a file there names nothing at the
// walk: its converter fails at once, as for any missing file, whatever the
// number of workers; one whose copy stands there already gives nothing.
TEST_P(Batch, PathThatNamesNothingAtTheWalkFailsAtOnce) {
  write_live_set(work("one.als"), 1);
  put_file(work("gone_Quelmira2.als"), "an earlier copy");
  BatchResult result = run_batch({work("one.als"), work("one_Quelmira2.als"), work("gone.als")});
  EXPECT_EQ(keys(result.replacements_list), std::vector<std::string>{work("one.als")});
  EXPECT_EQ(keys(result.errors_list), std::vector<std::string>{work("one_Quelmira2.als")});
  EXPECT_EQ(result.errors_list.begin()->second, "cannot read file: No such file or directory");
  EXPECT_EQ(result.nothing_done.copy_existed, 1u);
}

// The walk tells how many files it has looked at; then the projects and
// their sizes, found and finished.
TEST_P(Batch, ProgressTellsTheWalkThenTheProjectsAndTheirSizes) {
  uint64_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string set = work("sets/" + std::to_string(i) + ".als");
    write_live_set(set, 1);
    bytes += read_file(set).size();
  }
  put_file(work("sets/notes.txt"), "notes");
  put_file(work("sets/deeper/take.wav"), "wave");
  std::vector<Progress> told;
  run_batch({work("sets")}, [&](const Progress& progress) {
    told.push_back(progress);
    return true;
  });
  const auto walked = std::ranges::find_if(told, [](const Progress& p) { return p.walked; });
  ASSERT_NE(walked, told.end());
  ASSERT_NE(walked, told.begin());
  for (auto it = told.begin(); it != walked; ++it) {
    EXPECT_LE(it->found, it->files_seen);
    EXPECT_EQ(it->done, 0u);
  }
  EXPECT_TRUE(std::ranges::is_sorted(told.begin(), walked, {}, &Progress::files_seen));
  EXPECT_EQ(walked->files_seen, 5u);
  EXPECT_EQ(walked->found, 3u);
  EXPECT_EQ(walked->bytes, bytes);
  EXPECT_EQ(walked->bytes_done, 0u);
  for (auto it = walked; it != told.end(); ++it) {
    EXPECT_TRUE(it->walked);
    EXPECT_EQ(it->found, 3u);
    EXPECT_EQ(it->bytes, bytes);
  }
  EXPECT_EQ(told.back().done, 3u);
  EXPECT_EQ(told.back().bytes_done, bytes);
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
  Progress last;
  BatchResult result = run_batch({work_}, [&](const Progress& progress) {
    last = progress;
    return progress.done == 0;  // stop once the first project is done
  });
  // Projects that started before the stop finish or are left undone, one
  // per worker at most, and nothing starts after.
  EXPECT_GE(last.done, 1u);
  EXPECT_LE(last.done, GetParam());
  EXPECT_EQ(last.done, result.replacements_list.size());
  EXPECT_EQ(last.converting, 0u);
  std::vector<std::string> copies;
  for (const auto& [relative, content] : read_tree(work_))
    if (relative.find("_Quelmira2") != std::string::npos) copies.push_back(relative);
  EXPECT_EQ(copies.size(), result.replacements_list.size());
}

// A walk through folders without a project asks whether to go on before
// each listing: stopped at once, it never reaches the project named after them.
TEST_P(Batch, StopIsHeardWhileTheWalkMeetsNoProject) {
  for (int i = 0; i < 10; ++i)
    std::filesystem::create_directories(to_native(work("empty/" + std::to_string(i) + "/below")));
  write_live_set(work("later/set.als"), 1);
  std::vector<size_t> found;
  BatchResult result = run_batch({work("empty"), work("later")}, [&](const Progress& progress) {
    found.push_back(progress.found);
    return false;
  });
  EXPECT_EQ(found, std::vector<size_t>(found.size(), 0)) << "the walk went on to the project";
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(result.report, "Files generated: 0\nErrors occurred: 0\n");
  EXPECT_FALSE(path_exists(work("later/set_Quelmira2.als")));
}

TEST_P(Batch, FailingProgressCallbackStopsTheRunAndReachesTheCaller) {
  for (int i = 0; i < 8; ++i) write_live_set(work(std::to_string(i) + ".als"), 1);
  try {
    run_batch({work_}, [&](const Progress& progress) -> bool {
      if (progress.done > 0) throw std::runtime_error("the display is gone");
      return true;
    });
    ADD_FAILURE() << "the run did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the display is gone");
  }
  // Projects in flight finished whole, one per worker at most: every file is
  // a set or a whole copy.
  size_t copies = 0;
  for (const auto& [relative, content] : read_tree(work_)) {
    EXPECT_EQ(relative.find(".q2tmp-"), std::string::npos) << relative;
    if (relative.find("_Quelmira2") != std::string::npos) ++copies;
  }
  EXPECT_GE(copies, 1u);
  EXPECT_LE(copies, GetParam());
}

// A project that waits for a hardware thread starts as soon as another part
// of the run gives one back (here the test, as a compressor would), not
// only once the project running beside it has ended.
TEST_F(ConverterTest, ProjectWaitingForAHardwareThreadStartsWhenOneIsGivenBack) {
  if (hardware_threads() < 2) GTEST_SKIP() << "one hardware thread: projects run one at a time";
  write_live_set(work("a.als"), 1);
  write_live_set(work("b.als"), 1);
  RunPools pools;
  std::optional<ExtraThreads> busy(std::in_place, pools.threads, hardware_threads() - 1);
  ASSERT_EQ(busy->count, hardware_threads() - 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool side_by_side = false, given_back = false;
  const ProgressCallback progress = [&](const Progress& now) {
    std::lock_guard lock(mutex);
    side_by_side = side_by_side || now.converting == 2;
    changed.notify_all();
    return true;
  };
  // The first project to write its copy gives the threads back, then waits
  // there for the other to start beside it (a minute at most, when it never does).
  const PathStep gives_back = [&](const std::string&) {
    {
      std::lock_guard lock(mutex);
      if (std::exchange(given_back, true)) return;
    }
    busy.reset();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return side_by_side; });
  };
  BatchResult result =
      update_recursively({work_}, progress, {2, kNoMemoryLimit}, before_check(gives_back), pools);
  EXPECT_TRUE(side_by_side);
  EXPECT_EQ(result.replacements_list.size(), 2u);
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

// The largest projects declare a little more than the budget: each runs
// alone, with the budget, and is converted as with one worker.
TEST_F(Library, ProjectLargerThanTheBudgetRunsAlone) {
  std::map<std::string, uint64_t> declared;
  uint64_t largest = 0;
  walk_files(work_, [&](const std::string& file) {
    if (const Format* format = format_for(file))
      largest = std::max(largest, declared[file] = format->memory_needed(file));
  });
  size_t seen_alone = 0, seen_beside = 0;
  expect_same_as_one_worker({work_}, {4, largest - 1}, [&](const Progress& progress) {
    if (declared.contains(progress.current) && declared[progress.current] == largest)
      ++(progress.converting == 1 ? seen_alone : seen_beside);
    return true;
  });
  EXPECT_GT(seen_alone, 0u);
  EXPECT_EQ(seen_beside, 0u);
}

#ifndef _WIN32  // the budget follows a limit on the address space (ulimit -v)
// An LZMA entry as ZIP stores it, of `mebibytes` MiB of zeros, whose header
// asks for a dictionary of that size (it was encoded with a small one, in
// pieces, so that neither is held here).
ZipFixtureEntry zeros_lzma_entry(const std::string& name, uint32_t mebibytes) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = 1 << 20;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  const std::string zeros(1 << 20, '\0');
  std::string packed, buffer(1 << 16, '\0');
  uint32_t crc = 0;
  for (uint32_t i = 0; i <= mebibytes; ++i) {
    const bool last = i == mebibytes;
    stream.next_in = reinterpret_cast<const uint8_t*>(zeros.data());
    stream.avail_in = last ? 0 : zeros.size();
    if (!last) crc = libdeflate_crc32(crc, zeros.data(), zeros.size());
    for (lzma_ret rc = LZMA_OK; stream.avail_in > 0 || (last && rc != LZMA_STREAM_END);) {
      stream.next_out = reinterpret_cast<uint8_t*>(buffer.data());
      stream.avail_out = buffer.size();
      rc = lzma_code(&stream, last ? LZMA_FINISH : LZMA_RUN);
      packed.append(buffer.data(), buffer.size() - stream.avail_out);
    }
  }
  lzma_end(&stream);
  options.dict_size = mebibytes << 20;
  std::string header = std::string("\x10\x02\x05\x00", 4) + std::string(5, '\0');
  lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(header.data() + 4));
  return {name, header + packed, kMethodLzma, RecordedContent{crc, mebibytes << 20}};
}

// A run over `folder` with `workers`, in a child whose address space is
// limited to `limit` bytes beyond what it has: its report, its peak memory
// and the memory budget that the limit gave it.
struct LimitedRun {
  std::string report;
  size_t peak_memory = 0;
  uint64_t budget = 0;
};

LimitedRun run_under_limit(const std::string& folder, size_t workers, size_t limit) {
  const ChildOutcome outcome = run_in_child(
      [&] {
        const RunLimits limits{workers, default_run_limits().memory_budget};
        return std::to_string(limits.memory_budget) + "\n" +
               update_recursively({folder}, {}, limits).report;
      },
      limit);
  const size_t line = outcome.result.find('\n');
  if (line == std::string::npos) return {outcome.result, outcome.peak_memory, 0};
  return {outcome.result.substr(line + 1), outcome.peak_memory,
          std::stoull(outcome.result.substr(0, line))};
}

// Under such a limit, songs that one worker converts one after the other are
// converted so by several too, as each declares what it will hold (here the
// dictionary that an entry asks for): the same report whatever the number of
// workers, never std::bad_alloc.
TEST_F(ConverterTest, UnderAnAddressSpaceLimitAnyNumberOfWorkersGivesOneReport) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer maps far beyond the limit";
  const std::string song =
      zip_archive({{"Devices/audiosynthfolder.xml",
                    "<A classID=\"{" + dashed_form(kSourceClassId) + "}\"/>", kMethodDeflate},
                   zeros_lzma_entry("Media/take.wav", 64)});
  for (int i = 0; i < 3; ++i) put_file(work("song" + std::to_string(i) + ".song"), song);
  // One song beside the workers' stacks; not three.
  constexpr size_t kLimit = 200 << 20;
  std::vector<std::string> reports;
  for (const size_t workers : {1, 3}) {
    reports.push_back(run_under_limit(work_, workers, kLimit).report);
    for (int i = 0; i < 3; ++i)
      std::filesystem::remove(work("song" + std::to_string(i) + "_Quelmira2.song"));
  }
  EXPECT_TRUE(reports[0].ends_with("Files generated: 3\nErrors occurred: 0\n")) << reports[0];
  EXPECT_EQ(reports[1], reports[0]);
}

// Four songs on a file system with room for one more copy: whichever the
// number of workers, and however they run, the one copy that a single worker
// writes is written and the others are refused in the same words.
TEST_F(ConverterTest, CopiesShareTheirFileSystemsRoomInTheWalksOrder) {
  const std::string point = root_ / "small";
  const OwnFileSystem small(point, 46 << 20, false);
  if (!small.mounted) GTEST_SKIP() << small.why_not;
  for (const char* song : {"S1.song", "S2.song", "S3.song", "S4.song"})
    write_zip(join_path(point, song),
              {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
               {"Media/take.wav", incompressible(8 << 20), true}});
  const auto one_run = [&](size_t workers) {
    const std::string report =
        update_recursively({point}, {}, {workers, default_run_limits().memory_budget}).report;
    for (const char* copy :
         {"S1_Quelmira2.song", "S2_Quelmira2.song", "S3_Quelmira2.song", "S4_Quelmira2.song"})
      std::filesystem::remove(join_path(point, copy));
    return report;
  };
  const std::string alone = one_run(1);
  EXPECT_TRUE(alone.ends_with("Files generated: 1\nErrors occurred: 3\n")) << alone;
  for (int round = 0; round < 3; ++round)
    for (const size_t workers : {2, 4}) EXPECT_EQ(one_run(workers), alone) << workers << " workers";
}

// Songs and Bitwig projects are copied in one pass: a temporary folder that
// takes nothing (read-only, or full) changes neither the report nor a copy.
TEST_F(ConverterTest, TemporaryFolderThatTakesNothingChangesNothing) {
  const OwnFileSystem read_only(root_ / "read-only", 1 << 20, false),
      full(root_ / "full", 64 << 10, false);
  if (!read_only.mounted) GTEST_SKIP() << read_only.why_not;
  ASSERT_TRUE(succeeds("mount -o remount,ro " + shell_quote(read_only.point)));
  ASSERT_TRUE(full.mounted);
  run("dd if=/dev/zero of=" + shell_quote(join_path(full.point, "fill")) + " bs=4k 2>/dev/null");
  write_zip(work("Demo.song"), {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                                {"Presets/a.vstpreset", preset(kSourceClassId)},
                                {"Media/take.wav", incompressible(3 << 20)}});
  const std::string archive = zip_bytes(
      {{"state/p.vstpreset", preset(kSourceClassId)}, {"Media/take.wav", incompressible(3 << 20)}});
  put_file(work("Track.bwproject"), "BtWg " + hex_form(kSourceClassId) + "\n" + archive);
  const auto one_run = [&](const std::string& temp) {
    const std::string env = temp.empty() ? "" : "TMPDIR=" + shell_quote(temp) + " ";
    const std::string report = run(env + CONSOLE_PROGRAM + " " + shell_quote(work_));
    std::map<std::string, std::string> copies;
    for (const char* copy : {"Demo_Quelmira2.song", "Track_Quelmira2.bwproject"}) {
      copies[copy] = read_file(work(copy));
      std::filesystem::remove(work(copy));
    }
    return std::make_pair(report, copies);
  };
  const auto roomy = one_run("");
  EXPECT_NE(roomy.first.find("Files generated: 2\nErrors occurred: 0\n"), std::string::npos)
      << roomy.first;
  for (const std::string& temp : {read_only.point, full.point}) {
    const auto outcome = one_run(temp);
    EXPECT_EQ(outcome.first, roomy.first) << temp;
    // The same files under the same names; only the entries' times may differ.
    for (const auto& [copy, bytes] : outcome.second) {
      const std::string path = work("again_" + copy);
      put_file(path, bytes);
      std::map<std::string, ReadEntry> entries = read_entries(path);
      put_file(path, roomy.second.at(copy));
      EXPECT_EQ(entries, read_entries(path)) << temp << " " << copy;
    }
  }
}

// Damaged sets whose trailers claim a few bytes while their data expands a
// thousandfold: each stops at what it declared, runs again alone with the
// whole budget, and stops there too. A set that declares more than the
// budget (and holds it) runs alone with the budget and stops at it. The same
// report for any number of workers, and the run never holds more than its
// budget.
TEST_F(ConverterTest, SetsThatOutgrowWhatTheyDeclaredStopAtTheBudget) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer maps far beyond the limit";
  std::string damaged = run("head -c 268435456 /dev/zero | gzip -9 -n");
  damaged.replace(damaged.size() - 4, 4, std::string("\xd2\x04\0\0", 4));  // 1234 bytes
  for (int i = 0; i < 3; ++i) put_file(work("damaged" + std::to_string(i) + ".als"), damaged);
  put_file(work("declared.als"), run("head -c 419430400 /dev/zero | gzip -1 -n"));  // 400 MiB
  write_live_set(work("kept.als"), 2);
  // A budget of half of what the child has and may map: above 256 MiB, the
  // size of each damaged content, below 400 MiB.
  constexpr size_t kLimit = 512 << 20;
  std::vector<std::string> reports;
  for (const size_t workers : {1, 3}) {
    const LimitedRun outcome = run_under_limit(work_, workers, kLimit);
    reports.push_back(outcome.report);
    EXPECT_LT(outcome.peak_memory, outcome.budget) << workers << " workers";
    std::filesystem::remove(work("kept_Quelmira2.als"));
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(reports[0].find(work("damaged" + std::to_string(i) + ".als") +
                              ": not enough memory to hold the decompressed set: more than "),
              std::string::npos)
        << reports[0];
  EXPECT_NE(reports[0].find(work("declared.als") +
                            ": not enough memory to hold the decompressed set: more than "),
            std::string::npos)
      << reports[0];
  EXPECT_TRUE(reports[0].ends_with("Files generated: 1\nErrors occurred: 4\n")) << reports[0];
  EXPECT_EQ(reports[1], reports[0]);
}

// A song whose directory holds half a million records, more than the run may
// hold: its estimate reads them a window at a time, and converting it stops
// at the budget, so that the run ends with its report, the song's error in
// it, for any number of workers.
TEST_F(ConverterTest, ADirectoryBeyondTheBudgetIsItsProjectsError) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer maps far beyond the limit";
  {
    std::vector<ZipFixtureEntry> entries = {
        {"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)}};
    for (int i = 0; i < 500000; ++i) entries.push_back({std::to_string(i), ""});
    put_file(work("crowded.song"), zip_archive(entries, 0, true));
  }
  write_live_set(work("kept.als"), 2);
  // Less than the directory's records and entries take.
  constexpr size_t kLimit = 96 << 20;
  std::vector<std::string> reports;
  for (const size_t workers : {1, 3}) {
    reports.push_back(run_under_limit(work_, workers, kLimit).report);
    std::filesystem::remove(work("kept_Quelmira2.als"));
  }
  EXPECT_NE(reports[0].find(work("crowded.song") + ": not enough memory to "), std::string::npos)
      << reports[0];
  EXPECT_TRUE(reports[0].ends_with("Files generated: 1\nErrors occurred: 1\n")) << reports[0];
  EXPECT_EQ(reports[1], reports[0]);
}

// A damaged set and a Bitwig project whose files alone are larger than the
// budget (sparse, so that nothing of them is written out): each is refused
// before it is read, with the run's peak under the budget, for any number
// of workers.
TEST_F(ConverterTest, AFileBeyondTheBudgetIsRefusedBeforeItIsRead) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer maps far beyond the limit";
  constexpr uint64_t kFileSize = 400 << 20;
  // Gzip's magic with a compression method that it does not have.
  put_file(work("damaged.als"), std::string("\x1f\x8b\x07\x00", 4));
  put_file(work("large.bwproject"), "BtWg " + hex_form(kSourceClassId) + "\n");
  for (const char* name : {"damaged.als", "large.bwproject"})
    std::filesystem::resize_file(work(name), kFileSize);
  write_live_set(work("kept.als"), 2);
  // A budget of half of what the child has and may map: below 400 MiB.
  constexpr size_t kLimit = 512 << 20;
  std::vector<std::string> reports;
  for (const size_t workers : {1, 3}) {
    const LimitedRun outcome = run_under_limit(work_, workers, kLimit);
    reports.push_back(outcome.report);
    EXPECT_LT(outcome.peak_memory, outcome.budget) << workers << " workers";
    std::filesystem::remove(work("kept_Quelmira2.als"));
  }
  for (const char* name : {"damaged.als", "large.bwproject"})
    EXPECT_NE(reports[0].find(work(name) + ": not enough memory to read the file: 419 MB\n"),
              std::string::npos)
        << reports[0];
  EXPECT_TRUE(reports[0].ends_with("Files generated: 1\nErrors occurred: 2\n")) << reports[0];
  EXPECT_EQ(reports[1], reports[0]);
}

// A Live set and a song under limits on the address space (ulimit -v) about
// what the set declares: at each limit one report for 1, 2, 4 and 8 workers,
// as the address space that the allocator takes for each thread is bounded.
// Across the limits, the set is refused at first and converted later.
TEST_F(ConverterTest, UnderSweptAddressSpaceLimitsOneReportForAnyNumberOfWorkers) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer maps far beyond the limit";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><Devices>";
  std::string filler;
  for (int i = 0; i < 20; ++i) filler += "<Param Id=\"1\" Value=\"0.5\" Name=\"filler\"/>";
  // 48 MB, in a file of a few hundred kB.
  for (int i = 0; i < 50000; ++i) xml += kQuelmira1Uid + filler;
  put_file(work("Set.als"), system_gzip(xml + "</Devices></Ableton>\n", "-1 -n"));
  write_zip(work("Song.song"), {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                                {"Media/take.wav", incompressible(8 << 20), true}});
  std::set<std::string> outcomes;
  for (int limit = 180000; limit <= 280000; limit += 20000) {
    std::string alone;
    for (const int workers : {1, 2, 4, 8}) {
      const std::string report =
          run("ulimit -v " + std::to_string(limit) + "; QUELMIRA2_JOBS=" + std::to_string(workers) +
              " " + CONSOLE_PROGRAM + " " + shell_quote(work_));
      for (const char* copy : {"Set_Quelmira2.als", "Song_Quelmira2.song"})
        std::filesystem::remove(work(copy));
      if (workers == 1) alone = report;
      EXPECT_EQ(report, alone) << limit << " KiB, " << workers << " workers";
    }
    outcomes.insert(alone.substr(alone.find("Files generated"), 18));
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"Files generated: 1", "Files generated: 2"}));
}

// Under a limit on the address space the budget is half of that limit,
// however much the process has mapped meanwhile.
TEST(RunLimits, UnderAnAddressSpaceLimitTheBudgetFollowsTheLimitAlone) {
  const ChildOutcome outcome = run_in_child(
      [] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        const uint64_t quarter =
            std::max<uint64_t>(physical_memory().value_or(0) / 4, uint64_t{512} << 20);
        const uint64_t before = default_run_limits().memory_budget;
        const std::vector<char> held(64 << 20, 'x');
        return std::to_string(before) + " " + std::to_string(default_run_limits().memory_budget) +
               " " + std::to_string(std::min<uint64_t>(quarter, limit.rlim_cur / 2));
      },
      256 << 20);
  std::istringstream budgets(outcome.result);
  uint64_t before = 0, after = 0, expected = 1;
  budgets >> before >> after >> expected;
  EXPECT_EQ(before, expected) << outcome.result;
  EXPECT_EQ(after, expected) << outcome.result;
}
#endif

TEST(RunLimits, WorkersAskedForBoundedOrOnePerThread) {
  const size_t most = 4 * hardware_threads();
  for (const auto& [text, workers, named] :
       std::vector<std::tuple<const char*, size_t, bool>>{{"3", 3, false},
                                                          {"1", 1, false},
                                                          {"", hardware_threads(), false},
                                                          {nullptr, hardware_threads(), false},
                                                          {"100000", most, false},
                                                          {"99999999999999999999999", most, false},
                                                          {"0", hardware_threads(), true},
                                                          {"-2", hardware_threads(), true},
                                                          {"+2", hardware_threads(), true},
                                                          {"4x", hardware_threads(), true}}) {
    std::string warning;
    const RunLimits limits = run_limits_for_jobs(text, &warning);
    EXPECT_EQ(limits.workers, workers) << (text ? text : "(none)");
    EXPECT_EQ(limits.memory_budget, default_run_limits().memory_budget);
    EXPECT_EQ(warning.substr(0, warning.find(';')),
              named ? "QUELMIRA2_JOBS is not a positive whole number" : "")
        << text;
  }
  EXPECT_GE(default_run_limits().memory_budget, uint64_t{512} << 20);
}

#ifdef __linux__
// Threads of this process, as the system counts them.
size_t threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

TEST(RunLimits, NoMoreWorkersThanProjects) {
  TestDir temp;
  for (int i = 0; i < 3; ++i) write_live_set(temp / ("s" + std::to_string(i) + ".als"), 1);
  const size_t before = threads_now();
  size_t most = 0;
  BatchResult result = update_recursively({temp.path},
                                          [&](const Progress&) {
                                            most = std::max(most, threads_now());
                                            return true;
                                          },
                                          {10000});
  EXPECT_EQ(result.replacements_list.size(), 3u);
  EXPECT_LE(most, before + 3);
}
#endif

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
  for (const char* help : {" --help", " -h"}) {
    const std::string text = run(std::string(CONSOLE_PROGRAM) + help, &status);
    EXPECT_TRUE(text.starts_with(console_text("Usage: updateToQuelmira2 <path> [<path> ...]\n\n")))
        << text;
    EXPECT_NE(text.find("QUELMIRA2_JOBS"), std::string::npos) << text;
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(run(std::string(CONSOLE_PROGRAM) + " --version", &status),
            console_text(std::string("updateToQuelmira2 ") + program_version() + "\n"));
  EXPECT_EQ(status, 0);
}

#ifndef _WIN32  // which has no device that is always full
TEST(Console, ReportThatCannotBeWrittenIsAFailure) {
  TestDir temp;
  write_live_set(temp / "set.als", 1);
  const std::string errors = temp / "errors.txt";
  int status = -1;
  run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp.path) + " >/dev/full 2>" +
          shell_quote(errors),
      &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(errors),
            "updateToQuelmira2: cannot write the report to standard output: No space left on "
            "device\n");
}
#endif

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

// Two runs started together over one folder: whichever names a set's copy
// first has converted it, and the other passes the set over as one whose
// copy existed, without an error and without leaving its own copy behind.
TEST(Console, TwoRunsAtOnceConvertEachSetOnce) {
  TestDir temp;
  constexpr size_t kSets = 30;
  for (size_t i = 0; i < kSets; ++i) write_live_set(temp / ("Set" + std::to_string(i) + ".als"), 1);
  std::string reports[2];
  {
    std::vector<std::thread> runs;
    for (std::string& report : reports)
      runs.emplace_back(
          [&] { report = run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp.path)); });
    for (std::thread& each : runs) each.join();
  }
  static const std::regex converted_line(R"(^(.*\.als): 1 replacement\r?$)");
  static const std::regex generated_line(R"(^Files generated: (\d+)\r?$)");
  std::map<std::string, int> converted;
  size_t generated = 0;
  for (const std::string& report : reports) {
    EXPECT_NE(report.find("Errors occurred: 0"), std::string::npos) << report;
    std::istringstream lines(report);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_match(line, match, converted_line)) ++converted[match[1]];
      if (std::regex_match(line, match, generated_line)) generated += std::stoul(match[1]);
    }
  }
  EXPECT_EQ(generated, kSets) << reports[0] << reports[1];
  EXPECT_EQ(converted.size(), kSets);
  for (const auto& [set, times] : converted) {
    EXPECT_EQ(times, 1) << set;
    EXPECT_TRUE(gzip_intact(converted_copy_path(set, kLiveSet.copy_suffix))) << set;
  }
  for (const auto& entry : std::filesystem::directory_iterator(to_native(temp.path)))
    EXPECT_FALSE(from_native(entry.path().filename()).starts_with(".q2tmp-")) << entry.path();
}

// The console reads the number of workers where it starts, and names a
// setting it leaves aside.
TEST(Console, JobsSettingThatIsNoNumberIsNamed) {
  TestDir temp;
  const std::string errors = temp / "errors.txt";
  ScopedVariable jobs("QUELMIRA2_JOBS", "many");
  run(std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp.path) + " 2>" + shell_quote(errors));
  EXPECT_EQ(read_file(errors), console_text("QUELMIRA2_JOBS is not a positive whole number; "
                                            "converting with " +
                                            std::to_string(hardware_threads()) +
                                            " workers, one per hardware thread\n"));
}

// On a terminal, standard error shows a progress line that ends cleared;
// standard output holds the report alone.
// A name's control characters never reach the terminal raw.
TEST(Console, ProgressLineOnlyOnATerminal) {
  TestDir temp;
#ifdef _WIN32  // whose names hold no control characters
  for (const char* name : {"s0.als", "s1.als", "s2.als"})
#else
  for (const char* name : {"s0.als", "\x1b]0;PWNED\x07.als", "\x1b[2J\x1b[31m\n.als"})
#endif
    write_live_set(temp / name, 1);
  const std::string report = temp / "report.txt";
  const std::string terminal =
      run("script -qec " +
          shell_quote(std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp.path) + " >" +
                      shell_quote(report)) +
          " /dev/null");
  if (terminal.empty()) GTEST_SKIP() << "script(1) cannot give a terminal here";
  EXPECT_TRUE(terminal.starts_with("\r")) << terminal;
  EXPECT_NE(terminal.find(" projects"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find_first_of("\x1b\x07\n"), std::string::npos) << terminal;
  EXPECT_TRUE(terminal.ends_with("\r")) << terminal;
  const std::string printed = read_file(report);
  EXPECT_TRUE(printed.starts_with("Generated new project files")) << printed;
  EXPECT_TRUE(printed.ends_with("Files generated: 3\nErrors occurred: 0\n\n")) << printed;
}

// A run that converted nothing says why on a terminal, after the report;
// redirected, standard error holds only the line for the missing path.
TEST(Console, ReasonForNothingDoneOnlyOnATerminal) {
  TestDir temp;
  write_live_set(temp / "set.als", 1);
  write_live_set(temp / "set_Quelmira2.als", 0);
  const std::string command = std::string(CONSOLE_PROGRAM) + " " + shell_quote(temp / "set.als") +
                              " " + shell_quote(temp / "typo") + " >" +
                              shell_quote(temp / "report.txt");
  const std::string why =
      "1 project already had a converted copy, which is never written over; 1 path does not "
      "exist";
  const std::string terminal = run("script -qec " + shell_quote(command) + " /dev/null");
  if (terminal.empty()) GTEST_SKIP() << "script(1) cannot give a terminal here";
  EXPECT_TRUE(terminal.ends_with(why + "\r\n")) << terminal;
  EXPECT_EQ(read_file(temp / "report.txt"), "Files generated: 0\nErrors occurred: 0\n\n");
  run(command + " 2>" + shell_quote(temp / "errors.txt"));
  EXPECT_EQ(read_file(temp / "errors.txt"),
            "updateToQuelmira2: " + (temp / "typo") + ": No such file or directory\n");
}

}  // namespace
}  // namespace updateToQuelmira2
