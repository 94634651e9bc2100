#include "console.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "host_services.h"
#include "progress_text.h"

namespace updateToQuelmira2 {

namespace {

constexpr size_t kLineWidth = 79;  // columns, so that the line never wraps

// A line on standard error, rewritten in place while a run goes on: at most
// ten times a second, by a thread of its own, and always with the latest
// state (a project that takes long is shown while it is converted). Cleared
// when it goes out of scope, also when the run fails.
struct ProgressLine {
  ~ProgressLine();
  std::mutex mutex;
  std::condition_variable changed;
  Progress received;               // the last state the run reported
  std::optional<Progress> latest;  // not shown yet
  bool ended = false;
  size_t width = 0;  // columns shown now
  std::thread thread;
};

void show(ProgressLine& line, const std::string& text) {
  const size_t width = display_columns(text);
  std::string out = "\r" + text;
  if (line.width > width) out += std::string(line.width - width, ' ');
  write_standard_error(out);
  line.width = width;
}

void show_updates(ProgressLine& line) {
  std::unique_lock lock(line.mutex);
  for (;;) {
    line.changed.wait(lock, [&] { return line.latest || line.ended; });
    if (line.ended) break;
    const Progress now = *std::exchange(line.latest, std::nullopt);
    lock.unlock();
    show(line, progress_line_text(now, kLineWidth));
    lock.lock();
    line.changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return line.ended; });
  }
  if (line.width == 0) return;
  show(line, "");
  write_standard_error("\r");
}

ProgressLine::~ProgressLine() {
  if (!thread.joinable()) return;
  {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_one();
  }
  thread.join();
}

// Without a thread for the line, the run goes on without it.
ProgressCallback progress_line(ProgressLine& line) {
  try {
    line.thread = std::thread(show_updates, std::ref(line));
  } catch (const std::system_error&) {
    return {};
  }
  return [&line](const Progress& progress) {
    std::lock_guard lock(line.mutex);
    // The walk also reports between folders, often with nothing new.
    if (progress != line.received) {
      line.received = progress;
      line.latest = progress;
      line.changed.notify_one();
    }
    return true;
  };
}

// A mistyped folder yields nothing and so no line in the report: say so here.
void report_if_missing(const std::string& path) {
  if (path.empty()) {
    write_standard_error(std::string("updateToQuelmira2: ") + kEmptyPathMessage + "\n");
    return;
  }
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to_native(path), ec))) return;
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  write_standard_error("updateToQuelmira2: " + path + ": " + ec.message() + "\n");
}

}  // namespace

std::string help_text() {
  return std::string(kUsageLine) +
         "\n"
         "Writes a converted copy beside every Ableton Live set (.als), Bitwig project\n"
         "(.bwproject) and Studio One song (.song) among and below the paths that uses\n"
         "the Quelmira 1 plug-in, with Quelmira 2 in its place, then prints the report:\n"
         "the projects converted and those that could not be read. The projects\n"
         "themselves are never changed, and a project whose converted copy exists is\n"
         "skipped. On a terminal, a line after the report says why projects gave no\n"
         "copy. Every argument is a path, also one that begins with a hyphen.\n"
         "\n"
         "Setting:\n"
         "  QUELMIRA2_JOBS=N  projects converted side by side (default: one per\n"
         "                    hardware thread; at most four per hardware thread)\n"
         "\n"
         "Exit status: 0 once the report is written, whatever it reports; 1 when the\n"
         "report could not be written or the run failed, which standard error says.\n";
}

int print_to_standard_output(const std::string& text, const std::string& what) {
  if (std::error_code ec = write_standard_output(text)) {
    write_standard_error("updateToQuelmira2: cannot write " + what +
                         " to standard output: " + ec.message() + "\n");
    return 1;
  }
  return 0;
}

int run_console(const std::vector<std::string>& paths, const Conversion& convert,
                bool on_terminal) {
  for (const std::string& path : paths) report_if_missing(path);
  BatchResult result;
  StopFlag stop{0};
  try {
    ProgressLine line;
    result = convert(on_terminal ? progress_line(line) : ProgressCallback{}, stop);
  } catch (const std::exception& e) {
    write_standard_error(std::string("updateToQuelmira2: the conversion failed: ") + e.what() +
                         "; the converted copies written before it stay beside their projects\n");
    return 1;
  }
  if (result.stopped) {
    // An interrupted program writes no report.
    write_standard_error("interrupted: " + std::to_string(result.projects - result.unconverted) +
                         " of " + std::to_string(result.projects) +
                         " projects done; the copies written are complete\n");
    return kInterruptedStatus;
  }
  const int status = print_to_standard_output(result.report + "\n", "the report");
  // The report's counts are the same whatever made a project give nothing.
  const std::string why = nothing_done_text(result.nothing_done);
  if (on_terminal && !why.empty()) write_standard_error(why + "\n");
  return status;
}

}  // namespace updateToQuelmira2
