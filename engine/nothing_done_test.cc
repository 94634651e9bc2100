#include "nothing_done.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "test_live_set_fixtures.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

TEST(NothingDone, CountsWhyEachProjectGaveNothing) {
  TestDir temp;
  write_live_set(temp / "converted.als", 1);
  write_live_set(temp / "converted_Quelmira2.als", 0);
  write_live_set(temp / "plain.als", 0);
  write_live_set(temp / "saved since.als", 1);
  write_live_set(temp / "saved since_Quelmira2.als", 0);
  write_live_set(temp / "new.als", 1);
  write_live_set(temp / "Loud.ALS", 1);
  put_file(temp / "songs/x.Song", "not read");
  // Saved again after its copy was made.
  std::filesystem::last_write_time(
      to_native(temp / "saved since_Quelmira2.als"),
      std::filesystem::last_write_time(to_native(temp / "saved since.als")) -
          std::chrono::hours(1));
  const BatchResult result = update_recursively(
      {temp / "converted.als", temp / "plain.als", temp / "saved since.als", temp / "typo",
       temp / "new.als", temp / "gone.als", temp / "converted_Quelmira2.als", "", temp / "Loud.ALS",
       temp / "songs", temp / "Gone.ALS"},
      {}, RunLimits{2});
  EXPECT_EQ(result.replacements_list.size(), 1u);
  EXPECT_EQ(result.errors_list.size(), 1u) << "gone.als";
  // gone.als is an error in the report, not a missing path too.
  EXPECT_EQ(result.nothing_done, (NothingDone{.copy_existed = 2,
                                              .copy_older = 1,
                                              .without_quelmira1 = 1,
                                              .missing_paths = 2,
                                              .case_mismatched = 2,
                                              .mismatched_ending = ".ALS"}));
}

// A run that found no project at all says so, unless a missing path or a
// wrongly spelt ending already tells why.
TEST(NothingDone, SaysWhenNoProjectWasFound) {
  TestDir temp;
  std::filesystem::create_directories(to_native(temp / "empty"));
  put_file(temp / "notes.txt", "not a project");
  put_file(temp / "presets/Lead.vstpreset", "a preset");
  write_live_set(temp / "upper/Set.ALS", 1);
  write_live_set(temp / "upper/Old.ALS", 1);
  const std::string none =
      "no Live sets (.als), Bitwig projects (.bwproject) or Studio One songs (.song) were found "
      "in the given paths";
  const struct {
    std::vector<std::string> paths;
    std::string text;
    size_t errors;
  } cases[] = {
      {{temp / "empty"}, none, 0},
      {{temp / "notes.txt"}, none, 0},
      {{temp / "presets"}, none, 0},
      {{temp / "gone"}, "1 path does not exist", 0},
      {{temp / "gone", temp / "empty"}, "1 path does not exist; " + none, 0},
      {{temp / "x.als"}, "", 1},
      {{temp / "upper/Set.ALS"},
       "1 file ends in .ALS and was not read; project endings are lower case",
       0},
      {{temp / "upper"},
       "2 files end in .ALS or another spelling and were not read; project endings are lower "
       "case",
       0},
  };
  for (const auto& c : cases) {
    const BatchResult result = update_recursively(c.paths, {}, RunLimits{1});
    EXPECT_EQ(nothing_done_text(result.nothing_done), c.text) << c.paths[0];
    EXPECT_EQ(result.errors_list.size(), c.errors) << c.paths[0];
  }
}

TEST(NothingDone, SaysEachCauseInOneLine) {
  const struct {
    NothingDone counts;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{.missing_paths = 1, .case_mismatched = 3, .mismatched_ending = ".Song"},
       "1 path does not exist; 3 files end in .Song or another spelling and were not read; "
       "project endings are lower case"},
      {{.copy_existed = 3, .without_quelmira1 = 12, .missing_paths = 1},
       "3 projects already had a converted copy, which is never written over; 12 projects do not "
       "use Quelmira 1; 1 path does not exist"},
      {{.copy_existed = 1, .copy_older = 1, .without_quelmira1 = 1, .missing_paths = 2},
       "1 project already had a converted copy, which is never written over; 1 converted copy is "
       "older than its project: delete it and run again to convert the newer project; 1 project "
       "does not use Quelmira 1; 2 paths do not exist"},
      {{.copy_existed = 2, .copy_older = 2},
       "2 projects already had a converted copy, which is never written over; 2 converted copies "
       "are older than their projects: delete a copy and run again to convert the newer project"},
  };
  for (const auto& c : cases) EXPECT_EQ(nothing_done_text(c.counts), c.text);
}

}  // namespace
}  // namespace updateToQuelmira2
