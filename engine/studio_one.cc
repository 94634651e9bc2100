#include "update_to_quelmira2.h"

#include <functional>
#include <string>

#include "archive_copy.h"
#include "class_ids.h"
#include "error.h"
#include "files.h"
#include "formats.h"
#include "memory_needed.h"
#include "presets.h"
#include "read_back.h"
#include "temp_copy.h"
#include "text_scan.h"
#include "zip_entry_reader.h"

namespace updateToQuelmira2 {

namespace {

constexpr std::string_view kDevices = "Devices";
constexpr std::string_view kDeviceDocument = "audiosynthfolder.xml";
constexpr std::string_view kPresets = "Presets";

bool same_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The spelling of `name` among `names`: itself when one is spelled so,
// else the first spelled so in another letter case (songs written on
// Windows may spell their names in any).
std::string spelling_in(const std::vector<std::string>& names, std::string_view name) {
  std::string match(name);
  for (const std::string& other : names) {
    if (other == name) return other;
    if (match == name && same_ignoring_case(other, name)) match = other;
  }
  return match;
}

// The first component of each file's name that has more, in the copy's order.
std::vector<std::string> top_folders(const CopyPlan& plan) {
  std::vector<std::string> folders;
  for (const CopyPlan::File& f : plan.files)
    if (size_t slash = f.name.find('/'); slash != std::string::npos)
      folders.push_back(f.name.substr(0, slash));
  return folders;
}

// The device document's name in the copy, spelled as the song spells it.
std::string device_document_name(const CopyPlan& plan) {
  const std::string folder = spelling_in(top_folders(plan), kDevices) + "/";
  std::vector<std::string> names;
  for (const CopyPlan::File& f : plan.files)
    if (f.name.starts_with(folder)) names.push_back(f.name.substr(folder.size()));
  return folder + spelling_in(names, kDeviceDocument);
}

const CopyPlan::File* device_document(const CopyPlan& plan) {
  const std::string name = device_document_name(plan);
  for (const CopyPlan::File& f : plan.files)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace

// The song is read from its file in pieces, its device document whole: of
// the entries that may be it, the largest.
uint64_t studio_one_memory_needed(const std::string& path) {
  return kBufferMemory + repacking_memory(path, [](std::string_view name) {
           const size_t slash = name.find_last_of("/\\");
           return same_ignoring_case(name.substr(slash == name.npos ? 0 : slash + 1),
                                     kDeviceDocument);
         });
}

// The song's files packed anew.
uint64_t studio_one_copy_size(const std::string& path) {
  return kFileRecordSpace + packed_size(path);
}

size_t convert_studio_one_song(const std::string& file_path, const ProjectContext& context) {
  const std::string new_file_path = converted_copy_path(file_path, kStudioOneSong.copy_suffix);
  if (path_exists(new_file_path)) return 0;

  uint64_t size = 0;
  const FilePtr song = open_regular_file(file_path, "cannot read file", &size);
  const ArchiveSource source{{}, song.get(), size};
  const std::function<void()> between_entries = [&] {
    context.reach(TestPoint::kBetweenEntries, new_file_path);
  };
  const CopyPlan plan = plan_copy(source, {}, context.memory_cap, between_entries);
  const uint64_t decoding_cap = context.memory_left(kBufferMemory);
  // A song that is not converted is still read whole, so that damage in it
  // is reported.
  const CopyPlan::File* document = device_document(plan);
  if (!document) {
    check_files_data(source, plan, decoding_cap, between_entries);
    throw Error("no " + std::string(kDevices) + "/" + std::string(kDeviceDocument) +
                " in the song");
  }
  std::string content = read_entry(source, plan.entries[document->entry], decoding_cap);
  const std::string from = dashed_form(kSourceClassId), to = dashed_form(kTargetClassId);
  const std::vector<uint64_t> replaced = replace_all(content, from, to);
  if (replaced.empty()) {
    check_files_data(source, plan, decoding_cap, between_entries);
    return 0;
  }

  const std::string presets = spelling_in(top_folders(plan), kPresets) + "/";
  const CopyChanges changes{document->name, content, [&](const std::string& name) {
                              return name.starts_with(presets) && is_preset_name(name);
                            }};
  const uint64_t memory_cap = context.memory_left(kBufferMemory + content.size());
  TempCopy copy(new_file_path, file_path, context);
  std::vector<CopiedFile> expected = copy_project_archive(source, plan, copy.file(), new_file_path,
                                                          changes, {}, memory_cap, context);
  for (CopiedFile& file : expected)
    if (file.name == document->name) account_replacements(file, replaced, from, to);
  check_archive_copy(copy.read_back(), "", expected, context.pools->threads, between_entries);
  return copy.commit() ? replaced.size() : 0;
}

}  // namespace updateToQuelmira2
