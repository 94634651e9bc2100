// What stops a run, in every order: an interruption, which only its handler
// sets; the window's Stop and close; and a progress callback that returns
// false or throws. Each run hears them through its own flag and the
// process's, and never writes the process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_on_thread.h"
#include "batch.h"
#include "test_fixtures.h"

namespace updateToQuelmira2 {
namespace {

enum class Event {
  kCtrlC,           // the interruption's handler sets the process's flag
  kStop,            // the window's Stop button
  kClose,           // the window is closed: its progress display says stop
  kCallbackFalse,   // the console's progress callback returns false
  kCallbackThrows,  // the progress callback (the window's display) throws
};

// How the program that ran it ends the run.
enum class Ending {
  kStopped,      // the result of a stopped run: the window saves its report
  kFailure,      // says why the run failed (the console's status 1), no report
  kInterrupted,  // ends as the interruption would have, no report
};

// As both programs decide once the run is over: an interruption wins.
Ending ending_of(const StopFlag& interruption, bool failed) {
  if (interruption != 0) return Ending::kInterrupted;
  return failed ? Ending::kFailure : Ending::kStopped;
}

constexpr int kCtrlCCause = 2;  // what the handler would store: SIGINT, or Windows' event + 1

struct Case {
  bool window;  // run as the window runs it, else as the console (or a library caller) does
  std::vector<Event> events;
  Ending ending;
  size_t converted;  // of the two sets: a stop heard at once leaves both
};

std::string name_of(const Case& c) {
  const char* names[] = {"Ctrl-C", "Stop", "close", "callback false", "callback throws"};
  std::string name = c.window ? "window:" : "caller:";
  for (Event event : c.events) name += std::string(" ") + names[static_cast<int>(event)];
  return name;
}

using StopRequests = FrontendTest;

TEST_F(StopRequests, EachSequenceEndsAsItsFirstCauseAndLeavesTheNextRunFree) {
#ifdef _WIN32
  GTEST_SKIP()
      << "the sweep of dead runs' records and the run's own stop are not yet right under Windows";
#endif
  const Case cases[] = {
      {false, {Event::kCtrlC}, Ending::kInterrupted, 0},
      {false, {Event::kCallbackFalse}, Ending::kStopped, 1},
      {false, {Event::kCallbackThrows}, Ending::kFailure, 1},
      {false, {Event::kCtrlC, Event::kCallbackFalse}, Ending::kInterrupted, 0},
      {false, {Event::kCallbackFalse, Event::kCtrlC}, Ending::kInterrupted, 0},
      {false, {Event::kCtrlC, Event::kCallbackThrows}, Ending::kInterrupted, 0},
      {false, {Event::kCallbackThrows, Event::kCtrlC}, Ending::kInterrupted, 0},
      {true, {Event::kCtrlC}, Ending::kInterrupted, 0},
      {true, {Event::kStop}, Ending::kStopped, 0},
      {true, {Event::kClose}, Ending::kStopped, 0},
      {true, {Event::kCallbackThrows}, Ending::kFailure, 0},
      {true, {Event::kCtrlC, Event::kClose}, Ending::kInterrupted, 0},
      {true, {Event::kClose, Event::kCtrlC}, Ending::kInterrupted, 0},
      {true, {Event::kCtrlC, Event::kStop}, Ending::kInterrupted, 0},
      {true, {Event::kStop, Event::kCtrlC}, Ending::kInterrupted, 0},
      {true, {Event::kCtrlC, Event::kCallbackThrows}, Ending::kInterrupted, 0},
      {true, {Event::kCallbackThrows, Event::kCtrlC}, Ending::kInterrupted, 0},
      {true, {Event::kStop, Event::kClose}, Ending::kStopped, 0},
      {true, {Event::kClose, Event::kStop}, Ending::kStopped, 0},
      {true, {Event::kStop, Event::kCallbackThrows}, Ending::kFailure, 0},
      {true, {Event::kCallbackThrows, Event::kStop}, Ending::kFailure, 0},
  };
  const StateArea state(root_ / "state");
  const std::string first = work("1/First.als"), second = work("2/Second.als");
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c));
    for (const std::string& path : {first, second}) {
      std::filesystem::remove_all(to_native(path).parent_path());
      std::filesystem::create_directories(to_native(path).parent_path());
      write_live_set(path, 1);
    }
    StopFlag interruption{0};
    StopFlag stop{0};  // the run's own
    std::atomic<bool> answer{true}, fail{false}, closing{false};
    // Set by the window's display once it has said stop, or thrown.
    std::atomic<bool> told{false};
    const auto told_now = [&] {
      told = true;
      told.notify_all();
    };
    // The first set, held before its first piece, meets the events in order.
    const TestStep step = [&](TestPoint point, const std::string& path) {
      if (point != TestPoint::kBetweenPieces || !path.starts_with(work("1"))) return;
      for (Event event : c.events) {
        switch (event) {
          case Event::kCtrlC:
            interruption = kCtrlCCause;
            break;
          case Event::kStop:
            stop = kStoppedByCaller;
            break;
          case Event::kClose:
            closing = true;
            told.wait(false);
            stop.wait(0);
            break;
          case Event::kCallbackFalse:
            answer = false;
            break;
          case Event::kCallbackThrows:
            fail = true;
            if (!c.window) break;
            told.wait(false);
            stop.wait(0);
            break;
        }
      }
    };
    RunLimits limits;
    limits.interruption = &interruption;
    const Conversion convert = [&](const ProgressCallback& progress, StopFlag& own) {
      RunLimits run = limits;
      run.stop = &own;
      return update_recursively({work("1"), work("2")}, progress, run, step);
    };
    std::optional<BatchResult> result;
    bool failed = false;
    try {
      if (c.window) {
        result = run_on_thread(
            convert,
            [&](const Progress&) {
              if (fail || closing) told_now();
              if (fail) throw Error("the window is gone");
              std::this_thread::yield();
              return !closing;
            },
            stop);
      } else {
        result = convert(
            [&](const Progress&) {
              if (fail) throw Error("the display is gone");
              return answer.load();
            },
            stop);
      }
    } catch (const Error&) {
      failed = true;
    }
    EXPECT_EQ(ending_of(interruption, failed), c.ending);
    const bool ctrl_c = std::ranges::find(c.events, Event::kCtrlC) != c.events.end();
    EXPECT_EQ(interruption, ctrl_c ? kCtrlCCause : 0) << "the run wrote the process's flag";
    EXPECT_EQ(stop != 0, !ctrl_c || c.events.size() > 1) << "only the caller's stop sets it";
    if (result) {
      EXPECT_TRUE(result->stopped);
      EXPECT_EQ(result->projects - result->unconverted, c.converted);
    }
    EXPECT_EQ(path_exists(work("1/First_Quelmira2.als")), c.converted > 0);
    for (const char* folder : {"1", "2"})
      EXPECT_EQ(names_in(work(folder)).size(), folder[0] == '1' ? 1 + c.converted : 1u)
          << "a temporary copy left in " << folder;
    EXPECT_EQ(names_in(state.records()), std::set<std::string>{}) << "a record left";

    // The window runs again with a flag of its own: only an interruption,
    // still there, stops it.
    StopFlag again{0};
    RunLimits next = limits;
    next.stop = &again;
    const BatchResult after = update_recursively({work("2")}, {}, next);
    EXPECT_EQ(after.stopped, c.ending == Ending::kInterrupted);
    EXPECT_EQ(after.replacements_list.size(), c.ending == Ending::kInterrupted ? 0u : 1u);
  }
}

}  // namespace
}  // namespace updateToQuelmira2
