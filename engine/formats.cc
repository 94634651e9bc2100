#include "formats.h"

#include "memory_needed.h"

namespace updateToQuelmira2 {

namespace {

// Tested in this order, case-sensitively, against the whole path.
const Format kFormats[] = {
    {".als", "_Quelmira2.als", update_ableton_file, ableton_memory_needed, ableton_copy_size},
    {".bwproject", "_Quelmira2.bwproject", update_bitwig_file, bitwig_memory_needed,
     bitwig_copy_size},
    {".song", "_Quelmira2.song", update_studio_one_file, studio_one_memory_needed,
     studio_one_copy_size},
};

}  // namespace

const Format& kLiveSet = kFormats[0];
const Format& kBitwigProject = kFormats[1];
const Format& kStudioOneSong = kFormats[2];

const Format* format_for(std::string_view path) {
  for (const Format& format : kFormats)
    if (path.ends_with(format.ending)) return &format;
  return nullptr;
}

}  // namespace updateToQuelmira2
