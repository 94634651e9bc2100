// updateToQuelmira2 <path> [<path> ...]: converts and prints the report.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host_services.h"
#include "update_to_quelmira2.h"

namespace {

using namespace updateToQuelmira2;

constexpr size_t kLineWidth = 79;  // columns, so that the line never wraps

// A line on standard error, rewritten in place while a run goes on: at most
// ten times a second, by a thread of its own, and always with the latest
// state (a project that takes long is shown while it is converted).
struct ProgressLine {
  std::mutex mutex;
  std::condition_variable changed;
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

ProgressCallback progress_line(ProgressLine& line) {
  line.thread = std::thread(show_updates, std::ref(line));
  return [&line](const Progress& progress) {
    std::lock_guard lock(line.mutex);
    line.latest = progress;
    line.changed.notify_one();
    return true;
  };
}

// Clears the line once the run has ended.
void end(ProgressLine& line) {
  if (!line.thread.joinable()) return;
  {
    std::lock_guard lock(line.mutex);
    line.ended = true;
    line.changed.notify_one();
  }
  line.thread.join();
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

int main(int argc, char** argv) {
  using namespace updateToQuelmira2;
  const InterruptCleanup cleanup = install_interrupt_cleanup();
  if (argc < 2) {
    return write_standard_output("Usage: updateToQuelmira2 <path> [<path> ...]\n") ? 1 : 0;
  }
  const std::vector<std::string> paths = command_line_arguments(argc, argv);
  for (const std::string& path : paths) report_if_missing(path);
  ProgressLine line;
  const std::string report =
      update_recursively(paths, is_terminal(stderr) ? progress_line(line) : ProgressCallback{})
          .report;
  end(line);
  if (std::error_code ec = write_standard_output(report + "\n")) {
    write_standard_error(
        "updateToQuelmira2: cannot write the report to standard output: " + ec.message() + "\n");
    return 1;
  }
  return 0;
}
