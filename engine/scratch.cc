#include "scratch.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "error.h"
#include "files.h"
#include "platform.h"

namespace updateToQuelmira2 {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 100;

std::string random_name() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = "quelmira2-";
  for (int i = 0; i < 16; ++i) name += kChars[generator() % (sizeof kChars - 1)];
  return name;
}

[[noreturn]] void fail_remove(const fs::path& path, const std::error_code& ec) {
  throw Error("cannot remove " + from_native(path) + ": " + ec.message());
}

// Removes the contents of `dir` (never following links), then `dir` itself.
void remove_tree(const fs::path& dir) {
  std::error_code ec;
#ifdef _WIN32
  std::vector<NativeEntry> entries;
  ec = list_native_folder(from_native(dir), entries);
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
  if (!fs::remove(dir, ec) || ec) fail_remove(dir, ec);
}

}  // namespace

std::string make_scratch_dir() {
  const std::string temp = temp_folder();
  std::error_code ec;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = join_path(temp, random_name());
    ec = create_private_dir(path);
    if (!ec) return path;
    if (ec != std::errc::file_exists) break;
  }
  throw Error("cannot create a scratch folder in " + temp + ": " + ec.message());
}

void remove_scratch_tree(const std::string& dir) { remove_tree(to_native(dir)); }

}  // namespace updateToQuelmira2
