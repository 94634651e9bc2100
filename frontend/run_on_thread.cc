#include "run_on_thread.h"

#include <exception>
#include <mutex>
#include <thread>

namespace updateToQuelmira2 {

BatchResult run_on_thread(const Conversion& convert,
                          const std::function<bool(const Progress&)>& wait) {
  std::mutex mutex;  // guards the three below
  Progress latest;
  bool stop = false, ended = false;
  // Written by the worker, read after joining it.
  BatchResult result;
  std::exception_ptr failure;
  {
    std::jthread worker([&] {
      try {
        result = convert([&](const Progress& progress) {
          std::lock_guard lock(mutex);
          latest = progress;
          return !stop;
        });
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      ended = true;
    });
    // Whatever `wait` throws, the conversion stops and is joined first.
    struct StopOnExit {
      std::mutex& mutex;
      bool& stop;
      ~StopOnExit() {
        std::lock_guard lock(mutex);
        stop = true;
      }
    } stop_on_exit{mutex, stop};
    for (;;) {
      Progress seen;
      {
        std::lock_guard lock(mutex);
        if (ended) break;
        seen = latest;
      }
      if (!wait(seen)) {
        std::lock_guard lock(mutex);
        stop = true;
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace updateToQuelmira2
