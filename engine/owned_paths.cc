#include "owned_paths.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "files.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAreaPrefix = "quelmira2-";
constexpr const char* kScratchPrefix = "scratch-";
constexpr const char* kTemporaryFilePrefix = ".q2tmp-";

// The record: this text, then the absolute path of each temporary file the
// run made, each followed by a NUL (which no path holds).
constexpr const char* kRecordName = "quelmira2-run-record";
constexpr std::string_view kRecordHead =
    "Update to Quelmira 2: the working folder of a run. It is removed with the temporary files "
    "listed below when the run ends, or by a later run once this one is gone.\n";

struct Area {
  std::string path;
  PathClaim claim;
  std::FILE* record = nullptr;  // kept open for appending
  size_t users = 0;             // owned paths that it holds or records
};

struct Owned {
  PathClaim claim;
  std::optional<std::string> area;  // the temporary folder whose area holds or records it
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Area> areas;  // by temporary folder
  std::unordered_map<std::string, Owned> owned;
};

// Never destroyed: the interrupt's thread may still use it while the process
// ends.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::string record_path(const std::string& area) { return join_path(area, kRecordName); }

[[noreturn]] void fail_remove(const std::string& path, std::error_code ec) {
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  throw Error("cannot remove " + path + ": " + ec.message());
}

void remove_entry(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(to_native(path), ec) || ec) fail_remove(path, ec);
}

// Removes what is in `dir` but the entry named `except`, never following
// links.
void remove_contents(const std::string& dir, std::string_view except = {}) {
  std::vector<FolderEntry> entries;
  const std::error_code ec = list_folder(dir, &entries);
  for (const FolderEntry& e : entries) {
    if (e.name == except) continue;
    const std::string path = join_path(dir, e.name);
    if (e.kind == FolderEntry::kFolder) remove_contents(path);
    remove_entry(path);
  }
  if (ec) fail_remove(dir, ec);
}

// Empties an area, its record last, so that whatever stays is still
// recorded. Throws Error.
void empty_area(const std::string& area) {
  remove_contents(area, kRecordName);
  remove_entry(record_path(area));
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(to_native(path), ignored));
}

bool is_real_directory(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(to_native(path), ignored));
}

std::error_code append_to_record(std::FILE* record, std::string_view bytes) {
  errno = 0;
  // Flushed at once, so that the record holds it however the process ends.
  if (std::fwrite(bytes.data(), 1, bytes.size(), record) == bytes.size() &&
      std::fflush(record) == 0)
    return {};
  return stdio_error();
}

std::error_code start_record(Area* area) {
  std::error_code ec;
  area->record = open_file(record_path(area->path), "wb", &ec);
  if (!area->record) return ec;
  ec = append_to_record(area->record, kRecordHead);
  if (ec) std::fclose(area->record);
  return ec;
}

// The run's area in `temp_folder`, made (with its record) when it has none
// there.
Area* area_in(Registry& r, const std::string& temp_folder, std::error_code* ec) {
  if (auto it = r.areas.find(temp_folder); it != r.areas.end()) return &it->second;
  Area area;
  *ec = create_unique_path(join_path(temp_folder, ""), kAreaPrefix, NewPath::kPrivateFolder,
                           &area.path, &area.claim);
  if (*ec) return nullptr;
  if ((*ec = start_record(&area))) {
    std::error_code ignored;
    fs::remove(to_native(record_path(area.path)), ignored);
    remove_claimed(area.path, &area.claim);
    return nullptr;
  }
  return &r.areas.emplace(temp_folder, area).first->second;
}

// One owned path fewer for the area in `temp_folder`: with none left, the
// area goes.
void release_area(Registry& r, const std::string& temp_folder) {
  auto it = r.areas.find(temp_folder);
  Area& area = it->second;
  if (--area.users > 0) return;
  std::fclose(area.record);
  std::error_code ignored;
  fs::remove(to_native(record_path(area.path)), ignored);
  remove_claimed(area.path, &area.claim);
  r.areas.erase(it);
}

// `path` from the root, so that a run in another current folder finds it (on
// Windows the native form is so already, and the library's absolute() would
// spoil its long form).
std::string full_path(const std::string& path, std::error_code* ec) {
  const std::string native = from_native(to_native(path));
  const bool rooted = !native.empty() && (is_path_separator(native[0]) || native.find(':') == 1);
  return rooted ? native : join_path(from_native(fs::current_path(*ec)), native);
}

bool record_file(Area* area, const std::string& path) {
  std::error_code ec;
  std::string entry = full_path(path, &ec);
  entry += '\0';
  return !ec && !append_to_record(area->record, entry);
}

// Whether `folder` holds a run's record (checked by its first bytes).
bool holds_record(const std::string& folder) {
  const std::string path = record_path(folder);
  std::error_code ec;
  // Anything else might block when opened (a pipe).
  if (!fs::is_regular_file(fs::status(to_native(path), ec))) return false;
  FilePtr file(open_file(path, "rb", &ec));
  std::string head(kRecordHead.size(), '\0');
  return file && std::fread(head.data(), 1, head.size(), file.get()) == head.size() &&
         head == kRecordHead;
}

// The temporary files that the record in `area` lists; nothing when the area
// holds no record.
std::optional<std::vector<std::string>> read_record(const std::string& area) {
  std::string bytes;
  try {
    bytes = read_file(record_path(area));
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!bytes.starts_with(kRecordHead)) return std::nullopt;
  std::vector<std::string> files;
  // A path cut short by the end of its process has no NUL yet.
  for (size_t at = kRecordHead.size(), end; (end = bytes.find('\0', at)) != std::string::npos;
       at = end + 1)
    files.push_back(bytes.substr(at, end - at));
  return files;
}

// Removes a temporary file that a dead run recorded; false when it stays.
bool remove_recorded_file(const std::string& path) {
  // Moved into place or removed already, or never named as ours.
  if (!exists(path) ||
      !is_unique_name(from_native(to_native(path).filename()), kTemporaryFilePrefix))
    return true;
  std::optional<PathClaim> claim = claim_abandoned_path(path);
  if (!claim) return true;  // a link, a folder or another user's: not what the run made
  return !remove_claimed(path, &*claim);
}

// Claims `area` unless it is one of this run's own. Under the lock: an
// interrupt's cleanup releases this run's claims and then removes its areas,
// record last, holding the lock until the process ends; a sweep that claimed
// one meanwhile would race it for the record and could leave the area behind
// with no record, which no later run removes.
std::optional<PathClaim> claim_dead_area(const std::string& area) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const fs::path name = to_native(area).filename();
  for (const auto& [temp, own] : r.areas)
    if (to_native(own.path).filename() == name) return std::nullopt;
  return claim_abandoned_path(area);
}

// Removes a dead run's area with the files that its record lists, once no
// live process claims it.
void remove_abandoned_area(const std::string& area) {
  // Checked before claiming, so that a new area is never claimed before its
  // maker records it.
  if (!holds_record(area)) return;
  std::optional<PathClaim> claim = claim_dead_area(area);
  if (!claim) return;
  const std::optional<std::vector<std::string>> files = read_record(area);
  bool removed = files.has_value();
  for (const std::string& file : files.value_or(std::vector<std::string>{}))
    removed = remove_recorded_file(file) && removed;
  try {
    if (removed) {
      empty_area(area);
      remove_claimed(area, &*claim);
      return;
    }
  } catch (const Error&) {
  }
  release_claim(&*claim);
}

}  // namespace

std::error_code create_scratch_folder(const std::string& temp_folder, std::string* created_path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::error_code ec;
  Area* area = area_in(r, temp_folder, &ec);
  if (!area) return ec;
  ++area->users;
  PathClaim claim;
  ec = create_unique_path(join_path(area->path, ""), kScratchPrefix, NewPath::kPrivateFolder,
                          created_path, &claim);
  if (ec)
    release_area(r, temp_folder);
  else
    r.owned.emplace(*created_path, Owned{claim, temp_folder});
  return ec;
}

std::error_code create_temporary_file(const std::string& folder, NewPath kind,
                                      std::string* created_path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const std::string temp = temp_folder();
  std::error_code area_error;
  Area* area = area_in(r, temp, &area_error);
  if (area) ++area->users;
  PathClaim claim;
  const std::error_code ec =
      create_unique_path(folder, kTemporaryFilePrefix, kind, created_path, &claim);
  const bool recorded = !ec && area && record_file(area, *created_path);
  if (area && !recorded) release_area(r, temp);
  if (!ec)
    r.owned.emplace(*created_path, Owned{claim, recorded ? std::optional(temp) : std::nullopt});
  return ec;
}

void remove_owned_path(const std::string& path) {
  // The contents go while the path is still owned, so that an interrupt
  // meanwhile removes the rest.
  std::exception_ptr failure;
  try {
    if (is_real_directory(path)) remove_contents(path);
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ec;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Owned owned;
    if (auto it = r.owned.find(path); it != r.owned.end()) {
      owned = it->second;
      r.owned.erase(it);
    }
    if (failure)
      release_claim(&owned.claim);
    else
      ec = remove_claimed(path, &owned.claim);
    if (owned.area) release_area(r, *owned.area);
  }
  if (failure) std::rethrow_exception(failure);
  if (ec) fail_remove(path, ec);
}

std::error_code move_owned_file(const std::string& from, const std::string& to) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.owned.find(from);
  if (it == r.owned.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec = move_claimed_without_replacing(from, to, &it->second.claim);
  if (ec) return ec;
  const std::optional<std::string> area = it->second.area;
  r.owned.erase(it);
  if (area) release_area(r, *area);
  return ec;
}

void remove_abandoned_areas(const std::string& temp_folder) {
  std::vector<FolderEntry> entries;
  list_folder(temp_folder, &entries);  // a failure leaves fewer to remove
  for (const FolderEntry& e : entries)
    if (e.kind == FolderEntry::kFolder && is_unique_name(e.name, kAreaPrefix))
      remove_abandoned_area(join_path(temp_folder, e.name));
}

bool is_run_area(const std::string& folder) {
  // This run makes its areas under the lock: one that can be seen is
  // recorded already.
  std::lock_guard lock(registry().mutex);
  return holds_record(folder);
}

void remove_owned_paths_for_exit() {
  Registry& r = registry();
  r.mutex.lock();  // and never unlocked
  for (auto& [path, owned] : r.owned) release_claim(&owned.claim);
  for (auto& [temp, area] : r.areas) {
    release_claim(&area.claim);
    std::fclose(area.record);
  }
  // A second round for what workers still wrote into folders as they went.
  for (int round = 0; round < 2; ++round) {
    for (const auto& entry : r.owned) {
      std::error_code ignored;
      fs::remove_all(to_native(entry.first), ignored);
    }
    for (const auto& [temp, area] : r.areas) {
      try {
        remove_contents(area.path, kRecordName);
      } catch (const Error&) {
      }
    }
  }
  for (const auto& [temp, area] : r.areas) {
    try {
      empty_area(area.path);
      remove_entry(area.path);
    } catch (const Error&) {
    }
  }
}

}  // namespace updateToQuelmira2
