#include "update_to_quelmira2.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "owned_paths.h"
#include "platform.h"
#include "size_text.h"
#include "thread_slots.h"

namespace updateToQuelmira2 {

namespace {

// Jobs the walk may run ahead of the workers.
constexpr size_t kMostWaiting = 1024;

// The free space of the temporary area; 0, which shares nothing, when the
// system does not tell or names none (writing then finds out).
uint64_t temp_space_free() {
  const std::optional<std::string> temp = known_temp_folder();
  uint64_t bytes = 0;
  return temp && !free_space(*temp, &bytes) ? bytes : 0;
}

// One project file that the walk met, from then to its result.
struct Job {
  std::string path;
  const Format* format = nullptr;
  // Its file cannot be found (an earlier job may yet write it): it follows
  // every earlier job, and every later one follows it.
  bool barrier = false;
  FileIdentity file;
  // Its copy's folder and name: projects whose names differ can share one
  // (".als" and ".als.als").
  std::optional<std::pair<FileIdentity, std::string>> copy;
  std::vector<FileIdentity> writes_into;  // folders that it creates files in
  uint64_t memory_needed = 0;             // held at its peak, as its converter says
  uint64_t memory = 0;                    // counted against the budget, at most all of it
  uint64_t temp_space = 0;    // written in the temporary area, at most all of its free space
  std::vector<size_t> after;  // earlier jobs that it follows

  enum State { kWaiting, kRunning, kFinished, kDropped } state = kWaiting;
  size_t count = 0;
  std::optional<std::string> error;
  bool short_of_memory = false;  // memory ran out: with the whole budget, it may not
};

// One call of update_recursively: the walk adds jobs in walk order, workers
// convert them.
struct Run {
  Run(const RunLimits& limits, const ProgressCallback& progress, const TempFileStep& before_check)
      : limits(limits),
        progress(progress),
        before_check(before_check),
        temp_identity(temp_folder_identity()),
        temp_space(temp_space_free()) {}
  const RunLimits limits;
  const ProgressCallback& progress;
  const TempFileStep& before_check;           // handed to each converter
  std::optional<FileIdentity> temp_identity;  // where scratch folders go
  // Free there when the run started, shared by the projects in flight.
  const uint64_t temp_space;
  bool work_inline = limits.workers <= 1;  // no worker threads: the walk converts

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<Job> jobs;  // in walk order
  size_t settled = 0;    // the jobs before it are finished or dropped
  size_t waiting = 0;
  size_t running = 0;
  size_t slots_held = 0;  // hardware threads held for running jobs
  uint64_t memory_in_use = 0;
  uint64_t temp_space_in_use = 0;
  bool walk_done = false;
  bool stopped = false;
  std::map<FileIdentity, size_t> last_on_file;
  std::map<std::pair<FileIdentity, std::string>, size_t> last_on_copy;
  std::optional<size_t> last_barrier;
  std::map<FileIdentity, size_t> writers_in;  // unfinished jobs per folder they write in
  Progress now;

  std::mutex progress_mutex;            // one progress call at a time; taken before `mutex`
  std::exception_ptr progress_failure;  // the first, under progress_mutex
};

Job make_job(const std::string& path, const Format& format, const Run& run) {
  Job job;
  job.path = path;
  job.format = &format;
  const std::optional<FileIdentity> file = file_identity(path);
  job.barrier = !file;
  job.file = file.value_or(FileIdentity{});
  const std::filesystem::path native = to_native(path);
  const std::filesystem::path parent = native.parent_path();
  if (const std::optional<FileIdentity> folder =
          file_identity(parent.empty() ? "." : from_native(parent))) {
    const std::string copy = converted_copy_path(path, format.copy_suffix);
    job.copy.emplace(*folder, from_native(to_native(copy).filename()));
    job.writes_into.push_back(*folder);
  }
  if (format.archive && run.temp_identity) job.writes_into.push_back(*run.temp_identity);
  job.memory_needed = format.memory_needed(path);
  job.memory = std::min(job.memory_needed, run.limits.memory_budget);
  job.temp_space = std::min(format.temp_space_needed(path), run.temp_space);
  return job;
}

template <typename Key>
void follow_last(std::map<Key, size_t>& last, const Key& key, size_t index, Job& job) {
  auto [it, inserted] = last.try_emplace(key, index);
  if (inserted) return;
  job.after.push_back(it->second);
  it->second = index;
}

void add_job(Run& run, Job job) {
  const size_t index = run.jobs.size();
  if (run.last_barrier) job.after.push_back(*run.last_barrier);
  if (job.barrier) {
    run.last_barrier = index;
  } else {
    follow_last(run.last_on_file, job.file, index, job);
    if (job.copy) follow_last(run.last_on_copy, *job.copy, index, job);
  }
  for (const FileIdentity& folder : job.writes_into) ++run.writers_in[folder];
  run.jobs.push_back(std::move(job));
  ++run.waiting;
  ++run.now.found;
  run.changed.notify_all();
}

bool is_ready(const Run& run, size_t index) {
  const Job& job = run.jobs[index];
  if (job.barrier) return run.settled == index;
  return std::ranges::all_of(
      job.after, [&](size_t earlier) { return run.jobs[earlier].state == Job::kFinished; });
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

Job* start_next_job(Run& run) {
  if (run.stopped) return nullptr;
  for (size_t i = run.settled; i < run.jobs.size(); ++i) {
    Job& job = run.jobs[i];
    if (job.state != Job::kWaiting || !is_ready(run, i)) continue;
    // Later jobs never overtake the first one that may start, so a large
    // project waiting for room gets it.
    if (run.running > 0 &&
        (run.memory_in_use + job.memory > run.limits.memory_budget ||
         run.temp_space_in_use + job.temp_space > run.temp_space || !take_thread(run)))
      return nullptr;
    job.state = Job::kRunning;
    --run.waiting;
    ++run.running;
    run.memory_in_use += job.memory;
    run.temp_space_in_use += job.temp_space;
    run.now.current = job.path;
    run.now.converting = run.running;
    return &job;
  }
  return nullptr;
}

// Takes a finished or dropped job out of the counts that wait for it.
void settle(Run& run, const Job& job) {
  for (const FileIdentity& folder : job.writes_into)
    if (auto it = run.writers_in.find(folder); --it->second == 0) run.writers_in.erase(it);
  while (run.settled < run.jobs.size() && (run.jobs[run.settled].state == Job::kFinished ||
                                           run.jobs[run.settled].state == Job::kDropped))
    ++run.settled;
}

// Gives back what a running job held.
void release(Run& run, const Job& job) {
  --run.running;
  run.memory_in_use -= job.memory;
  run.temp_space_in_use -= job.temp_space;
  const size_t needed = run.running > 0 ? run.running - 1 : 0;
  if (run.slots_held > needed) {
    give_back_extra_threads(run.slots_held - needed);
    run.slots_held = needed;
  }
}

// A job that ran out of memory with less than the whole budget (beside
// others, or stopped at what it declared) runs again with all of it, alone,
// so that its outcome is the same for any number of workers. Its converter
// left nothing behind.
bool retry_alone(Run& run, Job& job) {
  if (!job.short_of_memory || job.memory >= run.limits.memory_budget ||
      run.limits.memory_budget == kNoMemoryLimit || run.stopped)
    return false;
  release(run, job);
  job.state = Job::kWaiting;
  job.memory = run.limits.memory_budget;
  job.short_of_memory = false;
  job.error.reset();
  ++run.waiting;
  run.now.converting = run.running;
  run.changed.notify_all();
  return true;
}

void finish_job(Run& run, Job& job) {
  job.state = Job::kFinished;
  release(run, job);
  settle(run, job);
  ++run.now.done;
  run.now.converting = run.running;
  if (run.now.current == job.path) {
    run.now.current.clear();
    for (size_t i = run.settled; i < run.jobs.size() && run.now.current.empty(); ++i)
      if (run.jobs[i].state == Job::kRunning) run.now.current = run.jobs[i].path;
  }
  run.changed.notify_all();
}

// Projects in flight finish; no other one starts.
void stop(Run& run) {
  run.stopped = true;
  for (size_t i = run.settled; i < run.jobs.size(); ++i) {
    if (Job& job = run.jobs[i]; job.state == Job::kWaiting) {
      job.state = Job::kDropped;
      --run.waiting;
      settle(run, job);
    }
  }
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
  std::lock_guard lock(run.mutex);
  stop(run);
}

// What a running job may hold: what its converter declared, or the whole
// budget once it runs again alone; without a budget, anything.
uint64_t memory_cap(const Run& run, const Job& job) {
  if (run.limits.memory_budget == kNoMemoryLimit) return kNoMemoryLimit;
  return std::max(job.memory, job.memory_needed);
}

void do_one_file(Job& job, uint64_t reserved, const TempFileStep& before_check) {
  const MemoryReservation reservation(reserved);
  try {
    job.count = job.format->convert(job.path, before_check);
  } catch (const NotEnoughMemory& e) {
    job.error = e.what();
    job.short_of_memory = true;
  } catch (const std::bad_alloc&) {
    job.error = not_enough_memory_message(job.memory_needed, false, "convert the project");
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
    Job* job = start_next_job(run);
    if (!job) {
      if (!until_done || (run.walk_done && run.waiting == 0)) return;
      run.changed.wait(lock);
      continue;
    }
    lock.unlock();
    report_progress(run);
    do_one_file(*job, memory_cap(run, *job), run.before_check);
    lock.lock();
    if (retry_alone(run, *job)) continue;
    finish_job(run, *job);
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
  Job job = make_job(file, *format, run);
  {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.stopped || run.waiting < kMostWaiting; });
    if (run.stopped) return;
    add_job(run, std::move(job));
    if (run.limits.workers > 1) workers.add_for(run.waiting + run.running);
  }
  report_progress(run);
  if (run.work_inline) work(run, false);
}

// A folder is listed once every earlier job that creates files in it has
// finished, as when projects are converted one after the other. Runs' working
// areas are never listed: what they hold comes and goes as those runs work.
bool may_list(Run& run, const std::string& folder) {
  if (is_run_area(folder)) return false;
  // A long walk that meets no project still hears a request to stop.
  report_progress(run);
  const std::optional<FileIdentity> identity = file_identity(folder);
  std::unique_lock lock(run.mutex);
  if (identity)
    run.changed.wait(lock, [&] { return run.stopped || !run.writers_in.contains(*identity); });
  return !run.stopped;
}

BatchResult collect(const Run& run) {
  BatchResult result;
  for (const Job& job : run.jobs) {
    if (job.state != Job::kFinished) continue;
    if (job.error)
      result.errors_list.store(job.path, *job.error);
    else if (job.count > 0)
      result.replacements_list.store(job.path, job.count);
  }
  result.report = build_report(result.replacements_list, result.errors_list);
  return result;
}

}  // namespace

namespace {

// Workers beyond the hardware threads only wait for a core (or for a file).
constexpr size_t kMostWorkersPerThread = 4;

// QUELMIRA2_JOBS as a number of workers: a positive whole number, at most
// kMostWorkersPerThread per hardware thread; nothing when it is not one.
std::optional<size_t> workers_asked(std::string_view text) {
  const size_t most = kMostWorkersPerThread * hardware_threads();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
      text.find_first_not_of('0') == std::string_view::npos)
    return std::nullopt;
  size_t asked = most;  // stays so when the digits overflow
  std::from_chars(text.data(), text.data() + text.size(), asked);
  return std::min(asked, most);
}

}  // namespace

RunLimits default_run_limits() {
  size_t workers = hardware_threads();
  if (const char* text = std::getenv("QUELMIRA2_JOBS"); text && *text) {
    if (const std::optional<size_t> asked = workers_asked(text))
      workers = *asked;
    else
      std::fprintf(stderr,
                   "QUELMIRA2_JOBS is not a positive whole number; converting with %zu workers, "
                   "one per hardware thread\n",
                   workers);
  }
  uint64_t budget = std::max<uint64_t>(physical_memory().value_or(0) / 4, uint64_t{512} << 20);
  // Under a limit on its address space, half of what is left: threads and
  // the allocator map some beyond what a project holds.
  if (const std::optional<uint64_t> left = address_space_left())
    budget = std::min(budget, *left / 2);
  return {workers, budget};
}

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress) {
  return update_recursively(paths, progress, default_run_limits());
}

BatchResult update_recursively(const std::vector<std::string>& paths,
                               const ProgressCallback& progress, const RunLimits& limits,
                               const TempFileStep& before_check) {
  Run run(limits, progress, before_check);
  {
    Workers workers(run);
    const FolderGate gate = [&](const std::string& folder) { return may_list(run, folder); };
    for (const std::string& given : paths) {
      // An empty path names nothing; joined to names, it would name the root.
      if (given.empty()) continue;
      // Listed, joined and reported in one form, the folder the user meant.
      const std::string path = resolve_drive_relative(given);
      if (!is_directory(path)) visit(run, workers, path);
      walk_files(
          path, [&](const std::string& file, const std::string&) { visit(run, workers, file); },
          gate);
    }
  }
  if (run.progress_failure) std::rethrow_exception(run.progress_failure);
  return collect(run);
}

std::string build_report(const InsertionOrderedMap<size_t>& replacements_list,
                         const InsertionOrderedMap<std::string>& errors_list) {
  static constexpr std::string_view kRule = "-------------------\n";
  std::string report;
  if (!replacements_list.empty()) {
    report +=
        "Generated new project files with Quelmira version 1 replaced by version 2, "
        "for the following projects:\n\n";
    for (const auto& [path, count] : replacements_list)
      report +=
          path + ": " + std::to_string(count) + (count == 1 ? " replacement\n" : " replacements\n");
    report += kRule;
  }
  if (!errors_list.empty()) {
    report += "The following errors occurred:\n\n";
    for (const auto& [path, message] : errors_list) report += path + ": " + message + "\n";
    report += kRule;
  }
  report += "Files generated: " + std::to_string(replacements_list.size()) + "\n";
  report += "Errors occurred: " + std::to_string(errors_list.size()) + "\n";
  return report;
}

}  // namespace updateToQuelmira2
