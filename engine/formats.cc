#include "formats.h"

#include "memory_needed.h"

namespace updateToQuelmira2 {

namespace {

uint64_t nothing_written(const std::string&) { return 0; }

}  // namespace

const Format kLiveSet = {
    ".als", "_Quelmira2.als", update_ableton_file, ableton_memory_needed, nothing_written, false};
const Format kBitwigProject = {".bwproject",         "_Quelmira2.bwproject",   update_bitwig_file,
                               bitwig_memory_needed, bitwig_temp_space_needed, true};
const Format kStudioOneSong = {".song",
                               "_Quelmira2.song",
                               update_studio_one_file,
                               studio_one_memory_needed,
                               studio_one_temp_space_needed,
                               true};

const Format* format_for(std::string_view path) {
  // Tested in this order.
  for (const Format* format : {&kLiveSet, &kBitwigProject, &kStudioOneSong})
    if (path.ends_with(format->ending)) return format;
  return nullptr;
}

}  // namespace updateToQuelmira2
