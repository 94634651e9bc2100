// The search for the archive that ends a Bitwig project, on arbitrary bytes
// with the Quelmira 1 ID's hex form replaced as the converter replaces it.
// It must accept the start, and write the copy, that trying every candidate
// in turn does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "archive_copy.h"
#include "class_ids.h"
#include "embedded_archive.h"
#include "error.h"
#include "files.h"
#include "text_scan.h"
#include "zip_entry_reader.h"

using namespace updateToQuelmira2;

namespace {

constexpr std::string_view kSignature("PK\x03\x04", 4);

// Where a search ends: the accepted start and the files of the copy
// written from it, read back, or nothing.
struct Outcome {
  std::optional<size_t> start;
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

// Copies `archive` into a temporary file and reads the copy back.
std::map<std::string, std::string> copied_files(const ReplacedArchive& archive) {
  const FilePtr out(std::tmpfile());
  if (!out) std::abort();
  RunPools pools;
  copy_archive(archive.source, archive.plan, out.get(), "copy", {}, archive.checked, kNoMemoryLimit,
               pools);
  std::fflush(out.get());
  const ArchiveSource copy{{}, out.get(), static_cast<uint64_t>(std::ftell(out.get()))};
  std::map<std::string, std::string> files;
  for (const ZipEntry& entry : read_zip_directory(copy))
    files[entry.name] = read_entry(copy, entry, kNoMemoryLimit);
  return files;
}

Outcome search(const ReplacedBytes& data) {
  Outcome outcome;
  try {
    outcome.start = copy_embedded_archive(
        data, kNoMemoryLimit,
        [&](size_t, const ReplacedArchive& archive) { outcome.files = copied_files(archive); });
  } catch (const Error&) {
    return {};
  }
  return outcome;
}

// Each signature from the end, copied until one succeeds.
Outcome plain_search(const ReplacedBytes& data) {
  for (size_t p = data.replaced.rfind(kSignature); p != std::string_view::npos;
       p = p == 0 ? std::string_view::npos : data.replaced.rfind(kSignature, p - 1)) {
    try {
      return {p, copied_files(read_replaced_archive(data.from(p)))};
    } catch (const Error&) {
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string replaced(reinterpret_cast<const char*>(bytes), size);
  const std::string source_id = hex_form(kSourceClassId);
  const std::vector<uint64_t> at = replace_all(replaced, source_id, hex_form(kTargetClassId));
  const ReplacedBytes data{replaced, at, source_id};
  const Outcome fast = search(data);
  const Outcome plain = plain_search(data);
  if (!(fast == plain)) {
    std::fprintf(stderr, "the search accepted %lld, trying each candidate %lld\n",
                 fast.start ? static_cast<long long>(*fast.start) : -1LL,
                 plain.start ? static_cast<long long>(*plain.start) : -1LL);
    std::abort();
  }
  return 0;
}
