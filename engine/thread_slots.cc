#include "thread_slots.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace updateToQuelmira2 {

namespace {

// Extra threads in use; the thread that started the process is not counted.
std::atomic<size_t> threads_in_use{0};

std::mutex watches_mutex;  // guards the watches, and is held while they are told
// Linked through themselves, so that a watch is set without allocating.
OnThreadsGivenBack* first_watch = nullptr;

}  // namespace

size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

size_t take_extra_threads(size_t wanted) {
  const size_t limit = hardware_threads() - 1;
  size_t in_use = threads_in_use.load();
  for (;;) {
    const size_t granted = std::min(wanted, limit > in_use ? limit - in_use : 0);
    if (granted == 0) return 0;
    if (threads_in_use.compare_exchange_weak(in_use, in_use + granted)) return granted;
  }
}

void give_back_extra_threads(size_t count) {
  if (count == 0) return;
  threads_in_use -= count;
  std::lock_guard lock(watches_mutex);
  for (const OnThreadsGivenBack* watch = first_watch; watch; watch = watch->next)
    watch->given_back();
}

OnThreadsGivenBack::OnThreadsGivenBack(std::function<void()> given_back)
    : given_back(std::move(given_back)) {
  std::lock_guard lock(watches_mutex);
  next = first_watch;
  if (next) next->previous = this;
  first_watch = this;
}

OnThreadsGivenBack::~OnThreadsGivenBack() {
  std::lock_guard lock(watches_mutex);
  (previous ? previous->next : first_watch) = next;
  if (next) next->previous = previous;
}

}  // namespace updateToQuelmira2
