// The temporary files that a run makes beside the projects it converts, and
// the records that let a later run remove those that a killed run left.
//
// A run keeps one record in the user's state folder (state_folder()): the
// full path of each temporary file it makes, written out to the drive before
// the file exists, and a mark once the file is gone or has its final name.
// The run claims its record (platform.h) while it lives; a record that no
// live process claims is a dead run's, and a later run removes the files it
// lists that are still there, unclaimed and named as ours, then the record.
// Nothing else is ever removed, whatever its name. Nothing of this lives in
// the shared temporary folder, which some systems empty at boot: a power cut
// is the case that records exist for.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "file_ptr.h"
#include "platform.h"

namespace updateToQuelmira2 {

// One run's temporary files and its record. Safe to use from any thread.
class RunRecord {
 public:
  RunRecord() = default;
  // Removes the record once every file it lists is gone; otherwise it stays,
  // for a later run.
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  // Creates a new file in `folder` (which ends in a separator, or is empty
  // for the current folder) under a temporary name, recorded before it
  // exists. Where no record can be kept, the file is made all the same, and
  // standard error says once what that may leave. Gives its path in
  // `created_path` and the file in `file`, open for reading and writing,
  // which the caller closes: the folder may be open to others, who may put
  // anything at its name, so it is read and written through `file` only
  // (platform.h says what naming and removing it take).
  std::error_code create_temporary_file(const std::string& folder, NewPath kind,
                                        std::string* created_path, std::FILE** file);

  // Removes a temporary file made here, while its name is still its own.
  // What cannot be removed stays recorded, for a later run.
  std::error_code remove_temporary_file(const std::string& path);

  // Renames a temporary file made here to `to`, in its folder, unless
  // something exists there (errc::file_exists).
  std::error_code move_temporary_file(const std::string& from, const std::string& to);

 private:
  bool start_record();
  void record_entry(char kind, const std::string& path);

  std::mutex mutex_;
  bool started_ = false;
  std::string path_;  // of the record; empty while it has none
  PathClaim claim_;
  FilePtr file_;
  // The run's temporary files by path, with their claims and the record's
  // entry (empty for none).
  struct Owned {
    PathClaim claim;
    std::string listed_as;
  };
  std::unordered_map<std::string, Owned> owned_;
  size_t staying_ = 0;  // recorded files that could not be removed
};

// Removes what dead runs left: the temporary files that their records list,
// then each record whose files are all gone. Opens nothing outside the state
// folder but the files that records list, and those without waiting.
void remove_what_dead_runs_left();

}  // namespace updateToQuelmira2
