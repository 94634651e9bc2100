// A new file made beside its final name and named so only once it is whole,
// so that the name never stands for half a file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "file_ptr.h"
#include "owned_paths.h"
#include "project_context.h"

namespace updateToQuelmira2 {

// The temporary file of a new file at `path`, in the same folder, held by
// the one who writes it: written through file(), flushed to the drive and
// handed back for reading by read_back(), named `path` by commit(). It is
// removed on every other way out, a failure and a stop included, and is
// recorded in the context's record meanwhile, so that a later run removes it
// when this one is killed (owned_paths.h). From its creation on it is used
// only through the open file, never through its name, but to name or remove
// it, which first make sure that the name still stands for that file: the
// folder may be open to others, who may put a link there.
class TempCopy {
 public:
  // Creates the file, empty and open for reading and writing at its start,
  // then reaches the context's TestPoint::kBetweenPieces with `path`. The
  // file gets the permission bits of the file at `permissions_of` (for a
  // converted copy, its project), and is private until it is whole; with ""
  // it gets those of any new file. `context` outlives it. Throws Error "cannot create a file in
  // the folder of <path>: <cause>".
  TempCopy(const std::string& path, const std::string& permissions_of,
           const ProjectContext& context);
  ~TempCopy();
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  std::FILE* file() const { return file_.get(); }

  // Writes all of `data` at the file's position. Throws Error
  // "cannot write <path>: <cause>".
  void write(std::string_view data);

  // Ends the writing (see commit()) and gives the file from its start, for
  // the check that reads it back and throws if it does not hold what was
  // meant.
  std::FILE* read_back();

  // Names the file `path` if nothing has appeared there meanwhile, and
  // flushes the folder, so that after a power cut the name never stands
  // without its data. Returns false, leaving what appeared (another
  // process's copy, say), when something has. The writing, unless
  // read_back() has ended it, ends first: the file gets its permission
  // bits, is flushed to the drive and the context's test step is given its
  // temporary path (TestPoint::kBeforeCheck).
  bool commit();

 private:
  void end_writing();
  void remove();

  const std::string path_;
  const std::string permissions_of_;
  const ProjectContext& context_;
  std::optional<RunRecord> own_record_;  // standing in when the context has none
  RunRecord& record_;
  std::string temp_path_;
  FilePtr file_;
  bool written_ = false;
  bool committed_ = false;
};

// A new file at `path` holding `data`, made through a TempCopy with the
// permission bits of any new file; false when something appeared there.
bool write_new_file(const std::string& path, std::string_view data);

}  // namespace updateToQuelmira2
