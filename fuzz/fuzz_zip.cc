// plan_copy + copy_archive on arbitrary bytes in memory, into a temporary
// file; a copy that is written must read back whole, holding what was
// copied.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "archive_copy.h"
#include "error.h"
#include "files.h"
#include "zip_entry_reader.h"

using namespace updateToQuelmira2;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "the copy does not read back: %s\n", what);
  std::abort();
}

void check_copy(std::FILE* file, const CopiedArchive& copied) {
  if (std::fflush(file) != 0) fail("cannot flush it");
  // The stream's position is taken as the archive's size, so the file must still stand at the end
  // of what copy_archive wrote.
  const ArchiveSource copy{{}, file, static_cast<uint64_t>(std::ftell(file))};
  try {
    const std::vector<ZipEntry> entries = read_zip_directory(copy);
    if (entries.size() != copied.files.size()) fail("other entries");
    // Entries are paired by index, so the directory must list them in the same order as
    // copied.files.
    for (size_t i = 0; i < entries.size(); ++i) {
      const CopiedFile& f = copied.files[i];
      // The raw name and its UTF-8 flag are compared together, since the same bytes under the
      // other flag would be read as a different name.
      const ZipName recorded{entries[i].raw_name, (entries[i].flags & kFlagUtf8Name) != 0};
      if (entries[i].name != f.name || recorded != f.written || entries[i].size != f.size ||
          entries[i].crc != f.crc)
        fail(f.name.c_str());
      // Reads the entry's data to its end; the checks above see only the directory's fields.
      EntryReader(copy, entries[i], kNoMemoryLimit).finish();
    }
  } catch (const Error& e) {
    fail(e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ArchiveSource source =
      source_in_memory(std::string_view(reinterpret_cast<const char*>(data), size));
  const FilePtr out(std::tmpfile());
  if (!out) std::abort();
  CopiedArchive copied;
  RunPools pools;
  try {
    copied =
        copy_archive(source, plan_copy(source), out.get(), "copy", {}, {}, kNoMemoryLimit, pools);
  } catch (const Error&) {
    // An Error here is a permitted outcome for arbitrary input, whereas one thrown while reading
    // the copy back in check_copy aborts.
    return 0;
  }
  check_copy(out.get(), copied);
  return 0;
}
