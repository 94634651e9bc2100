// Hardware threads shared by every parallel step of a run, so that nested
// steps (projects side by side, the pieces of one large set, the entries of
// one archive) together keep to the machine's threads instead of
// multiplying them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace updateToQuelmira2 {

// The hardware threads of the machine (at least 1).
size_t hardware_threads();

struct OnThreadsGivenBack;

// The threads of one run: created with it, shared by its steps.
struct ThreadSlots {
  // Extra threads in use; the thread that started the run is not counted.
  std::atomic<size_t> in_use{0};
  std::mutex watches_mutex;  // guards the watches, and is held while they are told
  // Linked through themselves, so that a watch is set without allocating.
  OnThreadsGivenBack* first_watch = nullptr;
};

// Takes up to `wanted` threads of `slots` beyond the caller's own (which is
// always there) and returns how many it got, 0 when the machine is busy.
// Never waits.
size_t take_extra_threads(ThreadSlots& slots, size_t wanted);

// Gives back threads that take_extra_threads() handed out, and tells the
// watches (below) when there are any.
void give_back_extra_threads(ThreadSlots& slots, size_t count);

// Extra threads held for a scope.
struct ExtraThreads {
  ExtraThreads(ThreadSlots& slots, size_t wanted)
      : slots(slots), count(take_extra_threads(slots, wanted)) {}
  ~ExtraThreads() { give_back_extra_threads(slots, count); }
  ExtraThreads(const ExtraThreads&) = delete;
  ExtraThreads& operator=(const ExtraThreads&) = delete;
  ThreadSlots& slots;
  const size_t count;
};

// While it lives, `given_back` is called on the giving thread each time
// threads of `slots` are given back, so that work waiting for one can take
// it. That thread may hold locks of its own: give threads back only without
// holding a lock that `given_back` takes.
struct OnThreadsGivenBack {
  OnThreadsGivenBack(ThreadSlots& slots, std::function<void()> given_back);
  ~OnThreadsGivenBack();
  OnThreadsGivenBack(const OnThreadsGivenBack&) = delete;
  OnThreadsGivenBack& operator=(const OnThreadsGivenBack&) = delete;
  ThreadSlots& slots;
  const std::function<void()> given_back;

 private:
  friend void give_back_extra_threads(ThreadSlots& slots, size_t count);
  OnThreadsGivenBack* previous = nullptr;
  OnThreadsGivenBack* next = nullptr;
};

}  // namespace updateToQuelmira2
