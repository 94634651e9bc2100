#include "nothing_done.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "files.h"
#include "formats.h"

namespace updateToQuelmira2 {

namespace {

// "1 project already had" or "3 projects already had"
std::string counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void count_unconverted(const std::string& path, std::string_view copy_suffix,
                       NothingDone* nothing_done) {
  // A copy from an earlier run, walked with its project, is no project of
  // the user's.
  if (path.ends_with(copy_suffix)) return;
  const std::filesystem::path copy = to_native(converted_copy_path(path, copy_suffix));
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(copy, ec))) {
    ++nothing_done->without_quelmira1;
    return;
  }
  ++nothing_done->copy_existed;
  const auto copy_time = std::filesystem::last_write_time(copy, ec);
  if (ec) return;
  const auto project_time = std::filesystem::last_write_time(to_native(path), ec);
  if (!ec && copy_time < project_time) ++nothing_done->copy_older;
}

void count_unread(const std::string& path, NothingDone* nothing_done) {
  for (const Format* format : {&kLiveSet, &kBitwigProject, &kStudioOneSong}) {
    const size_t length = format->ending.size();
    if (path.size() < length) continue;
    const std::string_view ending = std::string_view(path).substr(path.size() - length);
    const bool same = std::equal(
        ending.begin(), ending.end(), format->ending.begin(),
        [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    if (!same) continue;
    if (nothing_done->case_mismatched++ == 0) nothing_done->mismatched_ending = ending;
    return;
  }
}

std::string nothing_done_text(const NothingDone& nothing_done) {
  std::string text;
  auto add = [&](size_t count, const std::string& part) {
    if (count > 0) text += (text.empty() ? "" : "; ") + part;
  };
  const NothingDone& n = nothing_done;
  add(n.copy_existed, counted(n.copy_existed, "project already had", "projects already had") +
                          " a converted copy, which is never written over");
  add(n.copy_older,
      n.copy_older == 1
          ? "1 converted copy is older than its project: delete it and run again to convert "
            "the newer project"
          : std::to_string(n.copy_older) +
                " converted copies are older than their projects: delete a copy and run again "
                "to convert the newer project");
  add(n.without_quelmira1,
      counted(n.without_quelmira1, "project does", "projects do") + " not use Quelmira 1");
  add(n.missing_paths, counted(n.missing_paths, "path does", "paths do") + " not exist");
  add(n.case_mismatched,
      n.case_mismatched == 1
          ? "1 file ends in " + n.mismatched_ending +
                " and was not read; project endings are lower case"
          : std::to_string(n.case_mismatched) + " files end in " + n.mismatched_ending +
                " or another spelling and were not read; project endings are lower case");
  add(n.no_projects,
      "no Live sets (.als), Bitwig projects (.bwproject) or Studio One songs (.song) were found "
      "in the given paths");
  return text;
}

}  // namespace updateToQuelmira2
