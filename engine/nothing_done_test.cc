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
  // Saved again after its copy was made.
  std::filesystem::last_write_time(
      to_native(temp / "saved since_Quelmira2.als"),
      std::filesystem::last_write_time(to_native(temp / "saved since.als")) -
          std::chrono::hours(1));
  const BatchResult result = update_recursively(
      {temp / "converted.als", temp / "plain.als", temp / "saved since.als", temp / "typo",
       temp / "new.als", temp / "gone.als", temp / "converted_Quelmira2.als", ""},
      {}, RunLimits{2});
  EXPECT_EQ(result.replacements_list.size(), 1u);
  EXPECT_EQ(result.errors_list.size(), 1u) << "gone.als";
  EXPECT_EQ(result.nothing_done, (NothingDone{2, 1, 1, 2}));
}

TEST(NothingDone, SaysEachCauseInOneLine) {
  const struct {
    NothingDone counts;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{3, 0, 12, 1},
       "3 projects already had a converted copy, which is never written over; 12 projects do not "
       "use Quelmira 1; 1 path does not exist"},
      {{1, 1, 1, 2},
       "1 project already had a converted copy, which is never written over; 1 converted copy is "
       "older than its project: delete it and run again to convert the newer project; 1 project "
       "does not use Quelmira 1; 2 paths do not exist"},
      {{2, 2, 0, 0},
       "2 projects already had a converted copy, which is never written over; 2 converted copies "
       "are older than their projects: delete a copy and run again to convert the newer project"},
  };
  for (const auto& c : cases) EXPECT_EQ(nothing_done_text(c.counts), c.text);
}

}  // namespace
}  // namespace updateToQuelmira2
