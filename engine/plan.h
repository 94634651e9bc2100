// Which projects of a run may be converted now, once the walk has listed
// them all. Projects that one file or one copy ties together keep the walk's
// order, so that the result is the same whatever the number of workers; the
// projects in flight share the memory budget, and each file system's free
// space is shared by the copies written there in the walk's order. No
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
  // Nothing when its file could not be found, which ties it to no other.
  std::optional<FileIdentity> file;
  // Its copy's folder and name: projects whose names differ can share one
  // (".als" and ".als.als").
  std::optional<std::pair<FileIdentity, std::string>> copy;
  uint64_t memory = 0;  // counted against the budget, at most all of it
  // The most that its copy takes on the file system of the copy's folder,
  // and what that file system had free when the walk met the project (the
  // plan keeps the first figure of each).
  uint64_t copy_size = 0;
  uint64_t copy_room = 0;
};

class Plan {
 public:
  enum class State { kWaiting, kRunning, kFinished, kDropped };

  // `memory_budget` is shared by the projects in flight. A copy's size is
  // reserved on its file system from the time the walk meets its project
  // until the project finishes: a project starts beside others only when
  // its copy fits in what the copies before it leave, so that it finds the
  // room it would find after them, one project at a time. A project alone
  // may exceed both.
  explicit Plan(uint64_t memory_budget);

  // Adds the walk's next project; returns its index, counted from 0.
  size_t add(PlannedProject project);

  // The first waiting project whose earlier ones allow it to start, when it
  // fits beside those running. Later projects never overtake it, so that a
  // large project waiting for room gets it.
  std::optional<size_t> next() const;
  void start(size_t index);
  // `copy_written`: the size of the copy that it wrote, 0 for none.
  void finish(size_t index, uint64_t copy_written);

  // A running project that ran short of memory waits to run again with the
  // whole budget, which it then gets alone. False, and nothing changes, when
  // it had the whole budget already or the plan has stopped.
  bool run_again_alone(size_t index);

  // Projects in flight finish; the waiting ones are dropped, and no project
  // starts any more.
  void stop();
  bool stopped() const { return stopped_; }

  State state(size_t index) const { return projects_[index].state; }
  // What the project may hold: what it declared, at most the budget, or the
  // whole budget once it runs again alone.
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
  uint64_t copies_before(size_t index) const;
  bool fits(size_t index) const;
  void release(const Entry& project);
  void settle();

  const uint64_t memory_budget_;
  std::deque<Entry> projects_;  // in walk order
  size_t settled_ = 0;          // the projects before it are finished or dropped
  size_t waiting_ = 0;
  size_t running_ = 0;
  uint64_t memory_in_use_ = 0;
  // Per file system (its device): free when first met, less the copies
  // written since.
  std::map<uint64_t, uint64_t> room_;
  bool stopped_ = false;
  std::map<FileIdentity, size_t> last_on_file_;
  std::map<std::pair<FileIdentity, std::string>, size_t> last_on_copy_;
};

}  // namespace updateToQuelmira2
