// Numbered steps produced side by side and finished one after the other in
// their order, on threads taken from the run's.
#pragma once

#include <cstddef>
#include <functional>

#include "thread_slots.h"

namespace updateToQuelmira2 {

// Runs `produce(i)` for i = 0 .. steps-1 on the calling thread and on as many
// extra threads as `threads` grants (none: all inline), and `finish(i)` on the
// calling thread in order of i, each after its `produce(i)` has returned. A
// step is produced only while fewer than twice the threads in use are
// produced and not yet finished, which bounds what the steps hold. The first
// exception in step order (of `produce(i)` or `finish(i)`) is rethrown once
// the other threads have stopped.
void run_in_order(ThreadSlots& threads, size_t steps, const std::function<void(size_t)>& produce,
                  const std::function<void(size_t)>& finish);

}  // namespace updateToQuelmira2
