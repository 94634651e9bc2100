#include "update_to_quelmira2.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <new>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "nothing_done.h"
#include "owned_paths.h"
#include "project_context.h"
#include "plan.h"
#include "platform.h"
#include "size_text.h"
#include "thread_slots.h"

namespace updateToQuelmira2 {

namespace {

// Jobs the walk may run ahead of the workers.
constexpr size_t kMostWaiting = 1024;

// One project file that the walk met, from then to its result; the plan
// holds its place among the others under the same index.
struct Job {
  std::string path;
  const Format* format = nullptr;
  uint64_t memory_needed = 0;  // held at its peak, as its converter says
  uint64_t copy_size = 0;      // at most, likewise
  size_t count = 0;
  std::optional<std::string> error;
  NothingDone nothing_done;      // why a count of 0 gave no copy
  bool short_of_memory = false;  // memory ran out: with the whole budget, it may not
  bool stopped = false;          // a stop came first: left unconverted
};

// One call of update_recursively: the walk adds jobs in walk order, workers
// convert them in the order that the plan allows.
struct Run {
  Run(const RunLimits& limits, const ProgressCallback& progress, const TestStep& test_step)
      : limits(limits),
        progress(progress),
        test_step(test_step),
        plan(limits.memory_budget) {}
  const RunLimits limits;
  const ProgressCallback& progress;
  const TestStep& test_step;  // handed to each converter
  StopFlag own_stop{0};
  StopFlag* const stop = limits.stop ? limits.stop : &own_stop;
  RunRecord record;  // of the temporary files of every project
  bool work_inline = limits.workers <= 1;  // no worker threads: the walk converts

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  Plan plan;
  std::deque<Job> jobs;   // by the plan's index
  size_t slots_held = 0;  // hardware threads held for running jobs
  bool walk_done = false;
  Progress now;

  std::mutex progress_mutex;            // one progress call at a time; taken before `mutex`
  std::exception_ptr progress_failure;  // the first, under progress_mutex
};

// What the job's converter says it will hold and write, from the project's
// headers. Should even reading them run out of memory, it needs all there
// is: it then runs alone, with the whole budget.
void estimate(Job& job) {
  try {
    job.memory_needed = job.format->memory_needed(job.path);
    job.copy_size = job.format->copy_size(job.path);
  } catch (const std::bad_alloc&) {
    job.memory_needed = kNoMemoryLimit;
    job.copy_size = UINT64_MAX;
  }
}

PlannedProject plan_for(const Job& job) {
  PlannedProject project;
  const std::optional<FileIdentity> file = file_identity(job.path);
  project.barrier = !file;
  project.file = file.value_or(FileIdentity{});
  const std::filesystem::path parent = to_native(job.path).parent_path();
  const std::string folder_path = parent.empty() ? "." : from_native(parent);
  if (const std::optional<FileIdentity> folder = file_identity(folder_path)) {
    const std::string copy = converted_copy_path(job.path, job.format->copy_suffix);
    project.copy.emplace(*folder, from_native(to_native(copy).filename()));
    project.writes_into.push_back(*folder);
    // When the system does not tell, nothing is shared: writing finds out.
    if (free_space(folder_path, &project.copy_room)) project.copy_room = UINT64_MAX;
    project.copy_size = job.copy_size;
  }
  project.memory = job.memory_needed;
  return project;
}

// A job beside running ones needs a hardware thread of its own; the first
// stands in for the thread that started the run, which only walks.
bool take_thread(Run& run) {
  if (take_extra_threads(1) == 1) {
    ++run.slots_held;
    return true;
  }
  return run.limits.workers > hardware_threads();  // more workers asked for than threads
}

// Keeps a hardware thread for each running job but the first.
void give_back_threads(Run& run) {
  const size_t needed = run.plan.running() > 0 ? run.plan.running() - 1 : 0;
  if (run.slots_held > needed) {
    give_back_extra_threads(run.slots_held - needed);
    run.slots_held = needed;
  }
}

bool stop_asked(const Run& run) { return run.stop->load() != 0; }

std::optional<size_t> start_next_job(Run& run) {
  if (stop_asked(run)) run.plan.stop();
  const std::optional<size_t> next = run.plan.next();
  if (!next || (run.plan.running() > 0 && !take_thread(run))) return std::nullopt;
  run.plan.start(*next);
  run.now.current = run.jobs[*next].path;
  run.now.converting = run.plan.running();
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
  give_back_threads(run);
  job.short_of_memory = false;
  job.error.reset();
  run.now.converting = run.plan.running();
  run.changed.notify_all();
  return true;
}

void finish_job(Run& run, size_t index) {
  const Job& job = run.jobs[index];
  const uint64_t copy_written =
      !job.error && job.count > 0
          ? regular_file_size(converted_copy_path(job.path, job.format->copy_suffix))
          : 0;
  run.plan.finish(index, copy_written);
  give_back_threads(run);
  ++run.now.done;
  run.now.converting = run.plan.running();
  if (run.now.current == run.jobs[index].path) {
    const std::optional<size_t> running = run.plan.first_running();
    run.now.current = running ? run.jobs[*running].path : "";
  }
  run.changed.notify_all();
}

// Projects in flight finish; no other one starts.
void stop(Run& run) {
  run.plan.stop();
  run.changed.notify_all();
}

void report_progress(Run& run) {
  if (!run.progress) return;
  std::lock_guard calls(run.progress_mutex);
  Progress now;
  {
    std::lock_guard lock(run.mutex);
    now = run.now;
  }
  // A failing callback (often on a worker) stops the run, and the caller
  // gets its failure once the projects in flight have finished.
  try {
    if (run.progress_failure || run.progress(now)) return;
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

void do_one_file(Job& job, const ProjectContext& context) {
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

// Converts the jobs that can start; with `until_done`, also waits for more
// until the walk has ended and no job waits.
void work(Run& run, bool until_done) {
  std::unique_lock lock(run.mutex);
  for (;;) {
    const std::optional<size_t> index = start_next_job(run);
    if (!index) {
      if (!until_done || (run.walk_done && run.plan.waiting() == 0)) return;
      run.changed.wait(lock);
      continue;
    }
    Job& job = run.jobs[*index];
    const ProjectContext context{memory_cap(run, *index), run.stop, &run.record, run.test_step};
    lock.unlock();
    report_progress(run);
    do_one_file(job, context);
    lock.lock();
    if (retry_alone(run, *index)) continue;
    finish_job(run, *index);
    lock.unlock();
    report_progress(run);
    lock.lock();
  }
}

// The worker threads, started as projects wait for them and joined once the
// walk has ended (also when it fails).
struct Workers {
  explicit Workers(Run& run) : run(run) {}
  ~Workers() {
    {
      std::lock_guard lock(run.mutex);
      run.walk_done = true;
      run.changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // One more worker while fewer run than were asked for and than projects
  // wait or are being converted; none once the system refused one.
  void add_for(size_t projects) {
    if (refused || threads.size() >= std::min(run.limits.workers, projects)) return;
    try {
      threads.emplace_back(work, std::ref(run), true);
    } catch (const std::system_error&) {
      refused = true;  // fewer threads than asked for; with none, the walk converts
    }
    run.work_inline = threads.empty();
  }

  Run& run;
  std::vector<std::thread> threads;
  bool refused = false;
};

void visit(Run& run, Workers& workers, const std::string& file) {
  const Format* format = format_for(file);
  if (!format) return;
  Job job;
  job.path = file;
  job.format = format;
  estimate(job);
  PlannedProject project = plan_for(job);
  {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.plan.stopped() || run.plan.waiting() < kMostWaiting; });
    if (run.plan.stopped()) return;
    run.plan.add(std::move(project));
    run.jobs.push_back(std::move(job));
    ++run.now.found;
    run.changed.notify_all();
    if (run.limits.workers > 1) workers.add_for(run.plan.waiting() + run.plan.running());
  }
  report_progress(run);
  if (run.work_inline) work(run, false);
}

// A folder is listed once every earlier job that creates files in it has
// finished, as when projects are converted one after the other. Runs' working
// areas are never listed: what they hold comes and goes as those runs work.
bool may_list(Run& run, const std::string& folder) {
  // A long walk that meets no project still hears a request to stop.
  report_progress(run);
  const std::optional<FileIdentity> identity = file_identity(folder);
  std::unique_lock lock(run.mutex);
  if (stop_asked(run)) stop(run);
  if (identity)
    run.changed.wait(lock, [&] { return run.plan.stopped() || run.plan.may_list(*identity); });
  return !run.plan.stopped();
}

BatchResult collect(const Run& run, size_t missing_paths) {
  BatchResult result;
  result.nothing_done.missing_paths = missing_paths;
  for (size_t i = 0; i < run.jobs.size(); ++i) {
    const Job& job = run.jobs[i];
    if (run.plan.state(i) != Plan::State::kFinished || job.stopped) {
      ++result.unconverted;
      continue;
    }
    if (job.error) {
      result.errors_list.store(job.path, *job.error);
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
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TestStep& test_step) {
  Run run(limits, progress, test_step);
  size_t missing_paths = 0;
  {
    Workers workers(run);
    const FolderGate gate = [&](const std::string& folder) { return may_list(run, folder); };
    for (const std::string& given : paths) {
      // An empty path names nothing; joined to names, it would name the root.
      if (given.empty()) continue;
      // Listed, joined and reported in one form, the folder the user meant.
      const std::string path = resolve_drive_relative(given);
      if (!path_exists(path)) ++missing_paths;
      if (!is_directory(path)) visit(run, workers, path);
      walk_files(
          path, [&](const std::string& file, const std::string&) { visit(run, workers, file); },
          gate);
    }
  }
  if (run.progress_failure) std::rethrow_exception(run.progress_failure);
  return collect(run, missing_paths);
}

}  // namespace updateToQuelmira2
