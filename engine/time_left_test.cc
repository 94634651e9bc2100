/*
 * Runs time_left() through a table of byte counts, times and expected results, on both sides of
 * each threshold.
 */
#include "time_left.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace updateToQuelmira2 {
namespace {

using std::chrono::seconds;

TEST(TimeLeft, AtThePaceSoFarOnceEnoughIsDone) {
  constexpr uint64_t kTera = 1'000'000'000'000;
  const std::optional<seconds> untold;
  // With 2 of 100 bytes done in 10 seconds, 98 are left, so 10 * 98 / 2 gives 490. The row with 1
  // of 1 passes the percentage because 1 / 100 * 2 is 0 in whole numbers.
  for (const auto& [done, total, elapsed, left] :
       std::vector<std::tuple<uint64_t, uint64_t, seconds, std::optional<seconds>>>{
           {0, 100, seconds(60), untold},
           {50, 100, seconds(4), untold},  // too soon
           {1, 100, seconds(60), untold},  // too little
           {2, 100, seconds(10), seconds(490)},
           {50, 100, seconds(5), seconds(5)},
           {3, 10, seconds(10), seconds(24)},  // 23.3, rounded up
           {100, 100, seconds(10), seconds(0)},
           {kTera / 2, kTera, seconds(60), seconds(60)},
           {1, 1, seconds(5), seconds(0)},
       })
    EXPECT_EQ(time_left(done, total, elapsed), left) << done << " of " << total;
}

}  // namespace
}  // namespace updateToQuelmira2
