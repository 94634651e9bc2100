// A run as the tests drive it: with their steps, and the threads and
// compressors its projects share in their hands.
#pragma once

#include <string>
#include <vector>

#include "project_context.h"
#include "run_pools.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// update_recursively(), with `test_step` called by each worker at each
// TestPoint (tests spoil copies as a faulty drive would, or hold a worker
// while they stop the run), and the projects sharing `pools`, whose threads
// a test may hold as a project would.
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TestStep& test_step);
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TestStep& test_step, RunPools& pools);

}  // namespace updateToQuelmira2
