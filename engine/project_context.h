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
  kBetweenPieces,   // a file being created, before each piece of it is written
  kBeforeCheck,     // a file created, on the drive, before it is read back
  kBetweenEntries,  // an archive planned, checked or read back, before each entry
};
// Given the point and a path: the name that the file will have between
// pieces and between entries, its temporary path before the check.
using TestStep = std::function<void(TestPoint point, const std::string& path)>;

struct ProjectContext {
  uint64_t memory_cap = kNoMemoryLimit;
  const StopFlag* stop = nullptr;  // the run's own; none: never stopped
  RunRecord* record = nullptr;     // none: temporary files go unrecorded
  TestStep test_step;
  const StopFlag* interruption = nullptr;  // the process's; none: never interrupted
  RunPools* pools = nullptr;               // every converter is given the run's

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
    if (stop_asked()) throw Stopped();
  }

  // Whether the run, or the process, is asked to stop.
  bool stop_asked() const {
    for (const StopFlag* flag : {stop, interruption})
      if (flag && flag->load(std::memory_order_relaxed) != 0) return true;
    return false;
  }
};

}  // namespace updateToQuelmira2
