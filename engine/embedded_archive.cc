#include "embedded_archive.h"

#include <exception>
#include <new>
#include <vector>

#include "error.h"

namespace updateToQuelmira2 {

namespace {

constexpr std::string_view kSignature("PK\x03\x04", 4);  // local file header

// Every position of the signature, lowest first (a forward search is much
// faster than a backward one).
std::vector<size_t> signature_positions(std::string_view data) {
  std::vector<size_t> positions;
  for (size_t p = data.find(kSignature); p != std::string_view::npos;
       p = data.find(kSignature, p + kSignature.size()))
    positions.push_back(p);
  return positions;
}

}  // namespace

std::vector<ExtractedFile> extract_replaced_archive(const ReplacedBytes& data,
                                                    const std::string& target_dir) {
  return extract_archive(data.replaced, target_dir, [&](const EntryData& entry) {
    const bool changed = data.original.substr(entry.position, entry.compressed_size) !=
                         data.replaced.substr(entry.position, entry.compressed_size);
    if (changed) check_entry_data(data.original, entry);
    return changed;
  });
}

// A start changes only which bytes before the archive's records are seen,
// so the directory is read once, and of the starts from which it reads the
// highest is extracted: every lower one would fail as it does. It is read
// where extraction reads it, in the replaced bytes.
EmbeddedArchive extract_embedded_archive(const ReplacedBytes& data, ScratchDirs& dirs) {
  const DirectoryReach reach = directory_reach(data.replaced);
  const std::vector<size_t> candidates = signature_positions(data.replaced);
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (!directory_reads_from(reach, data.replaced, *candidate)) continue;
    const std::string dir = hold_new_scratch_dir(dirs);
    std::vector<ExtractedFile> files;
    try {
      files = extract_replaced_archive(
          ReplacedBytes{data.original.substr(*candidate), data.replaced.substr(*candidate)}, dir);
    } catch (const TargetWriteError&) {
      throw;
    } catch (const NotEnoughMemory&) {
      throw;  // the archive may well be valid
    } catch (const std::bad_alloc&) {
      throw;  // likewise
    } catch (const std::exception& e) {
      throw Error(std::string(kNoValidZip) + " Cause: " + e.what());
    }
    return {*candidate, dir, std::move(files)};
  }
  throw Error(std::string(kNoValidZip));
}

}  // namespace updateToQuelmira2
