// The engine as its callers (the console, the window, benchmarks) see it:
// the batch run and its report, the converters, their limits and progress.
// The host system's services around it are in host_services.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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
  size_t copy_existed = 0;       // projects whose converted copy was there already
  size_t copy_older = 0;         // of those, copies older than their project
  size_t without_quelmira1 = 0;  // projects with nothing to replace
  size_t missing_paths = 0;      // paths given that name nothing
  bool operator==(const NothingDone&) const = default;
};

struct BatchResult {
  InsertionOrderedMap<size_t> replacements_list;  // path -> count (1 or more)
  InsertionOrderedMap<std::string> errors_list;   // path -> error message
  std::string report;
  NothingDone nothing_done;
};

// One line saying why, such as "3 projects already had a converted copy,
// which is never written over; 1 path does not exist"; "" when all counts
// are 0.
std::string nothing_done_text(const NothingDone& nothing_done);

// Where a run stands.
struct Progress {
  size_t found = 0;       // project files the walk has met so far
  size_t done = 0;        // of those, the ones finished
  std::string current;    // a project being converted now, "" when none
  size_t converting = 0;  // projects being converted now
  bool operator==(const Progress&) const = default;
};
// Called as the run goes on (one call may show several changes; a call as the
// walk moves on to a folder may show none), from any thread but never two
// calls at once.
// Returning false asks the run to stop early: projects in flight finish, no
// new one starts, and the report covers what was done. A callback that throws
// stops the run in the same way, and update_recursively() then throws that.
using ProgressCallback = std::function<bool(const Progress& progress)>;

// A run as the programs start it: update_recursively over some paths.
using Conversion = std::function<BatchResult(const ProgressCallback& progress)>;

// How a run shares the machine.
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

// A step given the temporary path of a file being created.
using TempFileStep = std::function<void(const std::string& temp_path)>;

// RunLimits{} is the plainest run: one project at a time, memory unlimited.
// The programs use run_limits_for_jobs().
struct RunLimits {
  size_t workers = 1;  // projects converted side by side
  // Bytes that the projects in flight may hold together.
  uint64_t memory_budget = kNoMemoryLimit;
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

// Converts every project file among and below `paths`, in order. Never
// throws for a single file or folder: failures become errors_list entries.
// An empty path names nothing and adds nothing; a drive-relative path on
// Windows ("Z:", "Z:music") is walked and reported in its full form.
// The result is the same whatever the number of workers: projects that one
// file, one copy or one folder's listing ties together keep their order.
// `before_check`, when given, is called with the temporary path of every
// converted copy once it is on the drive, before it is read back: the
// programs give none, tests spoil copies there as a faulty drive would.
// Without `limits`, the run keeps to default_run_limits().
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress = {});
BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TempFileStep& before_check = {});

// The report text for the two maps; every line ends in "\n".
std::string build_report(const InsertionOrderedMap<size_t>& replacements_list,
                         const InsertionOrderedMap<std::string>& errors_list);

// Ableton Live sets (.als): gzip-compressed XML naming plug-ins by Uid elements.

// Writes "<base>_Quelmira2.als" beside `file_path` with every Quelmira 1 Uid
// element replaced. Returns the number replaced; 0 when the copy exists
// already (the input is then not opened), when another process (a run over
// the same folder) names it first, or when nothing matched (nothing is
// written). Throws Error on unreadable, non-gzip or non-UTF-8 input.
// `before_check` is called as update_recursively() calls it.
size_t update_ableton_file(const std::string& file_path, const TempFileStep& before_check = {});

// Bitwig projects (.bwproject): project data followed by a ZIP archive, naming
// plug-ins by the 32-digit hex form of their class ID.

// Writes "<base>_Quelmira2.bwproject" beside `file_path`: the project data
// with every hex form of the Quelmira 1 class ID replaced, followed by the
// embedded archive packed anew with its presets re-labelled. Returns the
// number of occurrences in the whole file; 0 in the cases where update_ableton_file() returns 0.
// Throws Error: "No valid ZIP found in data." when no embedded archive
// extracts, followed by " Cause: " and the reader's message when an archive's
// directory was read and an entry then failed; the file system's message
// when the scratch area cannot be written.
// `before_check` is called as update_recursively() calls it.
size_t update_bitwig_file(const std::string& file_path, const TempFileStep& before_check = {});

// Studio One songs (.song): ZIP archives whose device document names plug-ins
// by the dashed hex form of their class ID.

// Writes "<base>_Quelmira2.song" beside `file_path`: the whole song packed
// anew, with every dashed form of the Quelmira 1 class ID in
// Devices/audiosynthfolder.xml replaced and the presets under Presets
// re-labelled. Returns the number replaced in the device document; 0 as
// update_ableton_file(). Throws Error.
// `before_check` is called as update_recursively() calls it.
size_t update_studio_one_file(const std::string& file_path, const TempFileStep& before_check = {});

// Ending a run early without leaving scratch folders and temporary files.

// The removal of what killed runs left, which install_interrupt_cleanup()
// starts on a thread of its own; when destroyed, it waits for that removal
// to end (it waits on nothing else: only on removing the user's own files).
struct SweepOfDeadRuns;
struct FinishSweep {
  void operator()(SweepOfDeadRuns* sweep) const;
};
using InterruptCleanup = std::unique_ptr<SweepOfDeadRuns, FinishSweep>;

// From now on, an interruption (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP; on Windows
// also closing the console) removes the run's scratch folders and temporary
// files and ends the program, without a report. Windows tells a program that
// loads user32 (both programs do) nothing of logging off or shutting down
// through the console: that ends it where it is, like a kill, unless a window
// of its own holds the end back. Also starts removing, on a thread of
// its own, what killed runs recorded as theirs (scratch folders and temporary
// files); keep the result until the program's own work is done. Call once at the start of `main`,
// before any other thread starts.
[[nodiscard]] InterruptCleanup install_interrupt_cleanup();

// Removes the run's scratch folders and temporary files and ends the program
// at once, without a report, as an interruption does: for a window whose
// session ends during a run. After install_interrupt_cleanup().
[[noreturn]] void end_as_interrupted();

}  // namespace updateToQuelmira2
