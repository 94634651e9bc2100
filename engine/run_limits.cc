#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform.h"
#include "thread_slots.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

// Workers beyond the hardware threads only wait for a core (or for a file).
constexpr size_t kMostWorkersPerThread = 4;

// The jobs setting as a number of workers: a positive whole number, at most
// kMostWorkersPerThread per hardware thread; nothing when it is not one.
std::optional<size_t> workers_asked(std::string_view text) {
  const size_t most = kMostWorkersPerThread * hardware_threads();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
      text.find_first_not_of('0') == std::string_view::npos)
    return std::nullopt;
  size_t asked = most;  // stays so when the digits overflow
  std::from_chars(text.data(), text.data() + text.size(), asked);
  return std::min(asked, most);
}

}  // namespace

RunLimits default_run_limits() {
  uint64_t budget = std::max<uint64_t>(physical_memory().value_or(0) / 4, uint64_t{512} << 20);
  // Under a limit on its address space, half of that limit, whatever is
  // mapped now: the program, its threads and the allocator map some beyond
  // what the projects hold.
  if (const std::optional<uint64_t> limit = address_space_limit())
    budget = std::min(budget, *limit / 2);
  return {hardware_threads(), budget};
}

RunLimits run_limits_for_jobs(const char* jobs, std::string* warning) {
  RunLimits limits = default_run_limits();
  if (!jobs || !*jobs) return limits;
  if (const std::optional<size_t> asked = workers_asked(jobs))
    limits.workers = *asked;
  else
    *warning = "QUELMIRA2_JOBS is not a positive whole number; converting with " +
               std::to_string(limits.workers) + " workers, one per hardware thread";
  return limits;
}

}  // namespace updateToQuelmira2
