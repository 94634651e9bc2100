// What a run makes in the temporary folder and beside the projects it
// converts: its scratch folders and temporary files, and what killed runs
// left of theirs.
//
// Each user has a private folder in the temporary folder ("quelmira2-" and
// the user's ID; platform.h says what makes it private), which no other user
// can reach. A run works in an area of its own inside it: a folder claimed
// (platform.h) while the run lives, holding its scratch folders and a record
// of the temporary files it makes elsewhere, each written there before the
// file exists. The area exists while the run owns anything in that temporary
// folder, and stays where something it owns could not be removed. A later
// run removes every area in the private folder that no live process claims,
// with the temporary files its record lists: all of that is a run's by
// construction, and nothing else is ever removed, whatever its name. Safe to
// call from any thread.
//
// Workers that make or write files and folders in scratch folders, or write
// into temporary files, hold a pass of the run's write gate from before
// they make or open each one until they have closed it (scratch folders and
// temporary files themselves are made here, where the cleanup finds them).
// An interrupt's cleanup closes the gate before it removes anything: it
// gives no pass after that and waits for those held to end, so that nothing
// new appears while it removes and nothing that it removes is still open
// for writing (on Windows that would keep the file, and its folder).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform.h"

namespace updateToQuelmira2 {

// A gate that writers pass while it is open. Closing it refuses every new
// pass and waits until those held have ended. Safe to use from any thread.
class WriteGate {
 public:
  // Held while something is made or written, and ended with its holder.
  class Pass {
   public:
    // What a pass asked for once the gate is closed does: throw Error, or
    // wait for ever, for a process that the gate's closer ends (its holder
    // then holding no other pass, which the closer would wait for).
    enum class WhenClosed { kFail, kWaitForEver };
    explicit Pass(WriteGate& gate, WhenClosed when_closed = WhenClosed::kFail);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    WriteGate& gate_;
  };

  // Throws the Error that a new pass throws, once the gate is closed: long
  // writes call it between pieces, so that their pass ends soon after.
  void check() const;

  // Closes the gate and waits until no pass is held. Never call it holding
  // a pass.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable passes_ended_;
  size_t passes_ = 0;
  std::atomic<bool> closed_{false};
};

// The gate of what this run writes in its areas and temporary files, which
// an interrupt's cleanup closes (remove_owned_paths_for_exit()).
WriteGate& scratch_gate();

// Creates a new, empty folder in this run's area of the system's temporary
// folder, usable by the current user only. Returns its full path; throws
// Error.
std::string make_scratch_dir();

// Creates a new file in `folder` (which ends in a separator, or is empty for
// the current folder) under a temporary name, recorded in this run's area of
// the system's temporary folder before it exists. Where no area can be made,
// the file is made all the same, without a record. Gives its path in
// `created_path` and the file in `file`, open for reading and writing, which
// the caller closes: the folder may be open to others, who may put anything
// at its name, so it is read and written through `file` only (platform.h
// says what naming and removing it take).
std::error_code create_temporary_file(const std::string& folder, NewPath kind,
                                      std::string* created_path, std::FILE** file);

// Removes an owned file, or scratch folder with everything below it (never
// following links), and forgets it. What cannot be removed stays recorded,
// for a later run. Throws Error naming what could not be removed. Waits for
// ever once an interrupt's cleanup has begun, which removes it and ends the
// process: never call it holding a pass of scratch_gate().
void remove_owned_path(const std::string& path);

// remove_owned_path() for a scratch folder, naming what could not be
// removed by its place in the folder ("cannot remove Media/take.wav in the
// temporary folder: ...").
void remove_scratch_tree(const std::string& dir);

// Renames an owned file to `to`, in its folder, unless something exists
// there (errc::file_exists); forgotten once moved.
std::error_code move_owned_file(const std::string& from, const std::string& to);

// Removes what dead runs left in the system's temporary folder: each of
// their areas, with the temporary files its record lists. An area that
// cannot be removed wholly keeps its record, for a later run. Opens nothing
// outside the user's private folder but the files that records list, and
// those without waiting: it takes as long as those removals take.
void remove_abandoned_scratch_dirs();

// The system's temporary folder, where scratch folders go; nothing when the
// system cannot say (scratch folders then fail, saying why).
std::optional<std::string> known_temp_folder();

// The identity of known_temp_folder(), when it has one.
std::optional<FileIdentity> temp_folder_identity();

// Whether `folder` is the current user's private folder, which holds the
// runs' areas (this run's and others').
bool is_run_area(const std::string& folder);

// Removes every owned path as the process ends, once an interrupt has begun
// ending it. It first closes scratch_gate() and waits for the passes held,
// so that the workers make and write nothing more in the run's areas and
// temporary files while it removes; then nothing can be owned, removed or
// forgotten any more (those calls wait for ever).
void remove_owned_paths_for_exit();

}  // namespace updateToQuelmira2
