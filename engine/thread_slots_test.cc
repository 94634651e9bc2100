#include "thread_slots.h"

#include <gtest/gtest.h>

#include <optional>

namespace updateToQuelmira2 {

TEST(ThreadSlots, NeverHandsOutMoreThanTheMachineHas) {
  ThreadSlots slots;
  const size_t extra = hardware_threads() - 1;
  {
    ExtraThreads all(slots, extra + 5);
    EXPECT_EQ(all.count, extra);
    EXPECT_EQ(take_extra_threads(slots, 1), 0u);
  }
  ExtraThreads again(slots, extra);
  EXPECT_EQ(again.count, extra);
}

// Each run has the machine's threads to itself: one that holds them all
// leaves another's untouched.
TEST(ThreadSlots, RunsDoNotShareThreads) {
  ThreadSlots first, second;
  const size_t extra = hardware_threads() - 1;
  const ExtraThreads all(first, extra);
  const ExtraThreads other(second, extra);
  EXPECT_EQ(other.count, extra);
}

// Each watch hears of every return of threads while it lives, and of nothing
// when none came back.
TEST(ThreadSlots, WatchesHearOfThreadsGivenBack) {
  if (hardware_threads() < 2) GTEST_SKIP() << "no thread to give back";
  ThreadSlots slots;
  size_t first = 0, second = 0;
  std::optional<OnThreadsGivenBack> watch(std::in_place, slots, [&] { ++first; });
  {
    const OnThreadsGivenBack other(slots, [&] { ++second; });
    { const ExtraThreads one(slots, 1); }
    give_back_extra_threads(slots, 0);
  }
  { const ExtraThreads one(slots, 1); }
  watch.reset();
  { const ExtraThreads one(slots, 1); }
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(second, 1u);
}

}  // namespace updateToQuelmira2
