// Every file-system call of a run that creates, writes, flushes, renames,
// removes or lists made to fail in turn, through this test program's own
// front of the C library's calls (which the engine and the C++ library
// call through): POSIX only.
#ifndef _WIN32
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "test_fault_sweep.h"

namespace updateToQuelmira2 {
namespace {

// Counts the calls made while armed and fails the one at `fail_at` with
// `error`, and with `persistent` every later one too, as a drive that is
// full, failing or made read-only would.
struct FileFaults {
  std::atomic<bool> armed{false};
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> fail_at{0};
  std::atomic<bool> persistent{false};
  std::atomic<int> error{0};
  std::atomic<bool> listing_refused{false};  // a folder could not be read
};
constinit FileFaults faults;

bool refused() {
  if (!faults.armed.load(std::memory_order_relaxed)) return false;
  const uint64_t n = faults.count.fetch_add(1) + 1;
  if (n < faults.fail_at || (n > faults.fail_at && !faults.persistent)) return false;
  errno = faults.error;
  return true;
}

bool listing_refused() {
  if (!refused()) return false;
  faults.listing_refused = faults.error == EACCES;
  return true;
}

// Arms the calls for one run while it lives.
struct Armed {
  Armed(FaultPoint point, int error) {
    faults.count = 0;
    faults.fail_at = point.k;
    faults.persistent = point.persistent;
    faults.error = error;
    faults.listing_refused = false;
    faults.armed = true;
  }
  ~Armed() { faults.armed = false; }
};

// The call that this one stands in front of.
template <typename Call>
Call next(const char* name) {
  static_assert(std::is_pointer_v<Call>);
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

using FileFaultSweep = FaultSweep;

// A failed file-system call ends at most the project that met it: the run
// goes on, reports, and leaves nothing behind but what it could not remove,
// which stays recorded; for every such call, failing once or from then on
// with each cause, with one worker and with two.
TEST_F(FileFaultSweep, EveryFileCallFailingEndsOneProjectAtMost) {
  put_projects(3 << 19);
  for (const size_t workers : {1, 2}) {
    uint64_t reached = 0;
    {
      const Armed counting({}, 0);
      EXPECT_EQ(convert(workers).errors_list.size(), 0u);
      reached = faults.count;
    }
    remove_copies();
    for (const int error : {ENOSPC, EIO, EACCES})
      for (const bool persistent : {false, true})
        for (uint64_t k = 1; k <= reached; ++k) {
          SCOPED_TRACE(std::to_string(workers) + " workers, call " + std::to_string(k) +
                       (persistent ? " and on" : "") + ": " + error_text(error));
          BatchResult result;
          {
            const Armed armed({k, persistent}, error);
            result = convert(workers);
          }
          expect_nothing_left(result, faults.listing_refused);
          remove_copies();
          if (HasFailure()) return;
        }
    std::printf("%zu workers: %llu calls failed in turn\n", workers,
                static_cast<unsigned long long>(reached));
  }
}

}  // namespace
}  // namespace updateToQuelmira2

using updateToQuelmira2::listing_refused;
using updateToQuelmira2::next;
using updateToQuelmira2::refused;

// Creating: only opens that may create count.
extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if ((flags & O_CREAT) && refused()) return -1;
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if ((flags & O_CREAT) && refused()) return -1;
  return next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}
extern "C" int mkdir(const char* path, mode_t mode) {
  return refused() ? -1 : next<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}
extern "C" FILE* fopen(const char* path, const char* mode) {
  if (mode[0] != 'r' && refused()) return nullptr;
  return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

// Writing and flushing.
extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  if (refused()) return 0;
  return next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(data, size, count, file);
}
extern "C" int fflush(FILE* file) { return refused() ? EOF : next<int (*)(FILE*)>("fflush")(file); }
extern "C" int fsync(int fd) { return refused() ? -1 : next<int (*)(int)>("fsync")(fd); }

// Renaming, and naming by a link.
extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) {
  return refused() ? -1
                   : next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
                         from_folder, from, to_folder, to, flags);
}
extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  return refused() ? -1
                   : next<int (*)(int, const char*, int, const char*, int)>("linkat")(
                         from_folder, from, to_folder, to, flags);
}
extern "C" int rename(const char* from, const char* to) {
  return refused() ? -1 : next<int (*)(const char*, const char*)>("rename")(from, to);
}

// Removing.
extern "C" int unlinkat(int folder, const char* path, int flags) {
  return refused() ? -1 : next<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}
extern "C" int unlink(const char* path) {
  return refused() ? -1 : next<int (*)(const char*)>("unlink")(path);
}
extern "C" int rmdir(const char* path) {
  return refused() ? -1 : next<int (*)(const char*)>("rmdir")(path);
}
extern "C" int remove(const char* path) {
  return refused() ? -1 : next<int (*)(const char*)>("remove")(path);
}

// Listing.
extern "C" DIR* opendir(const char* path) {
  return listing_refused() ? nullptr : next<DIR* (*)(const char*)>("opendir")(path);
}
extern "C" DIR* fdopendir(int fd) {
  return listing_refused() ? nullptr : next<DIR* (*)(int)>("fdopendir")(fd);
}
extern "C" struct dirent* readdir(DIR* folder) {
  return listing_refused() ? nullptr : next<struct dirent* (*)(DIR*)>("readdir")(folder);
}
#endif
