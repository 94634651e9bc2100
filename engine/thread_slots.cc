#include "thread_slots.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace updateToQuelmira2 {

namespace {

// Extra threads in use; the thread that started the process is not counted.
std::atomic<size_t> threads_in_use{0};

std::mutex watches_mutex;  // guards `watches`, and is held while they are told
std::vector<const OnThreadsGivenBack*> watches;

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
  for (const OnThreadsGivenBack* watch : watches) watch->given_back();
}

OnThreadsGivenBack::OnThreadsGivenBack(std::function<void()> given_back)
    : given_back(std::move(given_back)) {
  std::lock_guard lock(watches_mutex);
  watches.push_back(this);
}

OnThreadsGivenBack::~OnThreadsGivenBack() {
  std::lock_guard lock(watches_mutex);
  std::erase(watches, this);
}

}  // namespace updateToQuelmira2
