#include "thread_slots.h"

#include <gtest/gtest.h>

#include <optional>

namespace updateToQuelmira2 {

TEST(ThreadSlots, NeverHandsOutMoreThanTheMachineHas) {
  const size_t extra = hardware_threads() - 1;
  {
    ExtraThreads all(extra + 5);
    EXPECT_EQ(all.count, extra);
    EXPECT_EQ(take_extra_threads(1), 0u);
  }
  ExtraThreads again(extra);
  EXPECT_EQ(again.count, extra);
}

// Each watch hears of every return of threads while it lives, and of nothing
// when none came back.
TEST(ThreadSlots, WatchesHearOfThreadsGivenBack) {
  if (hardware_threads() < 2) GTEST_SKIP() << "no thread to give back";
  size_t first = 0, second = 0;
  std::optional<OnThreadsGivenBack> watch(std::in_place, [&] { ++first; });
  {
    const OnThreadsGivenBack other([&] { ++second; });
    { const ExtraThreads one(1); }
    give_back_extra_threads(0);
  }
  { const ExtraThreads one(1); }
  watch.reset();
  { const ExtraThreads one(1); }
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(second, 1u);
}

}  // namespace updateToQuelmira2
