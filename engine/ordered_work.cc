#include "ordered_work.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace updateToQuelmira2 {

namespace {

struct Steps {
  Steps(size_t count, size_t window, const std::function<void(size_t)>& produce)
      : count(count), produce(produce), window(window), produced(window, 0), errors(window) {}

  const size_t count;
  const std::function<void(size_t)>& produce;
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;      // the next step to produce
  size_t finished = 0;  // steps finished
  const size_t window;  // steps produced and not yet finished, at most
  bool stopping = false;
  // Of the steps in the window, by their number modulo its size: a count of
  // steps need not be held.
  std::vector<char> produced;
  std::vector<std::exception_ptr> errors;

  bool can_produce() const { return next < count && next < finished + window; }

  // Produces the next step with the lock released; the lock is held again on return.
  void produce_next(std::unique_lock<std::mutex>& lock) {
    const size_t i = next++;
    lock.unlock();
    std::exception_ptr error;
    try {
      produce(i);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    errors[i % window] = error;
    produced[i % window] = 1;
    changed.notify_all();
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || next >= count || can_produce(); });
      if (stopping || next >= count) return;
      produce_next(lock);
    }
  }
};

// Stops the extra threads on every way out, before the steps' state goes.
struct Workers {
  Steps& steps;
  std::vector<std::thread> threads;
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(steps.mutex);
      steps.stopping = true;
    }
    steps.changed.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

void run_in_order(ThreadSlots& threads, size_t count, const std::function<void(size_t)>& produce,
                  const std::function<void(size_t)>& finish) {
  if (count == 0) return;
  const ExtraThreads extra(threads, count - 1);
  Steps steps(count, 2 * (1 + extra.count), produce);
  Workers workers{steps, {}};
  for (size_t i = 0; i < extra.count; ++i) {
    try {
      workers.threads.emplace_back([&steps] { steps.work(); });
    } catch (const std::system_error&) {
      break;  // the threads there are will do
    }
  }
  std::unique_lock<std::mutex> lock(steps.mutex);
  while (steps.finished < count) {
    const size_t i = steps.finished;
    const size_t slot = i % steps.window;
    if (steps.produced[slot]) {
      lock.unlock();
      if (steps.errors[slot]) std::rethrow_exception(steps.errors[slot]);
      finish(i);
      lock.lock();
      steps.produced[slot] = 0;
      ++steps.finished;
      steps.changed.notify_all();
    } else if (steps.can_produce()) {
      steps.produce_next(lock);
    } else {
      steps.changed.wait(lock);
    }
  }
}

}  // namespace updateToQuelmira2
