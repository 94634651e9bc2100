#include "batch.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"
#include "live_set_fixtures.h"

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

TEST(Batch, WalksFilesBeforeSubfoldersAndDispatchesByExactEnding) {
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

  BatchResult result = update_recursively({root + "/"});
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

TEST(Batch, ConvertsOncePerPathSpellingAndSecondRunCreatesNothing) {
  TestDir temp;
  write_live_set(temp / "one.als", 1);
  write_live_set(temp / "sub/three.als", 3);
  const std::string one = temp / "one.als";

  BatchResult first = update_recursively({one, temp.path, one, temp.path + "//one.als", temp / "gone.als",
                                          temp / "gone.txt"});
  EXPECT_EQ(keys(first.replacements_list),
            (std::vector<std::string>{one, temp / "sub/three.als"}));
  EXPECT_EQ(keys(first.errors_list), (std::vector<std::string>{temp / "gone.als"}));
  EXPECT_EQ(first.report,
            "Generated new project files with Quelmira version 1 replaced by version 2, for the "
            "following projects:\n\n" + one + ": 1 replacement\n" + temp / "sub/three.als" +
                ": 3 replacements\n-------------------\n"
                "The following errors occurred:\n\n" + temp / "gone.als" +
                ": cannot read file: No such file or directory\n-------------------\n"
                "Files generated: 2\nErrors occurred: 1\n");
  EXPECT_TRUE(path_exists(temp / "sub/three_Quelmira2.als"));

  BatchResult second = update_recursively({temp.path});
  EXPECT_EQ(second.report, "Files generated: 0\nErrors occurred: 0\n");
}

#ifndef _WIN32  // Windows folders hold no pipes, and access lists are not modes
// A pipe would block the whole run on opening it; every converter refuses it.
TEST(Batch, PipesAreRefusedNotOpened) {
  TestDir dir;
  for (const char* name : {"pipe.als", "pipe.bwproject", "pipe.song"})
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
  BatchResult result = update_recursively({dir.path});
  ASSERT_EQ(result.errors_list.size(), 3u);
  for (const auto& [path, message] : result.errors_list)
    EXPECT_NE(message.find("not a regular file"), std::string::npos) << path << ": " << message;
}

TEST(Batch, UnreadableFolderIsSkippedSilently) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TestDir temp;
  put_file(temp / "locked/x.als", "not gzip");
  put_file(temp / "open/y.als", "not gzip");
  std::filesystem::permissions(temp / "locked", std::filesystem::perms::none);
  BatchResult result = update_recursively({temp.path});
  EXPECT_EQ(keys(result.errors_list), (std::vector<std::string>{temp / "open/y.als"}));
  std::filesystem::permissions(temp / "locked", std::filesystem::perms::owner_all);  // to remove it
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
}

}  // namespace
}  // namespace updateToQuelmira2
