/*
 * Scales the elapsed time by the ratio of bytes left to bytes done, once both thresholds are
 * reached.
 */
#include "time_left.h"

#include <cmath>

namespace updateToQuelmira2 {

std::optional<std::chrono::seconds> time_left(uint64_t done, uint64_t total,
                                              std::chrono::steady_clock::duration elapsed) {
  // For a `total` below 100 the division gives 0, and the percentage then sets no minimum.
  if (elapsed < kEstimateAfterTime || done == 0 || done > total ||
      done < total / 100 * kEstimateAfterPercent)
    return std::nullopt;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double left = seconds * static_cast<double>(total - done) / static_cast<double>(done);
  return std::chrono::seconds(static_cast<int64_t>(std::ceil(left)));
}

}  // namespace updateToQuelmira2
