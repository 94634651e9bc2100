// The batch driver: walks paths, hands each project file to its converter,
// collects the results and builds the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace updateToQuelmira2 {

// A map that iterates in first-insertion order; storing under a present key
// replaces the value in place.
template <typename Value>
class InsertionOrderedMap {
 public:
  void store(const std::string& key, Value value) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted)
      entries_.emplace_back(key, std::move(value));
    else
      entries_[it->second].second = std::move(value);
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

struct BatchResult {
  InsertionOrderedMap<size_t> replacements_list;   // path -> count (1 or more)
  InsertionOrderedMap<std::string> errors_list;    // path -> error message
  std::string report;
};

// Where a run stands.
struct Progress {
  size_t found = 0;       // project files the walk has met so far
  size_t done = 0;        // of those, the ones finished
  std::string current;    // a project being converted now, "" when none
  size_t converting = 0;  // projects being converted now
};
// Called as the run goes on (one call may show several changes), from any
// thread but never two calls at once.
// Returning false asks the run to stop early: projects in flight finish, no
// new one starts, and the report covers what was done.
using ProgressCallback = std::function<bool(const Progress& progress)>;

// How a run shares the machine.
struct RunLimits {
  size_t workers = 1;          // projects converted side by side
  uint64_t memory_budget = 0;  // bytes that the projects in flight may hold together, 0 for no limit
};
// One worker per hardware thread (QUELMIRA2_JOBS=N in the environment sets
// N), and a quarter of physical memory but at least 512 MiB.
RunLimits default_run_limits();

// Converts every project file among and below `paths`, in order. Never
// throws for a single file or folder: failures become errors_list entries.
// The result is the same whatever the number of workers: projects that one
// file, one copy or one folder's listing ties together keep their order.
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress = {});
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits);

// The report text for the two maps; every line ends in "\n".
std::string build_report(const InsertionOrderedMap<size_t>& replacements_list,
                         const InsertionOrderedMap<std::string>& errors_list);

}  // namespace updateToQuelmira2
