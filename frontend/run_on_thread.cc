/*
 * The worker publishes its progress and its end under one mutex, while the calling thread copies
 * the progress out and hands the copy to `wait` with the mutex free. Leaving the inner block,
 * normally or by an exception, joins the worker, so `result` and `failure` are read without a
 * lock.
 */
#include "run_on_thread.h"

#include <exception>
#include <mutex>
#include <thread>

namespace updateToQuelmira2 {

namespace {

void ask_to_stop(StopFlag& stop) {
  stop.store(kStoppedByCaller);
  stop.notify_all();
}

}  // namespace

BatchResult run_on_thread(const Conversion& convert,
                          const std::function<bool(const Progress&)>& wait, StopFlag& stop) {
  std::mutex mutex;  // guards the two below
  Progress latest;
  bool ended = false;
  // Written by the worker, read after joining it.
  BatchResult result;
  std::exception_ptr failure;
  {
    std::jthread worker([&] {
      try {
        result = convert(
            [&](const Progress& progress) {
              std::lock_guard lock(mutex);
              latest = progress;
              return true;
            },
            stop);
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      ended = true;
    });
    // Whatever `wait` throws, the conversion stops and is joined first.
    struct StopOnFailure {
      StopFlag& stop;
      const int failures = std::uncaught_exceptions();
      // Declared after `worker` and so destroyed before it: the stop request goes out before the
      // jthread's destructor blocks on the join.
      ~StopOnFailure() {
        if (std::uncaught_exceptions() > failures) ask_to_stop(stop);
      }
    } stop_on_failure{stop};
    for (;;) {
      Progress seen;
      {
        std::lock_guard lock(mutex);
        if (ended) break;
        seen = latest;
      }
      if (!wait(seen)) ask_to_stop(stop);
    }
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace updateToQuelmira2
