// How long the rest of a run will take, from its pace so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace updateToQuelmira2 {

// Converting so long and so much before an estimate is told: the first
// projects alone say little of the rest.
inline constexpr std::chrono::seconds kEstimateAfterTime{5};
inline constexpr uint64_t kEstimateAfterPercent = 2;

// The time that the `total - done` bytes left take at the pace of `done`
// bytes in `elapsed`, in whole seconds rounded up; nothing before
// kEstimateAfterTime and kEstimateAfterPercent of `total`.
std::optional<std::chrono::seconds> time_left(uint64_t done, uint64_t total,
                                              std::chrono::steady_clock::duration elapsed);

}  // namespace updateToQuelmira2
