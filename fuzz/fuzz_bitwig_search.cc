// The search for the archive that ends a Bitwig project, on arbitrary bytes
// with the Quelmira 1 ID's hex form replaced as the converter replaces it.
// It must accept the start, and extract the tree, that trying every
// candidate in turn does, and write nothing outside its scratch folders. The
// temporary area lies a few levels deep in a folder of the fuzzer's own, so
// that what escapes a scratch folder lands where it is seen.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "class_ids.h"
#include "embedded_archive.h"
#include "error.h"
#include "files.h"
#include "owned_paths.h"
#include "scratch_dirs.h"
#include "text_scan.h"
#include "zip_read.h"

namespace fs = std::filesystem;
using namespace updateToQuelmira2;

namespace {

constexpr std::string_view kSignature("PK\x03\x04", 4);

fs::path sandbox;                  // the fuzzer's own folder
std::set<fs::path> sandbox_paths;  // what it holds between searches

std::set<fs::path> paths_below(const fs::path& root) {
  std::set<fs::path> paths;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    paths.insert(entry.path());
  return paths;
}

void remove_sandbox() { fs::remove_all(sandbox); }

// Where a search ends: the accepted start and the tree extracted there,
// nothing, or a target that refused what was written.
struct Outcome {
  std::optional<size_t> offset;
  std::map<std::string, std::string> tree;
  bool target_refused = false;
  bool operator==(const Outcome&) const = default;
};

Outcome accepted(size_t offset, const std::string& dir) {
  Outcome outcome{offset, {}, false};
  walk_files(dir, [&](const std::string& path, const std::string& relative) {
    outcome.tree[relative] = read_file(path);
  });
  return outcome;
}

Outcome search(const ReplacedBytes& data, ScratchDirs& dirs) {
  try {
    const EmbeddedArchive archive = extract_embedded_archive(data, dirs);
    return accepted(archive.offset, archive.extracted_dir);
  } catch (const TargetWriteError&) {
    return {std::nullopt, {}, true};
  } catch (const Error&) {
    return {};
  }
}

// Each signature from the end, extracted until one succeeds; the rejected
// candidates' folders are removed.
Outcome plain_search(const ReplacedBytes& data, ScratchDirs& dirs) {
  for (size_t p = data.replaced.rfind(kSignature); p != std::string_view::npos;
       p = p == 0 ? std::string_view::npos : data.replaced.rfind(kSignature, p - 1)) {
    const std::string dir = hold_new_scratch_dir(dirs);
    try {
      extract_replaced_archive(ReplacedBytes{data.original.substr(p), data.replaced.substr(p)},
                               dir);
      return accepted(p, dir);
    } catch (const TargetWriteError&) {
      return {std::nullopt, {}, true};
    } catch (const std::exception&) {
      remove_held_scratch_dir(dirs, dir);
    }
  }
  return {};
}

// Whether `path` is one of the held folders, lies in one, or is a folder
// that holds one (the run's area, in which scratch folders are made).
bool beside_held(const fs::path& path, const ScratchDirs& dirs) {
  auto below = [](const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
  };
  for (const std::string& dir : dirs.held)
    if (below(path, dir) || below(dir, path)) return true;
  return false;
}

// The record of the run's area, in the user's private folder.
bool run_record(const fs::path& path) {
  return path.filename() == "record" && is_run_area(path.parent_path().parent_path());
}

void check_nothing_written_outside(const ScratchDirs& first, const ScratchDirs& second) {
  for (const fs::path& path : paths_below(sandbox))
    if (!sandbox_paths.contains(path) && !beside_held(path, first) && !beside_held(path, second) &&
        !run_record(path)) {
      std::fprintf(stderr, "written outside the scratch folders: %s\n", path.c_str());
      abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sandbox = fs::temp_directory_path() / ("fuzz_bitwig_search-" + std::to_string(getpid()));
  const fs::path temp = sandbox / "1" / "2" / "3" / "tmp";
  fs::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  atexit(remove_sandbox);
  // Whatever making a scratch folder leaves beside it for good is no write
  // of the search's.
  remove_scratch_tree(make_scratch_dir());
  sandbox_paths = paths_below(sandbox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string original(reinterpret_cast<const char*>(bytes), size);
  std::string replaced = original;
  replace_all(replaced, hex_form(kSourceClassId), hex_form(kTargetClassId));
  const ReplacedBytes data{original, replaced};
  ScratchDirs fast_dirs, plain_dirs;
  const Outcome fast = search(data, fast_dirs);
  const Outcome plain = plain_search(data, plain_dirs);
  if (!(fast == plain)) {
    std::fprintf(stderr, "the search accepted %lld, trying each candidate %lld\n",
                 fast.offset ? static_cast<long long>(*fast.offset) : -1LL,
                 plain.offset ? static_cast<long long>(*plain.offset) : -1LL);
    abort();
  }
  check_nothing_written_outside(fast_dirs, plain_dirs);
  for (ScratchDirs* dirs : {&fast_dirs, &plain_dirs})
    while (!dirs->held.empty()) remove_held_scratch_dir(*dirs, dirs->held.back());
  if (paths_below(sandbox) != sandbox_paths) {
    std::fprintf(stderr, "the scratch folders left something behind\n");
    abort();
  }
  return 0;
}
