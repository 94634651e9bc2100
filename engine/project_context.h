// What a run gives each project that it converts: what the conversion may
// hold, how it hears a stop, where its temporary files are recorded, the
// threads and compressors it shares, and the tests' steps. Passed down
// explicitly; nothing of it lives in globals.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run_pools.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

class RunRecord;

// Where a worker is, for tests that hold it there or spoil what it wrote.
enum class TestPoint {
  kBetweenPieces,  // a file being created, before each piece of it is written
  kBeforeCheck,    // a file created, on the drive, before it is read back
};
// Given the point and a path: the name that the file will have between
// pieces, its temporary path before the check.
using TestStep = std::function<void(TestPoint point, const std::string& path)>;

struct ProjectContext {
  uint64_t memory_cap = kNoMemoryLimit;
  const StopFlag* stop = nullptr;  // none: never stopped
  RunRecord* record = nullptr;     // none: temporary files go unrecorded
  TestStep test_step;
  RunPools* pools = nullptr;  // every converter is given the run's

  // What is left of `memory_cap` beside `held` bytes.
  uint64_t memory_left(uint64_t held) const {
    if (memory_cap == kNoMemoryLimit) return kNoMemoryLimit;
    return held < memory_cap ? memory_cap - held : 0;
  }

  // A worker at `point` of creating a file (`path` as TestStep has it):
  // gives the test its step, then throws Stopped once the run is asked to
  // stop.
  void reach(TestPoint point, const std::string& path) const {
    if (test_step) test_step(point, path);
    if (stop && stop->load(std::memory_order_relaxed) != 0) throw Stopped();
  }
};

}  // namespace updateToQuelmira2
