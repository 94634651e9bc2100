#include "temp_copy.h"

#include <cerrno>
#include <system_error>

#include "error.h"
#include "files.h"
#include "platform.h"

namespace updateToQuelmira2 {

TempCopy::TempCopy(const std::string& path, const std::string& permissions_of,
                   const ProjectContext& context)
    : path_(path),
      permissions_of_(permissions_of),
      context_(context),
      record_(context.record ? *context.record : own_record_.emplace()) {
  std::FILE* opened = nullptr;
  const std::error_code ec = record_.create_temporary_file(
      folder_of(path), permissions_of.empty() ? NewPath::kFile : NewPath::kPrivateFile, &temp_path_,
      &opened);
  if (ec) throw Error("cannot create a file in the folder of " + path + ": " + ec.message());
  file_.reset(opened);
  try {
    context.reach(TestPoint::kBetweenPieces, path);
  } catch (...) {
    remove();  // the destructor of an object never made does not run
    throw;
  }
}

TempCopy::~TempCopy() {
  if (committed_) return;
  try {
    remove();
  } catch (...) {
    // Memory short where naming the file takes some (Windows): it stays,
    // as a killed run's would.
  }
}

void TempCopy::write(std::string_view data) {
  errno = 0;
  if (std::fwrite(data.data(), 1, data.size(), file_.get()) != data.size())
    throw Error(cannot_write_message(path_, stdio_error()));
}

std::FILE* TempCopy::read_back() {
  end_writing();
  errno = 0;
  if (std::fseek(file_.get(), 0, SEEK_SET) != 0)
    throw Error("cannot read " + path_ + ": " + stdio_error().message());
  return file_.get();
}

bool TempCopy::commit() {
  if (!written_) end_writing();
  file_.reset();  // read only since it was flushed: closing it loses nothing
  const std::error_code ec = record_.move_temporary_file(temp_path_, path_);
  if (!ec) return committed_ = true;
  // Another process (a run converting the same folder) named its copy first.
  if (ec == std::errc::file_exists) return false;
  if (ec == std::errc::no_such_file_or_directory)
    throw Error("cannot create " + path_ +
                ": its temporary file was removed or replaced meanwhile");
  throw Error("cannot create " + path_ + ": " + ec.message());
}

void TempCopy::end_writing() {
  written_ = true;
  std::error_code ec;
  if (!permissions_of_.empty() && (ec = copy_permission_bits(permissions_of_, file_.get())))
    throw Error("cannot give " + path_ + " the permissions of " + permissions_of_ + ": " +
                ec.message());
  if ((ec = flush_file(file_.get()))) throw Error(cannot_write_message(path_, ec));
  context_.reach(TestPoint::kBeforeCheck, temp_path_);
}

void TempCopy::remove() {
  file_.reset();  // on Windows an open file stays until it is closed
  record_.remove_temporary_file(temp_path_);
}

bool write_new_file(const std::string& path, std::string_view data) {
  const ProjectContext context;
  TempCopy copy(path, "", context);
  copy.write(data);
  return copy.commit();
}

}  // namespace updateToQuelmira2
