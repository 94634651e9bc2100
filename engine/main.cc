// updateToQuelmira2 <path> [<path> ...]: converts and prints the report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "update_to_quelmira2.h"

namespace {

using namespace updateToQuelmira2;

constexpr size_t kLineWidth = 79;  // characters, so that the line never wraps

// A line on standard error, rewritten in place while a run goes on.
struct ProgressLine {
  size_t width = 0;  // characters shown now
  std::chrono::steady_clock::time_point shown_at;
};

bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Characters, not bytes, of UTF-8 text.
size_t characters(const std::string& text) { return std::ranges::count_if(text, starts_character); }

// The end of `text` in at most `width` characters, "..." in front when cut.
std::string tail_within(const std::string& text, size_t width) {
  if (characters(text) <= width) return text;
  size_t start = text.size();
  for (size_t keep = width - 3; start > 0 && keep > 0;)
    if (starts_character(text[--start])) --keep;
  return "..." + text.substr(start);
}

void show(ProgressLine& line, const std::string& text) {
  const size_t width = characters(text);
  std::string out = "\r" + text;
  if (line.width > width) out += std::string(line.width - width, ' ');
  write_standard_error(out);
  line.width = width;
}

void clear(ProgressLine& line) {
  if (line.width == 0) return;
  show(line, "");
  write_standard_error("\r");
}

ProgressCallback progress_line(ProgressLine& line) {
  return [&line](const Progress& progress) {
    const auto now = std::chrono::steady_clock::now();
    if (line.width > 0 && now - line.shown_at < std::chrono::milliseconds(100)) return true;
    line.shown_at = now;
    std::string text =
        std::to_string(progress.done) + " of " + std::to_string(progress.found) + " projects done";
    if (!progress.current.empty())
      text += ", " + tail_within(progress.current, kLineWidth - text.size() - 2);
    show(line, text);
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

int main(int argc, char** argv) {
  using namespace updateToQuelmira2;
  install_interrupt_cleanup();
  if (argc < 2) {
    write_standard_output("Usage: updateToQuelmira2 <path> [<path> ...]\n");
    return 0;
  }
  const std::vector<std::string> paths = command_line_arguments(argc, argv);
  for (const std::string& path : paths) report_if_missing(path);
  ProgressLine line;
  const std::string report =
      update_recursively(paths, is_terminal(stderr) ? progress_line(line) : ProgressCallback{})
          .report;
  clear(line);
  write_standard_output(report + "\n");
  return 0;
}
