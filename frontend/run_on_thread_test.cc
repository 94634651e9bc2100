/*
 * Runs small conversions through `run_on_thread` and checks what crosses between the two threads:
 * progress and the stop flag during the run, the result or the failure after it. Each conversion
 * that depends on `wait` blocks until `wait` has acted, so the outcomes do not hang on timing.
 */
#include "run_on_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "error.h"

namespace updateToQuelmira2 {
namespace {

void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

TEST(RunOnThread, WaitSeesProgressUntilTheEnd) {
  std::atomic<bool> seen{false};
  std::thread::id converter;
  std::vector<Progress> waited;
  StopFlag stop{0};
  BatchResult result = run_on_thread(
      [&](const ProgressCallback& progress, StopFlag&) {
        converter = std::this_thread::get_id();
        // Held here until `wait` has been shown this progress; nothing newer follows, so the last
        // one waited on has 2 found and 1 done.
        progress({2, 1, "/x/set.als"});
        while (!seen) nap();
        BatchResult result;
        result.report = "the report\n";
        return result;
      },
      [&](const Progress& now) {
        waited.push_back(now);
        if (now.current == "/x/set.als") seen = true;
        nap();
        return true;
      },
      stop);
  EXPECT_EQ(result.report, "the report\n");
  EXPECT_NE(converter, std::this_thread::get_id());
  ASSERT_FALSE(waited.empty());
  EXPECT_EQ(waited.back().found, 2u);
  EXPECT_EQ(waited.back().done, 1u);
}

// The conversion hears the request through the flag given, the run's own.
TEST(RunOnThread, WaitAsksToStop) {
  int waits = 0;
  StopFlag stop{0};
  StopFlag* heard = nullptr;
  run_on_thread(
      [&](const ProgressCallback&, StopFlag& own) {
        // Blocks while the flag is 0, so the conversion cannot end before a `wait` has returned
        // false; that makes one wait certain.
        own.wait(0);
        heard = &own;
        return BatchResult();
      },
      [&](const Progress&) {
        ++waits;
        nap();
        return false;
      },
      stop);
  EXPECT_EQ(heard, &stop);
  EXPECT_EQ(stop, kStoppedByCaller);
  EXPECT_GE(waits, 1);
}

TEST(RunOnThread, FailuresReachTheCaller) {
  StopFlag stop{0};
  EXPECT_THROW(run_on_thread([](const ProgressCallback&,
                                StopFlag&) -> BatchResult { throw Error("disk gone"); },
                             [](const Progress&) { return true; }, stop),
               Error);
  // The run below reuses this flag and needs it at 0, or its `own.wait(0)` would return at once.
  EXPECT_EQ(stop, 0) << "a failed conversion stops nothing";
  // A failing wait stops the conversion and waits for its end before passing on.
  std::atomic<bool> ended{false};
  try {
    run_on_thread(
        [&](const ProgressCallback&, StopFlag& own) {
          own.wait(0);
          ended = true;
          return BatchResult();
        },
        [](const Progress&) -> bool { throw Error("window gone"); }, stop);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "window gone");
    // Set by the worker before it returns, and the join precedes the rethrow, so it must be true
    // by now.
    EXPECT_TRUE(ended);
  }
}

}  // namespace
}  // namespace updateToQuelmira2
