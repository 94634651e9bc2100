#include "formats.h"

#include "memory_needed.h"
#include "owned_paths.h"

namespace updateToQuelmira2 {

namespace {

// A project converted by itself, as no run: memory unlimited, never
// stopped, its temporary file recorded and its threads and compressors its
// own as a run's would be.
size_t convert_alone(size_t (*convert)(const std::string&, const ProjectContext&),
                     const std::string& path) {
  RunRecord record;
  RunPools pools;
  return convert(path, ProjectContext{.record = &record, .pools = &pools});
}

// Tested in this order, case-sensitively, against the whole path.
const Format kFormats[] = {
    {".als", "_Quelmira2.als", convert_live_set, ableton_memory_needed, ableton_copy_size},
    {".bwproject", "_Quelmira2.bwproject", convert_bitwig_project, bitwig_memory_needed,
     bitwig_copy_size},
    {".song", "_Quelmira2.song", convert_studio_one_song, studio_one_memory_needed,
     studio_one_copy_size},
};

}  // namespace

const Format& kLiveSet = kFormats[0];
const Format& kBitwigProject = kFormats[1];
const Format& kStudioOneSong = kFormats[2];

size_t update_ableton_file(const std::string& file_path) {
  return convert_alone(convert_live_set, file_path);
}

size_t update_bitwig_file(const std::string& file_path) {
  return convert_alone(convert_bitwig_project, file_path);
}

size_t update_studio_one_file(const std::string& file_path) {
  return convert_alone(convert_studio_one_song, file_path);
}

const Format* format_for(std::string_view path) {
  for (const Format& format : kFormats)
    if (path.ends_with(format.ending)) return &format;
  return nullptr;
}

}  // namespace updateToQuelmira2
