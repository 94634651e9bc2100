#include "owned_paths.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, PathClaim> owned;
  std::set<std::pair<std::string, std::string>> swept;  // folder, prefix
};

// Never destroyed: the interrupt's thread may still use it while the process
// ends.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

[[noreturn]] void fail_remove(const fs::path& path, const std::error_code& ec) {
  throw Error("cannot remove " + from_native(path) + ": " + ec.message());
}

void remove_tree(const fs::path& dir);

// Removes what is in `dir`, never following links.
void remove_contents(const fs::path& dir) {
  std::error_code ec;
#ifdef _WIN32
  // The standard library's listing stops at 260 characters.
  std::vector<NativeEntry> entries;
  ec = list_native_folder(from_native(dir), &entries);
  for (const NativeEntry& e : entries) {
    const fs::path path = dir / utf8_to_utf16(e.name);
    std::error_code remove_error;
    if (e.is_folder && !e.is_link) {
      remove_tree(path);
    } else if (!fs::remove(path, remove_error) || remove_error) {
      fail_remove(path, remove_error);
    }
  }
#else
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_error;
    if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) {
      remove_tree(it->path());
    } else if (!fs::remove(it->path(), kind_error) || kind_error) {
      fail_remove(it->path(), kind_error);
    }
  }
#endif
  if (ec) fail_remove(dir, ec);
}

void remove_tree(const fs::path& dir) {
  remove_contents(dir);
  std::error_code ec;
  if (!fs::remove(dir, ec) || ec) fail_remove(dir, ec);
}

bool is_real_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::symlink_status(path, ignored));
}

}  // namespace

std::error_code create_owned_path(const std::string& folder, const std::string& prefix,
                                  NewPath kind, std::string* created_path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  PathClaim claim;
  std::error_code ec = create_unique_path(folder, prefix, kind, created_path, &claim);
  if (!ec) r.owned.emplace(*created_path, claim);
  return ec;
}

void remove_owned_path(const std::string& path) {
  const fs::path native = to_native(path);
  // The contents go while the path is still owned, so that an interrupt
  // meanwhile removes the rest.
  std::exception_ptr failure;
  try {
    if (is_real_directory(native)) remove_contents(native);
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ec;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    PathClaim claim;
    if (auto it = r.owned.find(path); it != r.owned.end()) {
      claim = it->second;
      r.owned.erase(it);
    }
    if (failure)
      release_claim(&claim);
    else
      ec = remove_claimed(path, &claim);
  }
  if (failure) std::rethrow_exception(failure);
  if (ec) fail_remove(native, ec);
}

std::error_code move_owned_file(const std::string& from, const std::string& to) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.owned.find(from);
  if (it == r.owned.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec = move_claimed_without_replacing(from, to, &it->second);
  if (!ec) r.owned.erase(it);
  return ec;
}

void remove_abandoned(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(to_native(folder.empty() ? "." : folder), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = from_native(it->path().filename());
    if (is_unique_name(name, prefix)) names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    const std::string path = folder + name;
    const std::optional<PathClaim> abandoned = claim_abandoned_path(path);
    if (!abandoned) continue;
    PathClaim claim = *abandoned;
    try {
      if (is_real_directory(to_native(path))) remove_contents(to_native(path));
      remove_claimed(path, &claim);
    } catch (const Error&) {
      release_claim(&claim);
    }
  }
}

void remove_abandoned_once(const std::string& folder, const std::string& prefix) {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.swept.emplace(folder, prefix).second) return;
  }
  remove_abandoned(folder, prefix);
}

void remove_owned_paths_for_exit() {
  Registry& r = registry();
  r.mutex.lock();  // and never unlocked
  for (auto& [path, claim] : r.owned) release_claim(&claim);
  // A second round for what workers still wrote into folders as they went.
  for (int round = 0; round < 2; ++round) {
    for (const auto& entry : r.owned) {
      std::error_code ignored;
      fs::remove_all(to_native(entry.first), ignored);
    }
  }
}

}  // namespace updateToQuelmira2
