// Every allocation of a run made to fail in turn, through this test
// program's own allocator (so the sweep runs wherever the tests do).
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "deflate_join.h"
#include "test_fault_sweep.h"
#include "zip_write.h"

namespace updateToQuelmira2 {
namespace {

// Counts the allocations made while armed, of `least_size` bytes and more,
// and fails the one at `fail_at`, and with `persistent` every later one too
// until the run reports progress again: memory short through a project's
// clean-up, and the next project's start.
struct AllocationFaults {
  std::atomic<bool> armed{false};
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> fail_at{0};
  std::atomic<bool> persistent{false};
  std::atomic<bool> failing{false};  // a persistent failure under way
  std::atomic<size_t> least_size{0};
  std::atomic<bool> walked{false};  // the run's walk has ended
};
constinit AllocationFaults faults;

bool refused(size_t size) {
  if (!faults.armed.load(std::memory_order_relaxed) || size < faults.least_size) return false;
  const uint64_t n = faults.count.fetch_add(1) + 1;
  if (n == faults.fail_at) {
    faults.failing = faults.persistent.load();
    return true;
  }
  return faults.failing;
}

void* allocated(size_t size) {
  if (refused(size)) return nullptr;
  return std::malloc(size ? size : 1);
}

// libdeflate's compressors and decompressors come from the same allocator.
const bool libdeflate_counted = [] {
  libdeflate_set_memory_allocator(allocated, std::free);
  return true;
}();

// Arms the allocator for one run while it lives; with `after_walk`, only
// once lift_faults() hears that the run's walk has ended.
struct Armed {
  Armed(FaultPoint point, size_t least_size = 0, bool after_walk = false) {
    faults.count = 0;
    faults.fail_at = point.k;
    faults.persistent = point.persistent;
    faults.failing = false;
    faults.least_size = least_size;
    faults.walked = false;
    faults.armed = !after_walk;
  }
  ~Armed() { disarm(); }
  static uint64_t disarm() {
    faults.armed = false;
    faults.failing = false;
    return faults.count;
  }
};

// The run's progress: each report takes back a persistent failure, and the
// last (every project done) ends the faults, since the report that the run
// makes then needs memory of its own.
bool lift_faults(const Progress& progress) {
  faults.failing = false;
  if (progress.walked && !faults.walked.exchange(true)) faults.armed = true;
  if (progress.walked && progress.converting == 0 && progress.done == progress.found)
    Armed::disarm();
  return true;
}

using AllocationFaultSweep = FaultSweep;

// A step of a copy that cannot reserve its buffers, before its turn to
// read, passes the turn on: the steps after it do not wait for it for
// ever, the song fails for want of memory, and the run goes on.
TEST_F(AllocationFaultSweep, StepWithoutItsBuffersEndsItsProjectOnly) {
  write_zip(work("a/Big.song"), {{"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)},
                                 {"Media/noise.wav", incompressible(12 << 20), true}});
  write_live_set(work("b/Set.als"), 1);
  BatchResult result;
  {
    const Armed third_piece_buffer({3, false}, deflated_bound(kPieceSize));
    result = convert(1);
  }
  ASSERT_EQ(result.errors_list.size(), 1u) << result.report;
  EXPECT_TRUE(result.errors_list.begin()->second.starts_with("not enough memory to "))
      << result.report;
  EXPECT_EQ(result.replacements_list.size(), 1u) << result.report;
  EXPECT_EQ(names_in(work("a")), std::set<std::string>{"Big.song"});
}

// A failed allocation ends at most the project that met it: the run goes
// on, reports, and leaves nothing behind, for every allocation that it
// makes from the end of its walk up to its report, failing once or from
// then on, with one worker and with two.
TEST_F(AllocationFaultSweep, EveryAllocationFailingEndsOneProjectAtMost) {
#ifdef _WIN32
  // Windows names files with allocations of their own: a run short of
  // memory there can still leave a temporary copy that its record does not
  // list, which this sweep finds.
  GTEST_SKIP() << "runs where naming a file takes no allocation";
#endif
  // Its deflated entry takes two pieces.
  put_projects(7 << 19);
  for (const size_t workers : {1, 2}) {
    uint64_t reached = 0;
    {
      const Armed counting({}, 0, true);
      EXPECT_EQ(convert(workers, lift_faults).errors_list.size(), 0u);
      reached = faults.count;
    }
    remove_copies();
    for (const bool persistent : {false, true}) {
      for (uint64_t k = 1; k <= reached; ++k) {
        SCOPED_TRACE(std::to_string(workers) + " workers, allocation " + std::to_string(k) +
                     (persistent ? " and on" : ""));
        BatchResult result;
        {
          const Armed armed({k, persistent}, 0, true);
          result = convert(workers, lift_faults);
        }
        expect_nothing_left(result);
        remove_copies();
        if (HasFailure()) return;
      }
    }
    std::printf("%zu workers: %llu allocations failed in turn\n", workers,
                static_cast<unsigned long long>(reached));
  }
}

}  // namespace
}  // namespace updateToQuelmira2

// The test program's allocator; operator new[] and the nothrow forms come
// through it.
void* operator new(std::size_t size) {
  if (void* p = updateToQuelmira2::allocated(size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
