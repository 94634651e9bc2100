#include "owned_paths.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.h"
#include "files.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrivateFolderPrefix = "quelmira2-";
// Names tried after the plain one ("-1", "-2", ...), where something that is
// not private to the user stands at it.
constexpr int kPrivateFolderAlternates = 4;
constexpr const char* kAreaPrefix = "run-";
constexpr const char* kScratchPrefix = "scratch-";
constexpr const char* kTemporaryFilePrefix = ".q2tmp-";

// The record: for each temporary file that the run makes outside its area,
// kMade and the file's absolute path before the file is made, and kGone and
// the path once it is gone (or when its name was taken by another), each
// followed by a NUL (which no path holds).
constexpr const char* kRecordName = "record";
constexpr char kMade = '+', kGone = '-';

// A claim that ends with its holder.
class Claim {
 public:
  Claim() = default;
  explicit Claim(PathClaim held) : held_(held) {}
  Claim(Claim&& other) noexcept : held_(std::exchange(other.held_, PathClaim{})) {}
  Claim& operator=(Claim&& other) noexcept {
    std::swap(held_, other.held_);
    return *this;
  }
  ~Claim() { release_claim(&held_); }
  PathClaim* get() { return &held_; }

 private:
  PathClaim held_;
};

// An owned path whose removal failed; retried as the area's last user goes.
struct Leftover {
  std::string path;
  std::string listed_as;  // its entry in the record; empty for none
  bool folder;
};

// This run's area in one temporary folder.
struct Area {
  std::string private_folder;  // the user's, which holds it
  std::string path;
  Claim claim;
  FilePtr record;    // kept open for appending; null once it failed
  size_t users = 0;  // owned paths that it holds or records
  std::vector<Leftover> leftovers;
};

struct Owned {
  Claim claim;
  std::string temp;       // the temporary folder whose area holds or records it; empty for none
  std::string listed_as;  // its entry in the area's record; empty for none
  // A scratch folder, removed with what it holds. A temporary file is never
  // taken for a folder, whatever stands at its name: beside the projects,
  // others may have put anything there.
  bool folder = false;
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

// A path that could not be removed, and why.
struct RemovalFailure : Error {
  RemovalFailure(const std::string& path, std::error_code ec)
      : Error("cannot remove " + path + ": " + ec.message()), path(path), cause(ec) {}
  std::string path;
  std::error_code cause;
};

[[noreturn]] void fail_remove(const std::string& path, std::error_code ec) {
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  throw RemovalFailure(path, ec);
}

// A scratch folder, and what stands in it, are named by their place in the
// temporary folder: the folder's own path is new in every run and means
// nothing to the user.
Error removal_error(const std::string& dir, const RemovalFailure& failure) {
  const std::string shown = failure.path == dir || !failure.path.starts_with(dir)
                                ? "a scratch folder"
                                : name_below(dir, failure.path);
  return Error("cannot remove " + shown + " in the temporary folder: " + failure.cause.message());
}

void remove_entry(const std::string& path) {
  if (std::error_code ec = remove_path(path)) fail_remove(path, ec);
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

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(to_native(path), ignored));
}

bool is_real_directory(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(to_native(path), ignored));
}

// Removes a file, or a folder with everything in it. Throws Error.
void remove_tree(const std::string& path) {
  if (is_real_directory(path)) remove_contents(path);
  remove_entry(path);
}

// Empties an area, its record last, so that whatever stays is still
// recorded. Throws Error.
void empty_area(const std::string& area) {
  remove_contents(area, kRecordName);
  if (exists(record_path(area))) remove_entry(record_path(area));
}

std::string private_folder_name(int alternate) {
  static const std::string name = kPrivateFolderPrefix + current_user_tag();
  return alternate == 0 ? name : name + "-" + std::to_string(alternate);
}

std::string private_folder_path(const std::string& temp, int alternate) {
  return join_path(temp, private_folder_name(alternate));
}

// The user's private folder in `temp`, made when missing: the first of its
// names at which nothing else stands.
std::error_code private_folder(const std::string& temp, std::string* path) {
  std::error_code ec;
  for (int alternate = 0; alternate <= kPrivateFolderAlternates; ++alternate) {
    *path = private_folder_path(temp, alternate);
    ec = use_private_folder(*path, true);
    if (ec != std::errc::file_exists) break;
  }
  return ec;
}

// Appends an entry to an area's record, written out of the process before it
// returns, so that the record holds it however the process ends. A record
// that fails is written no more: it may end in a piece of an entry.
std::error_code record_entry(Area& area, char kind, const std::string& path) {
  if (!area.record) return std::make_error_code(std::errc::io_error);
  const std::string entry = kind + path + '\0';
  errno = 0;
  if (std::fwrite(entry.data(), 1, entry.size(), area.record.get()) == entry.size() &&
      std::fflush(area.record.get()) == 0)
    return {};
  area.record.reset();
  return stdio_error();
}

// Makes an area with its record in the user's private folder in `temp`. An
// area is known by where it is: one whose run dies before it has a record is
// a dead run's area all the same.
std::error_code start_area(const std::string& temp, Area* area) {
  std::error_code ec = private_folder(temp, &area->private_folder);
  PathClaim claim;
  if (ec || (ec = create_unique_path(join_path(area->private_folder, ""), kAreaPrefix,
                                     NewPath::kPrivateFolder, &area->path, &claim)))
    return ec;
  area->claim = Claim(claim);
  area->record.reset(open_file(record_path(area->path), "wb", &ec));
  if (!area->record) remove_claimed(area->path, area->claim.get());
  return ec;
}

// The run's area in `temp`, made when it has none there.
Area* area_in(Registry& r, const std::string& temp, std::error_code* ec) {
  if (auto it = r.areas.find(temp); it != r.areas.end()) return &it->second;
  Area area;
  if ((*ec = start_area(temp, &area))) return nullptr;
  return &r.areas.emplace(temp, std::move(area)).first->second;
}

// Tries again to remove what could not be removed before; true when nothing
// stays.
bool retry_leftovers(Area& area) {
  std::erase_if(area.leftovers, [&](const Leftover& left) {
    try {
      left.folder ? remove_tree(left.path) : remove_entry(left.path);
    } catch (const Error&) {
      if (exists(left.path)) return false;
    }
    if (!left.listed_as.empty()) record_entry(area, kGone, left.listed_as);
    return true;
  });
  return area.leftovers.empty();
}

// One owned path fewer for the area in `temp`: when none is left and nothing
// stays that could not be removed, the area goes, its record last.
void release_area(Registry& r, const std::string& temp) {
  auto it = r.areas.find(temp);
  Area& area = it->second;
  if (--area.users > 0 || !retry_leftovers(area)) return;
  try {
    empty_area(area.path);
  } catch (const Error&) {
    return;
  }
  area.record.reset();
  remove_claimed(area.path, area.claim.get());
  r.areas.erase(it);
}

// Forgets an owned path: gone, or, when it `stays`, kept in its area (and
// record) for a later try or a later run.
void forget(Registry& r, const std::string& path, const Owned& owned, bool stays) {
  if (owned.temp.empty()) return;
  Area& area = r.areas.at(owned.temp);
  if (stays)
    area.leftovers.push_back({path, owned.listed_as, owned.folder});
  else if (!owned.listed_as.empty())
    record_entry(area, kGone, owned.listed_as);
  release_area(r, owned.temp);
}

// `path` from the root, so that a run in another current folder finds it (on
// Windows the native form is so already, and the library's absolute() would
// spoil its long form).
std::string full_path(const std::string& path, std::error_code* ec) {
  const std::string native = from_native(to_native(path));
  const bool rooted = !native.empty() && (is_path_separator(native[0]) || native.find(':') == 1);
  return rooted ? native : join_path(from_native(fs::current_path(*ec)), native);
}

std::string scratch_error(const std::string& temp, std::error_code ec) {
  if (ec != std::errc::file_exists)
    return "cannot create a scratch folder in " + temp + ": " + ec.message();
  return "cannot create a scratch folder in " + temp + ": " + private_folder_path(temp, 0) +
         " and the other names tried beside it are taken by something that is not a private "
         "folder of yours (another user's, or open to others), or others may rename what the "
         "temporary folder holds; remove them or choose another temporary folder";
}

// The temporary files that a dead run's record in `area` lists as made and
// not gone; nothing when the record cannot be read.
std::optional<std::set<std::string>> recorded_files(const std::string& area) {
  std::set<std::string> files;
  if (!exists(record_path(area))) return files;  // its run died before making it
  std::string bytes;
  try {
    bytes = read_file(record_path(area));
  } catch (const Error&) {
    return std::nullopt;
  }
  // An entry cut short by the end of its process has no NUL yet.
  for (size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string path = bytes.substr(at + 1, end - at - 1);
    bytes[at] == kMade ? (void)files.insert(path) : (void)files.erase(path);
  }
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
  Claim held(*claim);
  return !remove_claimed(path, held.get());
}

// Claims `area` unless it is one of this run's own. Under the lock: an
// interrupt's cleanup releases this run's claims and then removes its areas,
// record last, holding the lock until the process ends.
std::optional<Claim> claim_dead_area(const std::string& area) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const fs::path name = to_native(area).filename();
  for (const auto& [temp, own] : r.areas)
    if (to_native(own.path).filename() == name) return std::nullopt;
  std::optional<PathClaim> claim = claim_abandoned_path(area);
  if (!claim) return std::nullopt;
  return Claim(*claim);
}

// Removes a dead run's area with the files that its record lists, once no
// live process claims it.
void remove_abandoned_area(const std::string& area) {
  std::optional<Claim> claim = claim_dead_area(area);
  if (!claim) return;
  const std::optional<std::set<std::string>> files = recorded_files(area);
  if (!files) return;
  bool removed = true;
  for (const std::string& file : *files) removed = remove_recorded_file(file) && removed;
  try {
    if (!removed) return;
    empty_area(area);
    remove_claimed(area, claim->get());
  } catch (const Error&) {
  }
}

// Whether every temporary file that the area in `temp` records is gone.
bool recorded_files_gone(const Registry& r, const std::string& temp) {
  for (const auto& [path, owned] : r.owned)
    if (owned.temp == temp && !owned.listed_as.empty() && exists(path)) return false;
  for (const Leftover& left : r.areas.at(temp).leftovers)
    if (!left.listed_as.empty() && exists(left.path)) return false;
  return true;
}

// Whether `path` is one of the run's scratch folders (or no owned path at all,
// which may be anything).
bool owned_folder(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.owned.find(path);
  return it == r.owned.end() || it->second.folder;
}

[[noreturn]] void fail_closed_gate() { throw Error("stopped: the run is being interrupted"); }

}  // namespace

WriteGate::Pass::Pass(WriteGate& gate, WhenClosed when_closed) : gate_(gate) {
  std::unique_lock lock(gate.mutex_);
  if (gate.closed_ && when_closed == WhenClosed::kWaitForEver)
    gate.passes_ended_.wait(lock, [] { return false; });
  if (gate.closed_) fail_closed_gate();
  ++gate.passes_;
}

WriteGate::Pass::~Pass() {
  std::lock_guard lock(gate_.mutex_);
  if (--gate_.passes_ == 0) gate_.passes_ended_.notify_all();
}

void WriteGate::check() const {
  if (closed_) fail_closed_gate();
}

void WriteGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  passes_ended_.wait(lock, [&] { return passes_ == 0; });
}

// Never destroyed, as the registry.
WriteGate& scratch_gate() {
  static WriteGate* gate = new WriteGate;
  return *gate;
}

std::string make_scratch_dir() {
  const std::string temp = temp_folder();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::error_code ec;
  Area* area = area_in(r, temp, &ec);
  if (!area) throw Error(scratch_error(temp, ec));
  ++area->users;
  std::string path;
  PathClaim claim;
  ec = create_unique_path(join_path(area->path, ""), kScratchPrefix, NewPath::kPrivateFolder, &path,
                          &claim);
  if (ec) {
    release_area(r, temp);
    throw Error(scratch_error(temp, ec));
  }
  r.owned.emplace(path, Owned{Claim(claim), temp, "", true});
  return path;
}

std::error_code create_temporary_file(const std::string& folder, NewPath kind,
                                      std::string* created_path, std::FILE** file) {
  const std::string temp = known_temp_folder().value_or("");
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::error_code area_error;
  Area* area = temp.empty() ? nullptr : area_in(r, temp, &area_error);
  if (area) ++area->users;
  // Each name is recorded before it is tried: a kill at any moment leaves no
  // file of the run's that its record does not list.
  std::vector<std::string> listed;
  auto announce = [&](const std::string& path) {
    std::error_code ec;
    const std::string full = full_path(path, &ec);
    if (area && !ec && !record_entry(*area, kMade, full)) listed.push_back(full);
    return std::error_code();
  };
  PathClaim claim;
  std::error_code ec =
      create_unique_path(folder, kTemporaryFilePrefix, kind, created_path, &claim, announce);
  if (!ec && !(*file = open_claimed_file(claim, &ec))) remove_claimed(*created_path, &claim);
  // Only the last name tried can be the file made; the others were taken.
  const bool recorded = !ec && area && area->record && !listed.empty();
  for (size_t i = 0; i + (recorded ? 1 : 0) < listed.size(); ++i)
    record_entry(*area, kGone, listed[i]);
  if (!ec)
    r.owned.emplace(*created_path,
                    Owned{Claim(claim), recorded ? temp : "", recorded ? listed.back() : ""});
  if (area && !recorded) release_area(r, temp);
  return ec;
}

void remove_owned_path(const std::string& path) {
  // An interrupt's cleanup, which removes it too, waits until this ends.
  const WriteGate::Pass pass(scratch_gate(), WriteGate::Pass::WhenClosed::kWaitForEver);
  // Its contents go outside the registry's lock, while it is still owned.
  std::exception_ptr failure;
  try {
    if (owned_folder(path) && is_real_directory(path)) remove_contents(path);
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ec;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto node = r.owned.extract(path);
    Owned owned = node ? std::move(node.mapped()) : Owned{};
    if (!failure) ec = remove_claimed(path, owned.claim.get());
    forget(r, path, owned, (failure || ec) && exists(path));
  }
  if (failure) std::rethrow_exception(failure);
  if (ec) fail_remove(path, ec);
}

void remove_scratch_tree(const std::string& dir) {
  try {
    remove_owned_path(dir);
  } catch (const RemovalFailure& e) {
    throw removal_error(dir, e);
  }
}

std::error_code move_owned_file(const std::string& from, const std::string& to) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.owned.find(from);
  if (it == r.owned.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec = move_claimed_without_replacing(from, to, it->second.claim.get());
  if (ec) return ec;
  const Owned owned = std::move(it->second);
  r.owned.erase(it);
  forget(r, from, owned, false);
  return ec;
}

std::optional<std::string> known_temp_folder() {
  try {
    return temp_folder();
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<FileIdentity> temp_folder_identity() {
  const std::optional<std::string> temp = known_temp_folder();
  return temp ? file_identity(*temp) : std::nullopt;
}

void remove_abandoned_scratch_dirs() {
  const std::optional<std::string> temp = known_temp_folder();
  if (!temp) return;
  for (int alternate = 0; alternate <= kPrivateFolderAlternates; ++alternate) {
    const std::string folder = private_folder_path(*temp, alternate);
    if (use_private_folder(folder, false)) continue;
    std::vector<FolderEntry> entries;
    list_folder(folder, &entries);  // a failure leaves fewer to remove
    for (const FolderEntry& e : entries)
      if (is_unique_name(e.name, kAreaPrefix)) remove_abandoned_area(join_path(folder, e.name));
  }
}

bool is_run_area(const std::string& folder) {
  const std::string name = from_native(to_native(folder).filename());
  for (int alternate = 0; alternate <= kPrivateFolderAlternates; ++alternate)
    if (private_folder_name(alternate) == name) return !use_private_folder(folder, false);
  return false;
}

void remove_owned_paths_for_exit() {
  // Before the registry's lock: a worker holding a pass may be waiting for it.
  scratch_gate().close();
  Registry& r = registry();
  r.mutex.lock();  // and never unlocked
  // Folders released: on Windows a claim keeps a folder from going. A
  // temporary file goes only while its name is still its own, and is
  // forgotten once its removal is asked for: on Windows a worker may still
  // hold it open, and it goes as the process ends.
  std::vector<std::string> folders, files;
  for (auto it = r.owned.begin(); it != r.owned.end();) {
    auto& [path, own] = *it;
    if (!own.folder && !remove_claimed(path, own.claim.get())) {
      it = r.owned.erase(it);
      continue;
    }
    if (own.folder) {
      own.claim = Claim();
      folders.push_back(path);
    }
    ++it;
  }
  for (const auto& [temp, area] : r.areas)
    for (const Leftover& left : area.leftovers)
      (left.folder ? folders : files).push_back(left.path);
  std::error_code ignored;
  for (const std::string& path : folders) fs::remove_all(to_native(path), ignored);
  for (const std::string& path : files) remove_path(path);
  for (auto& [temp, area] : r.areas) {
    // What could not be removed stays recorded, for a later run.
    if (!recorded_files_gone(r, temp)) continue;
    area.record.reset();  // on Windows an open file stays until it is closed
    try {
      empty_area(area.path);
      remove_claimed(area.path, area.claim.get());
    } catch (const Error&) {
    }
  }
}

}  // namespace updateToQuelmira2
