#include "ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace updateToQuelmira2 {
namespace {

TEST(RunInOrder, FinishesInOrderWithinTheWindow) {
  for (size_t held : {size_t{0}, hardware_threads()}) {  // side by side, then all inline
    ThreadSlots threads;
    const ExtraThreads busy(threads, held);
    const size_t window = 2 * hardware_threads();
    std::atomic<size_t> finished{0};
    std::vector<size_t> order;
    std::atomic<bool> too_far{false};
    run_in_order(
        threads, 200,
        [&](size_t i) {
          if (i >= finished + window) too_far = true;
          std::this_thread::sleep_for(std::chrono::microseconds(i % 3 * 200));
        },
        [&](size_t i) {
          order.push_back(i);
          ++finished;
        });
    ASSERT_EQ(order.size(), 200u);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(too_far);
  }
}

// A later step may fail first; the error of the earliest is the one seen, and
// the steps before it are finished.
TEST(RunInOrder, RethrowsTheFirstErrorInStepOrder) {
  size_t finished = 0;
  ThreadSlots threads;
  try {
    run_in_order(
        threads, 50,
        [](size_t i) {
          if (i == 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (i == 3 || i == 4) throw std::runtime_error("step " + std::to_string(i));
        },
        [&](size_t) { ++finished; });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "step 3");
  }
  EXPECT_EQ(finished, 3u);
}

}  // namespace
}  // namespace updateToQuelmira2
