#include <chrono>
#include <cstdint>
#include <string>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

namespace {

// "1,234,567".
std::string with_thousands(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

// "310 of 1,200 MB": whole megabytes, or tenths below 10 MB. The total is
// rounded up and what is done down, so that they meet only at the end.
std::string megabytes_text(uint64_t done, uint64_t total) {
  const uint64_t unit = total < 10'000'000 ? 100'000 : 1'000'000;
  const uint64_t whole = (total + unit - 1) / unit;
  const uint64_t part = done == total ? whole : done / unit;
  const auto shown = [&](uint64_t units) {
    return unit == 1'000'000 ? with_thousands(units)
                             : std::to_string(units / 10) + "." + std::to_string(units % 10);
  };
  return shown(part) + " of " + shown(whole) + " MB";
}

// "about 2 min left", "about 1 h 5 min left", "less than a minute left".
std::string time_left_text(std::chrono::seconds left) {
  if (left < std::chrono::minutes(1)) return "less than a minute left";
  const int64_t minutes = (left.count() + 30) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  const std::string hours = "about " + std::to_string(minutes / 60) + " h";
  return minutes % 60 == 0 ? hours + " left"
                           : hours + " " + std::to_string(minutes % 60) + " min left";
}

}  // namespace

std::string progress_counts_text(const Progress& progress) {
  if (!progress.walked)
    return "looking for projects: " + with_thousands(progress.files_seen) +
           (progress.files_seen == 1 ? " file" : " files");
  std::string text = with_thousands(progress.done) + " of " + with_thousands(progress.found) +
                     (progress.found == 1 ? " project, " : " projects, ") +
                     megabytes_text(progress.bytes_done, progress.bytes);
  if (progress.time_left) text += ", " + time_left_text(*progress.time_left);
  return text;
}

}  // namespace updateToQuelmira2
