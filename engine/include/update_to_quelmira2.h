// The engine as its callers (the console, the window, benchmarks) see it:
// the batch run and its report, the converters, their limits and progress.
// The host system's services around it are in host_system.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.h"
#include "insertion_ordered_map.h"

namespace updateToQuelmira2 {

// The batch driver: walks paths, hands each project file to its converter,
// collects the results and builds the report.

// Why projects gave neither a converted copy nor an error, and given paths
// that name nothing: what the programs say under an outcome with few copies.
struct NothingDone {
  size_t copy_existed = 0;        // projects whose converted copy was there already
  size_t copy_older = 0;          // of those, copies older than their project
  size_t without_quelmira1 = 0;   // projects with nothing to replace
  size_t missing_paths = 0;       // paths given that name nothing (a project's is an error)
  size_t case_mismatched = 0;     // files whose ending is a project's but for letter case
  std::string mismatched_ending;  // the first of those files' ending, as spelt (".ALS")
  bool no_projects = false;       // the paths that exist hold no project at all
  bool operator==(const NothingDone&) const = default;
};

struct BatchResult {
  InsertionOrderedMap<size_t> replacements_list;  // path -> count (1 or more)
  InsertionOrderedMap<std::string> errors_list;   // path -> error message
  std::string report;
  NothingDone nothing_done;
  size_t projects = 0;     // project files that the run met
  bool stopped = false;    // a stop ended the run early
  size_t unconverted = 0;  // of the projects, those that a stop left unconverted
};

// One line saying why, such as "3 projects already had a converted copy,
// which is never written over; 1 path does not exist"; "" when all counts
// are 0.
std::string nothing_done_text(const NothingDone& nothing_done);

// Where a run stands. It first walks the paths, finding every project, then
// converts them.
struct Progress {
  size_t found = 0;         // project files the walk has met so far
  size_t done = 0;          // of those, the ones finished
  std::string current{};    // a project being converted now, "" when none
  size_t converting = 0;    // projects being converted now
  size_t files_seen = 0;    // files the walk has looked at, projects or not
  bool walked = false;      // the walk has ended: `found` is the run's whole
  uint64_t bytes = 0;       // the size of the project files found
  uint64_t bytes_done = 0;  // of those, the finished ones'
  // Once the pace so far can tell.
  std::optional<std::chrono::seconds> time_left{};
  bool operator==(const Progress&) const = default;
};
// Called as the run goes on (one call may show several changes; a call as the
// walk moves on to a folder may show none), from any thread but never two
// calls at once.
// Returning false stops the run: it sets the run's own stop flag
// (RunLimits::stop). A callback that throws stops it in the same way, and
// update_recursively() then throws that.
using ProgressCallback = std::function<bool(const Progress& progress)>;

// What a run has done, as both programs show it: "looking for projects:
// 1,500 files" while the walk goes on, then "12 of 40 projects, 310 of
// 1,200 MB, about 2 min left" (the time left once the pace can tell).
std::string progress_counts_text(const Progress& progress);

// Set to stop a run: 0 while it may go on, else what stopped it (a signal's
// number on POSIX). Any thread may set it, a signal's included; the run then
// starts no project, and each project in flight stops at its next entry or
// piece of a write or entry of an archive, removes its temporary copy and is
// left unconverted. Once set, a flag is never reset: a run that may be
// stopped anew has a flag of its own.
using StopFlag = std::atomic<int>;
inline constexpr int kStoppedByCaller = -1;  // a stop that no interruption asked for

// A run as the programs start it: update_recursively over some paths, with
// `stop` (at 0, for this run alone) as its RunLimits::stop.
using Conversion = std::function<BatchResult(const ProgressCallback& progress, StopFlag& stop)>;

// How a run shares the machine.
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

// RunLimits{} is the plainest run: one project at a time, memory unlimited.
// The programs use run_limits_for_jobs().
struct RunLimits {
  size_t workers = 1;  // projects converted side by side
  // Bytes that the projects in flight may hold together.
  uint64_t memory_budget = kNoMemoryLimit;
  // The process's interruption flag, which install_interrupt_handler()
  // returns and only the interruption sets, once: the run watches it and
  // never writes it. None: no interruption stops the run.
  const StopFlag* interruption = nullptr;
  // The run's own: its caller sets it (kStoppedByCaller) to stop this run
  // alone, as a window's Stop button and its close do, and the run sets it
  // when its progress callback returns false or throws. None: the run keeps
  // one of its own.
  StopFlag* stop = nullptr;
};

// One worker per hardware thread, and a quarter of physical memory but at
// least 512 MiB (under a limit on the address space, at most half of that
// limit). A run starts no more workers than it has projects in hand.
RunLimits default_run_limits();

// default_run_limits() with the number of workers that `jobs` asks for: the
// value of QUELMIRA2_JOBS, which the programs read from their environment.
// "N", a positive whole number, sets N, at most four per hardware thread;
// null or "" sets nothing; any other value is left aside, and `warning`
// then says so in a line for standard error.
RunLimits run_limits_for_jobs(const char* jobs, std::string* warning);

// Converts every project file among and below `paths`, in order, once it has
// removed what killed runs left beside their projects, as their records
// list. Never throws for a single file or folder: failures become
// errors_list entries.
// An empty path names nothing and adds nothing; a drive-relative path on
// Windows ("Z:", "Z:music") is walked and reported in its full form.
// The walk lists every project before any is converted, so the copies that
// the run writes are never projects of it; a project whose file cannot be
// found is converted as the walk meets it (its converter fails, as for any
// missing file). The result is the same whatever the number of workers:
// projects that one file or one copy ties together keep their order.
// A stopped run reports the projects finished before the stop.
// Without `limits`, the run keeps to default_run_limits().
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress = {});
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits);

// The report text for the two maps; every line ends in "\n".
std::string build_report(const InsertionOrderedMap<size_t>& replacements_list,
                         const InsertionOrderedMap<std::string>& errors_list);

// Ableton Live sets (.als): gzip-compressed XML naming plug-ins by Uid elements.

// Writes "<base>_Quelmira2.als" beside `file_path` with every Quelmira 1 Uid
// element replaced. Returns the number replaced; 0 when the copy exists
// already (the input is then not opened), when another process (a run over
// the same folder) names it first, or when nothing matched (nothing is
// written). Throws Error on unreadable, non-gzip or non-UTF-8 input.
size_t update_ableton_file(const std::string& file_path);

// Bitwig projects (.bwproject): project data followed by a ZIP archive, naming
// plug-ins by the 32-digit hex form of their class ID.

// Writes "<base>_Quelmira2.bwproject" beside `file_path`: the project data
// with every hex form of the Quelmira 1 class ID replaced, followed by the
// embedded archive packed anew with its presets re-labelled. Returns the
// number of occurrences in the whole file; 0 in the cases where update_ableton_file() returns 0.
// Throws Error: "No valid ZIP found in data." when no embedded archive
// extracts, followed by " Cause: " and the reader's message when an archive's
// directory was read and an entry then failed; the file system's message
// when the copy cannot be written.
size_t update_bitwig_file(const std::string& file_path);

// Studio One songs (.song): ZIP archives whose device document names plug-ins
// by the dashed hex form of their class ID.

// Writes "<base>_Quelmira2.song" beside `file_path`: the whole song packed
// anew, with every dashed form of the Quelmira 1 class ID in
// Devices/audiosynthfolder.xml replaced and the presets under Presets
// re-labelled. Returns the number replaced in the device document; 0 as
// update_ableton_file(). Throws Error.
size_t update_studio_one_file(const std::string& file_path);

// Text.

// Offset of the first byte that is not part of well-formed UTF-8 (overlong
// forms, surrogates, values above U+10FFFF, truncated sequences, stray
// continuation bytes, F5..FF), or npos when all of `text` is well-formed.
size_t find_invalid_utf8(std::string_view text);

// Interruptions.

// From now on the first interruption (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP; on
// Windows also closing the console, logging off and shutting down) sets the
// flag returned, which the program gives its runs; a second one ends the
// program at once, and what it leaves is recorded for the next run to remove.
// Windows tells a program that loads user32 (both programs do) nothing of
// logging off or shutting down through the console: a window of its own
// hears of that. Call once at the start of `main`, before any other thread
// starts.
StopFlag& install_interrupt_handler();

// Ends the program as the interruption `cause` (a StopFlag's value) would
// have ended it: on POSIX by that signal, so that a shell sees 128 + its
// number; kStoppedByCaller as SIGTERM would.
[[noreturn]] void end_as_interrupted(int cause);

}  // namespace updateToQuelmira2
