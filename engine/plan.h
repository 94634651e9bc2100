// Which projects of a run may be converted now. Projects that one file, one
// copy or one folder's listing ties together keep the walk's order, so that
// the result is the same whatever the number of workers; the projects in
// flight share the memory budget and the temporary folder's free space. No
// threads here: the driver asks and tells under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace updateToQuelmira2 {

// What the plan needs to know of a project.
struct PlannedProject {
  // Its file cannot be found (an earlier project may yet write it): it
  // follows every earlier project, and every later one follows it.
  bool barrier = false;
  FileIdentity file;
  // Its copy's folder and name: projects whose names differ can share one
  // (".als" and ".als.als").
  std::optional<std::pair<FileIdentity, std::string>> copy;
  std::vector<FileIdentity> writes_into;  // folders that it creates files in
  uint64_t memory = 0;                    // counted against the budget
  uint64_t temp_space = 0;                // written in the temporary folder
};

class Plan {
 public:
  enum class State { kWaiting, kRunning, kFinished, kDropped };

  // `memory_budget` and `temp_space` are shared by the projects in flight;
  // a project alone may exceed them.
  Plan(uint64_t memory_budget, uint64_t temp_space);

  // Adds the walk's next project; returns its index, counted from 0.
  size_t add(PlannedProject project);

  // The first waiting project whose earlier ones allow it to start, when it
  // fits beside those running. Later projects never overtake it, so that a
  // large project waiting for room gets it.
  std::optional<size_t> next() const;
  void start(size_t index);
  void finish(size_t index);

  // A running project that ran short of memory waits to run again with the
  // whole budget, which it then gets alone. False, and nothing changes, when
  // it had the whole budget already or the plan has stopped.
  bool run_again_alone(size_t index);

  // Projects in flight finish; the waiting ones are dropped, and no project
  // starts any more.
  void stop();
  bool stopped() const { return stopped_; }

  // Whether `folder` may be listed now: no unfinished project creates files
  // in it, as when projects are converted one after the other.
  bool may_list(const FileIdentity& folder) const { return !writers_in_.contains(folder); }

  State state(size_t index) const { return projects_[index].state; }
  uint64_t memory(size_t index) const { return projects_[index].memory; }
  size_t waiting() const { return waiting_; }
  size_t running() const { return running_; }
  // The earliest running project in walk order.
  std::optional<size_t> first_running() const;

 private:
  struct Entry : PlannedProject {
    State state = State::kWaiting;
    std::vector<size_t> after;  // earlier projects that it follows
  };

  bool is_ready(size_t index) const;
  bool fits(const Entry& project) const;
  void release(const Entry& project);
  void settle(const Entry& project);

  const uint64_t memory_budget_;
  const uint64_t temp_space_;
  std::deque<Entry> projects_;  // in walk order
  size_t settled_ = 0;          // the projects before it are finished or dropped
  size_t waiting_ = 0;
  size_t running_ = 0;
  uint64_t memory_in_use_ = 0;
  uint64_t temp_space_in_use_ = 0;
  bool stopped_ = false;
  std::map<FileIdentity, size_t> last_on_file_;
  std::map<std::pair<FileIdentity, std::string>, size_t> last_on_copy_;
  std::optional<size_t> last_barrier_;
  std::map<FileIdentity, size_t> writers_in_;  // unfinished projects per folder they write in
};

}  // namespace updateToQuelmira2
