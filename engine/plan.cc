/*
 * Decides which projects may start next by keeping them in the order they were added, each with
 * the earlier ones it has to follow. A caller adds projects, then takes an index from next(),
 * passes it to start(), and ends that attempt with finish() or run_again_alone(). Starting charges
 * memory to a shared total and both endings return it. Scans begin at settled_, which moves up as
 * the front of the queue finishes or is dropped.
 */
#include "plan.h"

#include <algorithm>

namespace updateToQuelmira2 {

namespace {

constexpr uint64_t kMostBytes = UINT64_MAX;

// The project at `index` follows the last one on `key`, and is the last now.
template <typename Key>
void follow_last(std::map<Key, size_t>& last, const Key& key, size_t index,
                 std::vector<size_t>& after) {
  auto [it, inserted] = last.try_emplace(key, index);
  if (inserted) return;
  // Only the latest holder of the key is recorded. With A, B and C on one file, C follows B and B
  // follows A, which is enough to keep all three in order.
  after.push_back(it->second);
  it->second = index;
}

}  // namespace

Plan::Plan(uint64_t memory_budget) : memory_budget_(memory_budget) {}

size_t Plan::add(PlannedProject project) {
  const size_t index = projects_.size();
  Entry entry;
  static_cast<PlannedProject&>(entry) = std::move(project);
  // It runs alone then, and stops at the budget.
  entry.memory = std::min(entry.memory, memory_budget_);
  if (entry.file) follow_last(last_on_file_, *entry.file, index, entry.after);
  if (entry.copy) {
    follow_last(last_on_copy_, *entry.copy, index, entry.after);
    // try_emplace keeps the figure already stored for a device, so a later project's copy_room
    // never overwrites what finish() has deducted.
    room_.try_emplace(entry.copy->first.device, entry.copy_room);
  }
  projects_.push_back(std::move(entry));
  ++waiting_;
  return index;
}

bool Plan::is_ready(size_t index) const {
  return std::ranges::all_of(projects_[index].after, [&](size_t earlier) {
    return projects_[earlier].state == State::kFinished;
  });
}

// The sizes of the copies of the unfinished projects before `index` on the
// file system of its copy, counted here so that asking allocates nothing.
uint64_t Plan::copies_before(size_t index) const {
  const uint64_t device = projects_[index].copy->first.device;
  uint64_t size = 0;
  for (size_t i = settled_; i < index; ++i) {
    const Entry& project = projects_[i];
    if (project.state != State::kFinished && project.copy && project.copy->first.device == device)
      size = std::min(size + project.copy_size, kMostBytes);
  }
  return size;
}

bool Plan::fits(size_t index) const {
  const Entry& project = projects_[index];
  // With nothing in flight a project starts whatever its size; otherwise one too large for the
  // room left would wait forever.
  if (running_ == 0) return true;
  if (memory_in_use_ + project.memory > memory_budget_) return false;
  if (!project.copy) return true;
  const uint64_t room = room_.at(project.copy->first.device);
  const uint64_t before = copies_before(index);
  // The first test keeps the subtraction from wrapping below zero. With room 100 and 60 reserved
  // before it, a copy of 40 fits and one of 41 waits.
  return before <= room && project.copy_size <= room - before;
}

std::optional<size_t> Plan::next() const {
  if (stopped_) return std::nullopt;
  for (size_t i = settled_; i < projects_.size(); ++i)
    if (projects_[i].state == State::kWaiting && is_ready(i))
      return fits(i) ? std::optional<size_t>(i) : std::nullopt;
  return std::nullopt;
}

void Plan::start(size_t index) {
  Entry& project = projects_[index];
  project.state = State::kRunning;
  --waiting_;
  ++running_;
  memory_in_use_ += project.memory;
}

void Plan::release(const Entry& project) {
  --running_;
  memory_in_use_ -= project.memory;
}

// Moves past the finished and dropped projects at the front.
void Plan::settle() {
  while (settled_ < projects_.size() && (projects_[settled_].state == State::kFinished ||
                                         projects_[settled_].state == State::kDropped))
    ++settled_;
}

void Plan::finish(size_t index, uint64_t copy_written) {
  Entry& project = projects_[index];
  project.state = State::kFinished;
  if (project.copy) {
    uint64_t& room = room_.at(project.copy->first.device);
    // Once finished, the project no longer counts in copies_before(), so what it wrote comes off
    // the room here instead, stopping at zero.
    room -= std::min(room, copy_written);
  }
  release(project);
  settle();
}

bool Plan::run_again_alone(size_t index) {
  Entry& project = projects_[index];
  if (stopped_ || project.memory >= memory_budget_) return false;
  // Must come before memory is raised: release() subtracts the figure that start() added, say 30,
  // not the whole budget.
  release(project);
  project.state = State::kWaiting;
  project.memory = memory_budget_;
  ++waiting_;
  return true;
}

void Plan::stop() {
  stopped_ = true;
  for (size_t i = settled_; i < projects_.size(); ++i) {
    if (Entry& project = projects_[i]; project.state == State::kWaiting) {
      project.state = State::kDropped;
      --waiting_;
    }
  }
  settle();
}

std::optional<size_t> Plan::first_running() const {
  for (size_t i = settled_; i < projects_.size(); ++i)
    if (projects_[i].state == State::kRunning) return i;
  return std::nullopt;
}

}  // namespace updateToQuelmira2
