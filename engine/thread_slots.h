// Hardware threads shared by every parallel step of the process, so that
// nested steps (projects side by side, the pieces of one large set, the
// entries of one archive) together keep to the machine's threads instead of
// multiplying them.
#pragma once

#include <cstddef>
#include <functional>

namespace updateToQuelmira2 {

// The hardware threads of the machine (at least 1).
size_t hardware_threads();

// Takes up to `wanted` threads beyond the caller's own (which is always
// there) and returns how many it got, 0 when the machine is busy. Never waits.
size_t take_extra_threads(size_t wanted);

// Gives back threads that take_extra_threads() handed out, and tells the
// watches (below) when there are any.
void give_back_extra_threads(size_t count);

// Extra threads held for a scope.
struct ExtraThreads {
  explicit ExtraThreads(size_t wanted) : count(take_extra_threads(wanted)) {}
  ~ExtraThreads() { give_back_extra_threads(count); }
  ExtraThreads(const ExtraThreads&) = delete;
  ExtraThreads& operator=(const ExtraThreads&) = delete;
  const size_t count;
};

// While it lives, `given_back` is called on the giving thread each time
// threads are given back, so that work waiting for one can take it. That
// thread may hold locks of its own: give threads back only without holding a
// lock that `given_back` takes.
struct OnThreadsGivenBack {
  explicit OnThreadsGivenBack(std::function<void()> given_back);
  ~OnThreadsGivenBack();
  OnThreadsGivenBack(const OnThreadsGivenBack&) = delete;
  OnThreadsGivenBack& operator=(const OnThreadsGivenBack&) = delete;
  const std::function<void()> given_back;

 private:
  friend void give_back_extra_threads(size_t count);
  OnThreadsGivenBack* previous = nullptr;
  OnThreadsGivenBack* next = nullptr;
};

}  // namespace updateToQuelmira2
