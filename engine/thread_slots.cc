/*
 * Counts the extra threads in use with an atomic, so that taking them needs no lock, and keeps the
 * watches in a doubly linked list under a mutex.
 */
#include "thread_slots.h"

#include <algorithm>
#include <thread>

namespace updateToQuelmira2 {

// hardware_concurrency() may return 0, which would make the subtraction below wrap.
size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

size_t take_extra_threads(ThreadSlots& slots, size_t wanted) {
  const size_t limit = hardware_threads() - 1;
  size_t in_use = slots.in_use.load();
  for (;;) {
    const size_t granted = std::min(wanted, limit > in_use ? limit - in_use : 0);
    if (granted == 0) return 0;
    // A failed exchange reloads `in_use`, so the grant is worked out afresh.
    if (slots.in_use.compare_exchange_weak(in_use, in_use + granted)) return granted;
  }
}

void give_back_extra_threads(ThreadSlots& slots, size_t count) {
  if (count == 0) return;
  slots.in_use -= count;
  // The count is already lowered, so a watch can take threads at once. Setting or ending a watch
  // on these slots from `given_back` would deadlock.
  std::lock_guard lock(slots.watches_mutex);
  for (const OnThreadsGivenBack* watch = slots.first_watch; watch; watch = watch->next)
    watch->given_back();
}

OnThreadsGivenBack::OnThreadsGivenBack(ThreadSlots& slots, std::function<void()> given_back)
    : slots(slots), given_back(std::move(given_back)) {
  std::lock_guard lock(slots.watches_mutex);
  next = slots.first_watch;
  if (next) next->previous = this;
  slots.first_watch = this;
}

OnThreadsGivenBack::~OnThreadsGivenBack() {
  std::lock_guard lock(slots.watches_mutex);
  (previous ? previous->next : slots.first_watch) = next;
  if (next) next->previous = previous;
}

}  // namespace updateToQuelmira2
