#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "nothing_done.h"
#include "owned_paths.h"
#include "project_context.h"
#include "plan.h"
#include "platform.h"
#include "size_text.h"
#include "time_left.h"

namespace updateToQuelmira2 {

namespace {

// One project file that the walk met, from then to its result; the plan
// holds its place among the others under the same index.
struct Job {
  std::string path;
  const Format* format = nullptr;
  uint64_t size = 0;           // of its file, for the progress told
  uint64_t memory_needed = 0;  // held at its peak, as its converter says
  uint64_t copy_size = 0;      // at most, likewise
  size_t count = 0;
  std::optional<std::string> error;
  NothingDone nothing_done;  // why a count of 0 gave no copy
  // Memory ran out: with the whole budget, it may not. Without `error`,
  // even the message could not be made, and the report makes it.
  bool short_of_memory = false;
  bool stopped = false;  // a stop came first: left unconverted
};

// One call of update_recursively: the walk lists every project in walk
// order, then workers convert them in the order that the plan allows.
struct Run {
  Run(const RunLimits& limits, const ProgressCallback& progress, const TestStep& test_step,
      RunPools& pools)
      : limits(limits),
        progress(progress),
        test_step(test_step),
        pools(pools),
        plan(limits.memory_budget) {}
  const RunLimits limits;
  const ProgressCallback& progress;
  const TestStep& test_step;  // handed to each converter
  RunPools& pools;            // shared by every project
  StopFlag own_stop{0};
  StopFlag* const stop = limits.stop ? limits.stop : &own_stop;  // the run's, never the process's
  RunRecord record;  // of the temporary files of every project

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  Plan plan;
  std::deque<Job> jobs;                                    // by the plan's index
  InsertionOrderedMap<std::string> unlisted;               // folders: why they were not listed
  size_t slots_held = 0;                                   // hardware threads held for running jobs
  std::chrono::steady_clock::time_point converting_since;  // the walk's end
  Progress now;

  std::mutex progress_mutex;            // one progress call at a time; taken before `mutex`
  std::exception_ptr progress_failure;  // the first, under progress_mutex
  Progress told;                        // in the last call, under progress_mutex
};

// What the job's converter says it will hold and write, from the project's
// headers. Should even reading them run out of memory, it needs all there
// is: it then runs alone, with the whole budget.
void estimate(Job& job) {
  job.size = regular_file_size(job.path);
  try {
    job.memory_needed = job.format->memory_needed(job.path);
    job.copy_size = job.format->copy_size(job.path);
  } catch (const std::bad_alloc&) {
    job.memory_needed = kNoMemoryLimit;
    job.copy_size = UINT64_MAX;
  }
}

PlannedProject plan_for(const Job& job, const std::optional<FileIdentity>& file) {
  PlannedProject project;
  project.file = file;
  const std::filesystem::path parent = to_native(job.path).parent_path();
  const std::string folder_path = parent.empty() ? "." : from_native(parent);
  if (const std::optional<FileIdentity> folder = file_identity(folder_path)) {
    const std::string copy = converted_copy_path(job.path, job.format->copy_suffix);
    project.copy.emplace(*folder, from_native(to_native(copy).filename()));
    // When the system does not tell, nothing is shared: writing finds out.
    if (free_space(folder_path, &project.copy_room)) project.copy_room = UINT64_MAX;
    project.copy_size = job.copy_size;
  }
  project.memory = job.memory_needed;
  return project;
}

// Workers asked for beyond the machine's threads run without holding one.
bool more_workers_than_threads(const Run& run) { return run.limits.workers > hardware_threads(); }

// Holds one more of the machine's hardware threads for the run's jobs;
// false when none is free.
bool hold_extra_thread(Run& run) {
  if (take_extra_threads(run.pools.threads, 1) == 0) return false;
  ++run.slots_held;
  return true;
}

// Stops holding the hardware threads beyond one for each running job but
// one (the thread that started the run, which the slots do not count,
// whichever job runs on it) and returns how many: give them back once the
// run's lock is released, since whoever they wake takes it.
size_t release_spare_threads(Run& run) {
  const size_t needed = run.plan.running() > 0 ? run.plan.running() - 1 : 0;
  const size_t spare = run.slots_held > needed ? run.slots_held - needed : 0;
  run.slots_held -= spare;
  return spare;
}

bool stop_asked(const Run& run) {
  return run.stop->load() != 0 || (run.limits.interruption && run.limits.interruption->load() != 0);
}

// The project shown as converted now; short of memory for its name, the
// one shown before stays.
void show_current(Run& run, const std::string& path) {
  try {
    run.now.current = path;
  } catch (const std::bad_alloc&) {
  }
}

void start_job(Run& run, size_t index) {
  run.plan.start(index);
  show_current(run, run.jobs[index].path);
  run.now.converting = run.plan.running();
}

bool failed(const Job& job) { return job.error || job.short_of_memory; }

// The copy's size, which the plan takes from the free room; short of memory
// to look, what its converter said it would be.
uint64_t copy_written(const Job& job) {
  if (failed(job) || job.count == 0) return 0;
  try {
    return regular_file_size(converted_copy_path(job.path, job.format->copy_suffix));
  } catch (const std::bad_alloc&) {
    return job.copy_size;
  }
}

// The next job that the plan allows, when a hardware thread is there for it.
std::optional<size_t> start_next_job(Run& run) {
  if (stop_asked(run)) run.plan.stop();
  const std::optional<size_t> next = run.plan.next();
  if (!next) return std::nullopt;
  if (run.plan.running() > 0 && !more_workers_than_threads(run) && !hold_extra_thread(run))
    return std::nullopt;
  start_job(run, *next);
  return next;
}

// A job that ran out of memory with less than the whole budget (beside
// others, or stopped at what it declared) runs again with all of it, alone,
// so that its outcome is the same for any number of workers. Its converter
// left nothing behind.
bool retry_alone(Run& run, size_t index) {
  Job& job = run.jobs[index];
  if (!job.short_of_memory || run.limits.memory_budget == kNoMemoryLimit ||
      !run.plan.run_again_alone(index))
    return false;
  job.short_of_memory = false;
  job.error.reset();
  run.now.converting = run.plan.running();
  run.changed.notify_all();
  return true;
}

void finish_job(Run& run, size_t index) {
  const Job& job = run.jobs[index];
  run.plan.finish(index, copy_written(job));
  // A stopped project is left undone.
  if (!job.stopped) {
    ++run.now.done;
    run.now.bytes_done += job.size;
  }
  run.now.converting = run.plan.running();
  if (run.now.current == job.path) {
    const std::optional<size_t> running = run.plan.first_running();
    if (running)
      show_current(run, run.jobs[*running].path);
    else
      run.now.current.clear();
  }
  run.changed.notify_all();
}

// No project starts any more; those in flight stop as they hear the flag.
void stop(Run& run) {
  run.plan.stop();
  run.changed.notify_all();
}

void report_progress(Run& run) {
  if (!run.progress) return;
  std::lock_guard calls(run.progress_mutex);
  // Short of memory for the new state, the callback hears the last again.
  try {
    std::lock_guard lock(run.mutex);
    run.told = run.now;
    if (run.told.walked)
      run.told.time_left = time_left(run.told.bytes_done, run.told.bytes,
                                     std::chrono::steady_clock::now() - run.converting_since);
  } catch (const std::bad_alloc&) {
  }
  // A failing callback (often on a worker) stops the run, and the caller
  // gets its failure once the projects in flight have finished.
  try {
    if (run.progress_failure || run.progress(run.told)) return;
  } catch (...) {
    run.progress_failure = std::current_exception();
  }
  run.stop->store(kStoppedByCaller);
  std::lock_guard lock(run.mutex);
  stop(run);
}

// What a running job may hold, as the plan says; without a budget, anything.
uint64_t memory_cap(const Run& run, size_t index) {
  if (run.limits.memory_budget == kNoMemoryLimit) return kNoMemoryLimit;
  return run.plan.memory(index);
}

void convert_one_file(Job& job, const ProjectContext& context) {
  const uint64_t reserved = context.memory_cap;
  try {
    job.count = job.format->convert(job.path, context);
    // Looked at while no other job of this copy runs.
    if (job.count == 0) count_unconverted(job.path, job.format->copy_suffix, &job.nothing_done);
  } catch (const Stopped&) {
    job.stopped = true;
  } catch (const NotEnoughMemory& e) {
    job.error = e.what();
    job.short_of_memory = true;
  } catch (const std::bad_alloc&) {
    const bool more = job.memory_needed > reserved;
    job.error =
        not_enough_memory_message(more ? reserved : job.memory_needed, more, "convert the project");
    job.short_of_memory = true;
  } catch (const std::exception& e) {
    job.error = e.what();
  }
}

void do_one_file(Job& job, const ProjectContext& context) {
  try {
    convert_one_file(job, context);
  } catch (const std::bad_alloc&) {
    job.error.reset();
    job.short_of_memory = true;
  }
}

// A failed job's message; made here for one that was short of memory even
// for that.
std::string error_of(const Job& job) {
  return job.error ? *job.error
                   : not_enough_memory_message(job.memory_needed, false, "convert the project");
}

// Converts a started job with `lock` released, and holds it again after.
void convert_job(Run& run, size_t index, std::unique_lock<std::mutex>& lock) {
  Job& job = run.jobs[index];
  const ProjectContext context{memory_cap(run, index),  run.stop,  &run.record, run.test_step,
                               run.limits.interruption, &run.pools};
  lock.unlock();
  report_progress(run);
  do_one_file(job, context);
  lock.lock();
  const bool again = retry_alone(run, index);
  if (!again) finish_job(run, index);
  const size_t spare = release_spare_threads(run);
  lock.unlock();
  give_back_extra_threads(run.pools.threads, spare);
  if (!again) report_progress(run);
  lock.lock();
}

// Converts the jobs as the plan lets them start, until none waits.
void work(Run& run) {
  std::unique_lock lock(run.mutex);
  for (;;) {
    if (const std::optional<size_t> index = start_next_job(run))
      convert_job(run, *index, lock);
    else if (run.plan.waiting() == 0)
      return;
    else
      run.changed.wait(lock);
  }
}

// The workers: this thread and as many more as were asked for and have a
// job waiting (fewer when the system refuses threads). One that waits for a
// hardware thread wakes when any part of the run gives one back.
void convert_all(Run& run) {
  const OnThreadsGivenBack wake(run.pools.threads, [&run] {
    { const std::lock_guard lock(run.mutex); }
    run.changed.notify_all();
  });
  size_t workers = 0;
  {
    std::lock_guard lock(run.mutex);
    workers = std::min(run.limits.workers, run.plan.waiting());
  }
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < workers; ++i) {
    // Short of threads or of memory for one, the threads there are will do.
    try {
      threads.emplace_back(work, std::ref(run));
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  work(run);
}

// Adds a project that the walk met to the run's list. One whose file cannot
// be found is converted at once, before any other project: its converter
// then sees what stood there before the run (most often nothing, and it
// fails as for any missing file), whatever the projects before it write.
void add_job(Run& run, const std::string& path, const Format& format) {
  Job job;
  job.path = path;
  job.format = &format;
  const std::optional<FileIdentity> file = file_identity(path);
  if (file) estimate(job);
  PlannedProject project = plan_for(job, file);
  std::unique_lock lock(run.mutex);
  if (stop_asked(run)) stop(run);
  if (run.plan.stopped()) return;
  const size_t index = run.plan.add(std::move(project));
  run.jobs.push_back(std::move(job));
  ++run.now.found;
  run.now.bytes += run.jobs[index].size;
  if (file) return;
  start_job(run, index);
  convert_job(run, index, lock);
}

// Lists `file` if it is a project; otherwise counts it where its ending is
// a project's but for letter case.
void visit(Run& run, const std::string& file, NothingDone* walked) {
  {
    std::lock_guard lock(run.mutex);
    ++run.now.files_seen;
  }
  if (const Format* format = format_for(file))
    add_job(run, file, *format);
  else
    count_unread(file, walked);
  report_progress(run);
}

// Whether the walk lists a folder: not once the run has been stopped.
bool walk_into(Run& run) {
  // A long walk that meets no file still hears a request to stop.
  report_progress(run);
  std::lock_guard lock(run.mutex);
  if (stop_asked(run)) stop(run);
  return !run.plan.stopped();
}

// Lists every project among and below `paths` into the run, in walk order;
// returns why the walk found nothing, where it did not.
NothingDone walk(Run& run, const std::vector<std::string>& paths) {
  NothingDone walked;
  bool any_exists = false;
  const FileVisitor visitor = [&](const std::string& file) { visit(run, file, &walked); };
  const FolderGate gate = [&](const std::string&) { return walk_into(run); };
  // The projects in a folder that cannot be listed are reported through it;
  // one that the user may not read is passed over, as theirs to keep.
  const ListingFailure unlisted = [&](const std::string& folder, std::error_code ec) {
    if (ec == std::errc::permission_denied) return;
    std::lock_guard lock(run.mutex);
    run.unlisted.store(folder, "cannot list the folder: " + ec.message());
  };
  for (const std::string& given : paths) {
    // An empty path names nothing; joined to names, it would name the root.
    if (given.empty()) continue;
    // Listed, joined and reported in one form, the folder the user meant.
    const std::string path = resolve_drive_relative(given);
    const bool exists = path_exists(path);
    any_exists = any_exists || exists;
    // A missing project is an error in the report, and not counted again.
    if (!exists && !format_for(path)) {
      ++walked.missing_paths;
      continue;
    }
    if (is_directory(path))
      walk_files(path, visitor, gate, unlisted);
    else
      visit(run, path, &walked);
  }
  std::lock_guard lock(run.mutex);
  walked.no_projects =
      any_exists && run.now.found == 0 && walked.case_mismatched == 0 && !run.plan.stopped();
  return walked;
}

BatchResult collect(const Run& run, const NothingDone& walked) {
  BatchResult result;
  result.nothing_done = walked;
  for (const auto& [folder, message] : run.unlisted) result.errors_list.store(folder, message);
  for (size_t i = 0; i < run.jobs.size(); ++i) {
    const Job& job = run.jobs[i];
    if (run.plan.state(i) != Plan::State::kFinished || job.stopped) {
      ++result.unconverted;
      continue;
    }
    if (failed(job)) {
      result.errors_list.store(job.path, error_of(job));
    } else if (job.count > 0) {
      result.replacements_list.store(job.path, job.count);
    } else {
      NothingDone& all = result.nothing_done;
      all.copy_existed += job.nothing_done.copy_existed;
      all.copy_older += job.nothing_done.copy_older;
      all.without_quelmira1 += job.nothing_done.without_quelmira1;
    }
  }
  result.report = build_report(result.replacements_list, result.errors_list);
  result.projects = run.jobs.size();
  result.stopped = stop_asked(run);
  return result;
}

}  // namespace

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress) {
  return update_recursively(paths, progress, default_run_limits());
}

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits) {
  return update_recursively(paths, progress, limits, {});
}

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TestStep& test_step) {
  RunPools pools;
  return update_recursively(paths, progress, limits, test_step, pools);
}

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TestStep& test_step, RunPools& pools) {
  share_allocator_pool_under_address_limit();
  remove_what_dead_runs_left();
  Run run(limits, progress, test_step, pools);
  const NothingDone walked = walk(run, paths);
  {
    std::lock_guard lock(run.mutex);
    run.now.walked = true;
    run.converting_since = std::chrono::steady_clock::now();
  }
  report_progress(run);
  convert_all(run);
  if (run.progress_failure) std::rethrow_exception(run.progress_failure);
  return collect(run, walked);
}

}  // namespace updateToQuelmira2
