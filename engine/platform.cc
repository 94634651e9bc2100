/*
 * Makes new files and folders under random names, and builds error codes for failures the system
 * reports unclearly. A creation request loops: it builds a candidate name, announces it, then has
 * create_claimed() make and claim it. Making and recognising names share one alphabet and length,
 * so a new length would leave names made earlier unrecognised.
 */
#include "platform.h"

#include <cerrno>
#include <filesystem>
#include <random>

// What both systems share; each has its own file beside this one.

namespace updateToQuelmira2 {

namespace {

constexpr char kRandomNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomNameLength = 16;
constexpr int kNameAttempts = 100;

std::string random_name_part() {
  // Seeded anew for each name: a name is rare enough that no state is kept.
  std::random_device device;
  // The cast comes before the shift, since shifting a 32-bit value by 32 would be undefined.
  std::mt19937_64 generator{uint64_t{device()} << 32 | device()};
  std::string part;
  // sizeof counts the terminating null, so the index runs over 37 - 1 = 36 characters.
  for (size_t i = 0; i < kRandomNameLength; ++i)
    part += kRandomNameChars[generator() % (sizeof kRandomNameChars - 1)];
  return part;
}

// Tries new names until `create` makes one; errc::file_exists asks for
// another name.
template <typename Create>
std::error_code create_under_new_name(const std::string& folder, const std::string& prefix,
                                      std::string* created_path, const PathAnnouncement& announce,
                                      const Create& create) {
  std::error_code ec;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = folder + unique_name(prefix);
    if (announce && (ec = announce(candidate))) break;
    ec = create(candidate);
    if (!ec) {
      *created_path = std::move(candidate);  // allocates nothing once it exists
      return ec;
    }
    // Only a taken name earns another try; after 100 of them the caller gets errc::file_exists.
    if (ec != std::errc::file_exists) break;
  }
  return ec;
}

}  // namespace

std::error_code remove_path(const std::string& path) {
  std::error_code ec;
  // remove() returns false without an error for a missing path, which would otherwise pass as
  // success.
  if (!std::filesystem::remove(to_native(path), ec) && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

namespace {

class NotRegularFileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file type"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() {
  // Static, because an error_code keeps a pointer to its category, and categories compare by
  // address.
  static const NotRegularFileCategory category;
  return std::error_code(1, category);
}

std::error_code stdio_error() {
  return std::error_code(errno ? errno : EIO, std::generic_category());
}

std::error_code create_unique_path(const std::string& folder, const std::string& prefix,
                                   NewPath kind, std::string* created_path, PathClaim* claim,
                                   const PathAnnouncement& announce) {
  return create_under_new_name(
      folder, prefix, created_path, announce,
      [&](const std::string& path) { return create_claimed(path, kind, claim); });
}

std::string unique_name(const std::string& prefix) { return prefix + random_name_part(); }

// With a 4-character prefix, a name must have 20 characters, the last 16 from the alphabet.
bool is_unique_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomNameLength && name.starts_with(prefix) &&
         name.find_first_not_of(kRandomNameChars, prefix.size()) == std::string_view::npos;
}

}  // namespace updateToQuelmira2
