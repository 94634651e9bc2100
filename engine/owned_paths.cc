#include "owned_paths.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "error.h"
#include "files.h"
#include "host_system.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordPrefix = "run-";
constexpr const char* kTemporaryFilePrefix = ".q2tmp-";

// A record's entries: kMade and a temporary file's full path before the file
// is made, kGone and the path once it is gone or named (or when its name was
// taken by another), each followed by a NUL (which no path holds).
constexpr char kMade = '+', kGone = '-';

// A claim that ends with its holder.
class Claim {
 public:
  explicit Claim(PathClaim held) : held_(held) {}
  ~Claim() { release_claim(&held_); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  PathClaim* get() { return &held_; }

 private:
  PathClaim held_;
};

// What standard error says, once in a run, when its temporary files go
// unrecorded.
void say_unrecorded(const std::string& why) {
  write_standard_error("updateToQuelmira2: " + why +
                       "; an interrupted run may leave .q2tmp- files beside projects\n");
}

// The state folder, made private to the user when missing; its parents are
// made as any new folder. Nothing when there is no state folder.
std::error_code use_state_folder(const std::string& state) {
  std::error_code ec;
  fs::create_directories(to_native(state).parent_path(), ec);
  if (ec) return ec;
  return use_private_folder(state, true);
}

// Whether `path` starts from a root or a drive. (Not the native form's
// is_absolute(): on Windows that form may carry the long-path prefix.)
bool is_rooted(const std::string& path) {
  return !path.empty() && (is_path_separator(path[0]) || path.find(':') == 1);
}

// `path` from the root, so that a run in another current folder finds it (on
// Windows the native form is so already, and the library's absolute() would
// spoil its long form).
std::string full_path(const std::string& path, std::error_code* ec) {
  const std::string native = from_native(to_native(path));
  return is_rooted(native) ? native : join_path(from_native(fs::current_path(*ec)), native);
}

// The temporary files that a dead run's record lists as made and not gone;
// nothing when the record cannot be read.
std::optional<std::set<std::string>> recorded_files(const std::string& record) {
  std::string bytes;
  try {
    bytes = read_file(record);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::set<std::string> files;
  // An entry cut short by the end of its process has no NUL yet.
  for (size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string path = bytes.substr(at + 1, end - at - 1);
    bytes[at] == kMade ? (void)files.insert(path) : (void)files.erase(path);
  }
  return files;
}

// Removes a temporary file that a dead run recorded; false when it stays.
bool remove_recorded_file(const std::string& path) {
  const fs::path native = to_native(path);
  // Never made by a run (which records full paths), or never named as ours:
  // not to be looked for in whatever the current folder is.
  if (!is_rooted(path) || !is_unique_name(from_native(native.filename()), kTemporaryFilePrefix))
    return true;
  // Named or removed already; unless its folder is missing too (a drive
  // unplugged), and it may be there once the folder is back.
  if (!path_exists(path)) return is_directory(from_native(native.parent_path()));
  std::optional<PathClaim> claim = claim_abandoned_path(path);
  if (!claim) return true;  // a link, a folder or another user's: not what the run made
  Claim held(*claim);
  return !remove_claimed(path, held.get());
}

// Removes a dead run's record with the files it lists, once no live process
// claims it; a record whose files cannot all be removed stays.
void remove_dead_record(const std::string& record) {
  std::optional<PathClaim> claim = claim_abandoned_path(record);
  if (!claim) return;
  Claim held(*claim);
  // In the user's private folder: nothing else can stand at its name.
  const std::optional<std::set<std::string>> files = recorded_files(record);
  if (!files) return;
  bool removed = true;
  for (const std::string& path : *files) removed = remove_recorded_file(path) && removed;
  if (removed) remove_claimed(record, held.get());
}

}  // namespace

RunRecord::~RunRecord() {
  if (path_.empty()) return;
  file_.reset();  // on Windows an open file stays until it is closed
  if (staying_ == 0 && owned_.empty()) {
    remove_claimed(path_, &claim_);
  } else {
    release_claim(&claim_);
  }
  for (auto& [path, owned] : owned_) release_claim(&owned.claim);
}

bool RunRecord::start_record() {
  if (started_) return file_ != nullptr;
  started_ = true;
  const std::optional<std::string> folder = state_folder();
  if (!folder) {
    say_unrecorded("cannot keep a record of temporary files: no full path names a state folder");
    return false;
  }
  std::error_code ec = use_state_folder(*folder);
  PathClaim claim;
  if (!ec)
    ec = create_unique_path(join_path(*folder, ""), kRecordPrefix, NewPath::kPrivateFile, &path_,
                            &claim);
  if (!ec) {
    claim_ = claim;
    file_.reset(open_claimed_file(claim_, &ec));
    if (!file_) {
      remove_claimed(path_, &claim_);
      path_.clear();
    }
  }
  if (ec)
    say_unrecorded("cannot keep a record of temporary files in " + *folder + ": " + ec.message());
  return !ec;
}

// Appends an entry, written out of the process before it returns, and to
// the drive for a file about to be made, so that the record holds it however
// the process ends. A record that fails (its drive full) is written no more:
// it may end in a piece of an entry. Written in pieces, so that marking a
// file gone allocates nothing.
void RunRecord::record_entry(char kind, const std::string& path) {
  if (!file_) return;
  errno = 0;
  std::error_code ec;
  if (std::fputc(kind, file_.get()) == EOF ||
      std::fwrite(path.c_str(), 1, path.size() + 1, file_.get()) != path.size() + 1)
    ec = stdio_error();
  else if (kind == kMade)
    ec = flush_file(file_.get());
  else if (std::fflush(file_.get()) != 0)
    ec = stdio_error();
  if (!ec) return;
  file_.reset();
  say_unrecorded("cannot write the record of temporary files " + path_ + ": " + ec.message());
}

std::error_code RunRecord::create_temporary_file(const std::string& folder, NewPath kind,
                                                 std::string* created_path, std::FILE** file) {
  std::lock_guard lock(mutex_);
  const bool recording = start_record();
  // Each name is recorded before it is tried: a kill at any moment leaves no
  // file of the run's that its record does not list.
  std::vector<std::string> listed;
  auto announce = [&](const std::string& path) {
    std::error_code ec;
    const std::string full = full_path(path, &ec);
    if (recording && !ec && file_) {
      record_entry(kMade, full);
      if (file_) listed.push_back(full);
    }
    return std::error_code();
  };
  PathClaim claim;
  std::error_code ec =
      create_unique_path(folder, kTemporaryFilePrefix, kind, created_path, &claim, announce);
  if (!ec && !(*file = open_claimed_file(claim, &ec))) remove_claimed(*created_path, &claim);
  // Only the last name tried can be the file made; the others were taken.
  const bool recorded = !ec && !listed.empty();
  for (size_t i = 0; i + (recorded ? 1 : 0) < listed.size(); ++i) record_entry(kGone, listed[i]);
  if (ec) return ec;
  try {
    owned_[*created_path] = Owned{claim, recorded ? listed.back() : ""};
  } catch (const std::bad_alloc&) {
    // Not held, it would stay: it goes, and the caller hears why.
    std::fclose(*file);
    *file = nullptr;
    remove_claimed(*created_path, &claim);
    if (recorded) record_entry(kGone, listed.back());
    throw;
  }
  return ec;
}

std::error_code RunRecord::remove_temporary_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto node = owned_.extract(path);
  if (!node) return std::make_error_code(std::errc::no_such_file_or_directory);
  Owned& owned = node.mapped();
  std::error_code ec;
  try {
    ec = remove_claimed(path, &owned.claim);
  } catch (const std::bad_alloc&) {
    // Short of memory to name it (Windows): the claim ends, so that a later
    // run may remove the file, which stays recorded.
    release_claim(&owned.claim);
    if (!owned.listed_as.empty()) ++staying_;
    return std::make_error_code(std::errc::not_enough_memory);
  }
  if (!owned.listed_as.empty()) {
    if (ec && path_exists(path))
      ++staying_;
    else
      record_entry(kGone, owned.listed_as);
  }
  return ec;
}

std::error_code RunRecord::move_temporary_file(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  auto it = owned_.find(from);
  if (it == owned_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  const std::error_code ec = move_claimed_without_replacing(from, to, &it->second.claim);
  if (ec) return ec;
  if (!it->second.listed_as.empty()) record_entry(kGone, it->second.listed_as);
  owned_.erase(it);
  return ec;
}

void remove_what_dead_runs_left() {
  const std::optional<std::string> folder = state_folder();
  if (!folder || use_private_folder(*folder, false)) return;
  std::vector<FolderEntry> entries;
  list_folder(*folder, &entries);  // a failure leaves fewer to remove
  for (const FolderEntry& e : entries)
    if (e.kind == FolderEntry::kFile && is_unique_name(e.name, kRecordPrefix))
      remove_dead_record(join_path(*folder, e.name));
}

}  // namespace updateToQuelmira2
