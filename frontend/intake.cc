/*
 * Gathers paths from a chooser or from drops and passes them to process_files, one intake at a
 * time. acknowledge_drop queues a drop and has run_drops scheduled, which empties the queue into
 * on_drops through run. The running flag that guards this is a plain bool, so it stops nested
 * calls, not calls from other threads.
 */
#include "intake.h"

#include <exception>
#include <utility>

#include "parse_paths.h"
#include "host_services.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

void browse_files(const Host& host) {
  const std::vector<FileType> types = {
      {"All Supported Types", "*.als;*.bwproject;*.song"},
      {"Ableton Live Sets", "*.als"},
      {"Bitwig Projects", "*.bwproject"},
      {"Studio One Song", "*.song"},
      {"All Files", all_files_pattern()},
  };
  if (std::string path = host.open_file("Select A File", types); !path.empty())
    process_files({path}, host);
}

void browse_folder(const Host& host) {
  if (std::string path = host.choose_folder("Select A Folder"); !path.empty())
    process_files({path}, host);
}

void on_drops(const std::vector<std::string>& drops, const Host& host) {
  std::vector<std::string> files;
  for (const std::string& drop_data : drops) {
    print_diagnostic(drop_data);
    std::vector<std::string> dropped = parse_paths(drop_data);
    files.insert(files.end(), dropped.begin(), dropped.end());
  }
  print_diagnostic("Converting single file to list");
  if (!files.empty()) process_files(files, host);
}

bool Intakes::run(const std::function<void(const Host&)>& intake) {
  if (running) return true;
  running = true;
  try {
    intake(host());
  } catch (const std::exception& e) {
    // Stopping the failure here lets running be cleared and a waiting close or drop have its turn.
    print_error(e.what());
  }
  running = false;
  if (closing) return destroy_window();
  // A scheduled run_drops that came during the intake returned without effect, so waiting drops
  // need a new one.
  return pending_drops.empty() || schedule_drops();
}

bool Intakes::run_drops() {
  if (running) return true;
  // Emptied before the run, or its end would find the same drops and schedule them again,
  // endlessly for a malformed list.
  const std::vector<std::string> drops = std::exchange(pending_drops, {});
  return run([&](const Host& host) { on_drops(drops, host); });
}

Intakes::DropAnswer Intakes::acknowledge_drop(const std::string& drop) {
  if (running) return DropAnswer::kRefused;
  // Scheduling comes before queueing, so a failure leaves the queue empty and the next drop tries
  // again.
  if (pending_drops.empty() && !schedule_drops()) return DropAnswer::kNotScheduled;
  pending_drops.push_back(drop);
  return DropAnswer::kTaken;
}

bool Intakes::close() {
  closing = true;
  return running || destroy_window();
}

}  // namespace updateToQuelmira2
