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
  BatchResult result = run_on_thread(
      [&](const ProgressCallback& progress) {
        converter = std::this_thread::get_id();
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
      });
  EXPECT_EQ(result.report, "the report\n");
  EXPECT_NE(converter, std::this_thread::get_id());
  ASSERT_FALSE(waited.empty());
  EXPECT_EQ(waited.back().found, 2u);
  EXPECT_EQ(waited.back().done, 1u);
}

TEST(RunOnThread, WaitAsksToStop) {
  int waits = 0;
  bool stopped = false;
  run_on_thread(
      [&](const ProgressCallback& progress) {
        // A project in flight still finishes after the request.
        while (progress({1, 0, "/x/set.als"})) nap();
        nap();
        stopped = progress({1, 1, ""}) == false;
        return BatchResult();
      },
      [&](const Progress&) {
        ++waits;
        nap();
        return false;
      });
  EXPECT_TRUE(stopped);
  EXPECT_GE(waits, 1);
}

TEST(RunOnThread, FailuresReachTheCaller) {
  EXPECT_THROW(
      run_on_thread([](const ProgressCallback&) -> BatchResult { throw Error("disk gone"); },
                    [](const Progress&) { return true; }),
      Error);
  // A failing wait stops the conversion and waits for its end before passing on.
  std::atomic<bool> ended{false};
  try {
    run_on_thread(
        [&](const ProgressCallback& progress) {
          while (progress({})) nap();
          ended = true;
          return BatchResult();
        },
        [](const Progress&) -> bool { throw Error("window gone"); });
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "window gone");
    EXPECT_TRUE(ended);
  }
}

}  // namespace
}  // namespace updateToQuelmira2
