// The project formats: what each one's files and copies are called, its
// converter and what converting one of its projects takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "project_context.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

struct Format {
  std::string_view ending;       // of the project's path
  std::string_view copy_suffix;  // what the copy's name ends in
  size_t (*convert)(const std::string& path, const ProjectContext& context);
  uint64_t (*memory_needed)(const std::string& path);  // at the conversion's peak
  // The most that its copy takes on the file system it is written on.
  uint64_t (*copy_size)(const std::string& path);
};

extern const Format& kLiveSet;
extern const Format& kBitwigProject;
extern const Format& kStudioOneSong;

// The converters, each as its update_*_file() but within `context`.
size_t convert_live_set(const std::string& path, const ProjectContext& context);
size_t convert_bitwig_project(const std::string& path, const ProjectContext& context);
size_t convert_studio_one_song(const std::string& path, const ProjectContext& context);

// The format whose ending the whole path ends in, case-sensitively; nullptr
// for none.
const Format* format_for(std::string_view path);

}  // namespace updateToQuelmira2
