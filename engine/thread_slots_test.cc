#include "thread_slots.h"

#include <gtest/gtest.h>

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

}  // namespace updateToQuelmira2
