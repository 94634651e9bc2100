// Everything that differs between Windows and POSIX systems lives behind
// these functions and the host services in host_system.h. Paths are UTF-8
// strings everywhere else in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host_system.h"
#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

#ifdef _WIN32
// UTF-16 for the Win32 calls that take text.
std::wstring utf8_to_utf16(std::string_view utf8);

// Whether a file or folder with these attributes and reparse tag is a link:
// only name surrogates (symbolic links, junctions) stand for another name;
// other reparse points (cloud files, deduplicated files) are files and
// folders of their own.
bool is_link(uint32_t attributes, uint32_t reparse_tag);

// The error of a failed Win32 call that gave `error` (GetLastError()), with
// "file exists" as on POSIX.
std::error_code windows_error(unsigned long error);

// Writes UTF-8 text ("\n" line ends) to the standard stream `which`
// (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) that is `stream`: as UTF-16 to a
// console window, so that every character shows; as UTF-8 with "\r\n" when
// redirected.
std::error_code write_standard_stream(unsigned long which, std::FILE* stream,
                                      std::string_view text);
#endif

// A drive-relative path ("Z:", "Z:music") in its full form, resolved against
// that drive's current folder; every other path as it is (on POSIX, all).
std::string resolve_drive_relative(const std::string& path);

// "/", and on Windows also "\".
bool is_path_separator(char c);

// Why a stdio call (fwrite, fflush, fclose, ferror after fread) failed: errno,
// or EIO when it set none. Clear errno before the call, so that the cause is
// its own.
std::error_code stdio_error();

// fopen() on a UTF-8 path; null, with `ec` saying why, when it fails.
std::FILE* open_file(const std::string& path, const char* mode, std::error_code* ec);

// Opens the file at `path` (links followed) for reading without waiting on
// what stands there, then looks at what was opened, so that nothing put in
// its place between a look and the opening is read: a regular file gives a
// stream and its size in `size`; a folder fails with errc::is_a_directory,
// anything else (a pipe, a device) with not_a_regular_file().
std::FILE* open_regular_for_reading(const std::string& path, uint64_t* size, std::error_code* ec);

// The error of a path that names neither a regular file nor a folder.
std::error_code not_a_regular_file();

// Reads exactly `size` bytes at `offset` of an open file without reading
// through the rest; EIO for a short read. The stream's position afterwards
// is the system's (unchanged on POSIX, past the bytes on Windows): a file
// read this way is read this way only.
std::error_code read_at(std::FILE* file, uint64_t offset, char* buffer, size_t size);

// Whether threads may call read_at() on one file at once: on POSIX, where
// it leaves the stream alone; not on Windows, where it moves the stream.
#ifdef _WIN32
inline constexpr bool kReadAtFromThreads = false;
#else
inline constexpr bool kReadAtFromThreads = true;
#endif

std::tm local_time(std::time_t moment);

struct FolderEntry {
  enum Kind { kFile, kFolder, kLinkToFolder };
  std::string name;
  Kind kind;  // an entry whose kind cannot be told counts as a file
};

// Appends a folder's entries to `entries`, in the order the file system
// gives. Fails also when listing fails part-way, with some entries perhaps
// appended. An empty folder path names no folder.
std::error_code list_folder(const std::string& folder, std::vector<FolderEntry>* entries);

// Removes a file or an empty folder; a missing one is an error.
std::error_code remove_path(const std::string& path);

// A hold that marks a file or folder as this process's own: while it lasts,
// claim_abandoned_path() fails for it in every process. It ends with the
// process, however that ends.
struct PathClaim {
  intptr_t handle = -1;  // a descriptor on POSIX, a HANDLE on Windows
  // On POSIX, a file's folder, held open from before the file was made:
  // the file is named and removed relative to it.
  intptr_t folder = -1;
};

enum class NewPath {
  kFile,         // with the permissions any new file gets
  kPrivateFile,  // readable and writable by the current user only
};

// Called with each path that create_unique_path() is about to try; a failure
// stops it with that error.
using PathAnnouncement = std::function<std::error_code(const std::string& path)>;

// Creates a file or folder in `folder` (which ends in a separator, or is
// empty for the current folder) under a new name: `prefix` followed by
// random characters. Returns its path in `created_path`, claimed in `claim`.
// `announce`, when given, hears of each path before it is tried.
std::error_code create_unique_path(const std::string& folder, const std::string& prefix,
                                   NewPath kind, std::string* created_path, PathClaim* claim,
                                   const PathAnnouncement& announce = {});

// `prefix` followed by random characters, as create_unique_path() names.
std::string unique_name(const std::string& prefix);

// Creates `path` as `kind` and claims it; errc::file_exists when it exists.
// A file is made new, never through a link standing at `path`, and its claim
// holds it open for reading and writing. Each system's own, for
// create_unique_path().
std::error_code create_claimed(const std::string& path, NewPath kind, PathClaim* claim);

// Whether `name` has the form create_unique_path() gives with `prefix`.
bool is_unique_name(std::string_view name, std::string_view prefix);

// Claims a regular file or folder (never a link) that no live process has
// claimed; nothing when one has, or when it is not the current user's. Never
// waits on what another user may have put there (a pipe, a lease).
std::optional<PathClaim> claim_abandoned_path(const std::string& path);

// Whether `path` is a folder that no other user can reach or change, making
// it (usable by the current user only) when missing and `create` is set.
// errc::file_exists when something else stands there: a link, a file,
// another user's folder, or one that others may use. On POSIX it must be a
// real folder of the current user's without access for others, in a folder
// where others cannot rename it (not writable by them, or sticky, as /tmp);
// Windows gives each user a temporary folder of their own, and there it must
// be a real folder, not a link or junction.
std::error_code use_private_folder(const std::string& path, bool create);

void release_claim(PathClaim* claim);

// Removes a claimed file or empty folder and releases the claim. Only what
// `path` names is removed, and only while it is still the claimed one, never
// through a link: where something else stands at `path` (another user may
// put anything in a folder open to all), the claimed file or folder is gone
// from there already and nothing is removed.
std::error_code remove_claimed(const std::string& path, PathClaim* claim);

// A stream of its own on a claimed file, for reading and writing from its
// start; closing it leaves the claim.
std::FILE* open_claimed_file(const PathClaim& claim, std::error_code* ec);

// The size of an open file.
std::error_code open_file_size(std::FILE* file, uint64_t* size);

// Writes what the stream and the system hold of an open file out to the
// drive, so that it survives a power cut. On POSIX it then drops the file's
// cached pages, so that reading it next reads what the drive holds; Windows
// keeps them, and reading it next reads its cache.
std::error_code flush_file(std::FILE* file);

// Asks the system to back the memory [begin, begin + size), freshly
// allocated, with large pages where it can: a large buffer then costs far
// fewer page faults as it is first written. Only a hint, taken for
// buffers of 32 MB and more, which the allocator gives back to the system
// when they are freed: nothing for smaller ones, nor on Windows.
void prefer_large_pages(void* begin, size_t size);

// Has the system read the whole of an open file ahead, from the drive
// where flush_file() dropped its pages, so that the many small reads of it
// that follow find it in the system's cache and do not each wait for the
// drive. Only a hint: nothing on Windows, which keeps a flushed file's
// pages.
void prefetch_file(std::FILE* file);

// Renames the claimed file `from` to `to`, a name in the same folder, unless
// something exists at `to` (errc::file_exists); the claim is released when
// the move succeeds. Only the claimed file is renamed: errc::no_such_file_or_
// directory when `from` names anything else. The new name is written out to
// the drive before it returns, where the file system allows.
std::error_code move_claimed_without_replacing(const std::string& from, const std::string& to,
                                               PathClaim* claim);

// Gives an open file the permission bits of the file at `model` (on Windows a
// new file takes the access rules of its folder instead).
std::error_code copy_permission_bits(const std::string& model, std::FILE* file);

// Sets `flag` to the interruption's cause (and notifies its waiters) when
// the user first interrupts the program (Ctrl-C, Ctrl-\ (SIGQUIT), SIGTERM,
// SIGHUP; on Windows also closing the console, and logging off and shutting
// down for a program without user32); a second interruption ends the
// process at once. Call before any other thread starts: on POSIX the
// signals are blocked in the caller, and threads inherit that. Where the
// system ends the process once its handler returns (closing the console),
// the handler waits for the program to end it.
void on_interrupt(StopFlag* flag);

// Ends the process at once, as the interruption `cause` would have, without
// waiting for its other threads or running exit handlers (a stopped worker
// may hold a lock that they need).
[[noreturn]] void end_process_as_interrupted(int cause);

// Tells files apart whatever path names them: the device (volume) and the
// file's number on it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The identity of the file or folder at `path`, links followed; nothing when
// nothing can be reached there.
std::optional<FileIdentity> file_identity(const std::string& path);

// The machine's physical memory in bytes; nothing when the system does not say.
std::optional<uint64_t> physical_memory();

// The limit on the process's address space (ulimit -v); nothing when it has
// none.
std::optional<uint64_t> address_space_limit();

// Under a limit on the address space, has the allocator's threads share its
// memory pool rather than each reserving one of its own (glibc's arenas, 64
// MB of address space each), which the memory budget would not count: what
// a run may hold is then the same for any number of threads. Call before the
// run's threads start.
void share_allocator_pool_under_address_limit();

// The user's own folder for the program's state, which survives a reboot:
// $XDG_STATE_HOME/updateToQuelmira2 (when that is a full path), else
// ~/.local/state/updateToQuelmira2 (home_folder()); %LOCALAPPDATA%\Update to
// Quelmira 2 on Windows, when that is a full path. Nothing when the system
// names no such place: a relative path is never used.
std::optional<std::string> state_folder();

// The bytes that the current user may still write on the file system that
// holds `folder`.
std::error_code free_space(const std::string& folder, uint64_t* bytes);

}  // namespace updateToQuelmira2
