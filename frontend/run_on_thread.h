// Runs a conversion on a thread of its own, so that the thread that asked
// for it stays free to keep the window alive.
#pragma once

#include <functional>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// Runs `convert` on a new thread with `stop` (at 0, this run's own) as its
// stop flag, and meanwhile calls `wait` on this one again and again with the
// latest progress until the conversion has ended. `wait` should return soon;
// returning false or throwing asks the conversion to stop: `stop` is set to
// kStoppedByCaller and its waiters notified (after a false, `wait` is still
// called until the conversion ends). Returns the conversion's result
// or throws its failure, or std::system_error when no thread can be started.
BatchResult run_on_thread(const Conversion& convert,
                          const std::function<bool(const Progress&)>& wait, StopFlag& stop);

}  // namespace updateToQuelmira2
