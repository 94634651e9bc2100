// Runs a conversion on a thread of its own, so that the thread that asked
// for it stays free to keep the window alive.
#pragma once

#include <functional>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// Runs `convert` on a new thread and meanwhile calls `wait` on this one again
// and again with the latest progress until the conversion has ended. `wait`
// should return soon; returning false asks the conversion to stop (it is
// still called until then). Returns the conversion's result or throws its
// failure, or std::system_error when no thread can be started.
BatchResult run_on_thread(const Conversion& convert,
                          const std::function<bool(const Progress&)>& wait);

}  // namespace updateToQuelmira2
