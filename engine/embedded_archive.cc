#include "embedded_archive.h"

#include <exception>
#include <map>
#include <new>
#include <vector>

#include "error.h"
#include "zip_write.h"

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

// Refuses entries of different names in the project that are one name once
// replaced: a later one would take the earlier one's place.
void check_names_kept_apart(const ReplacedBytes& data, const std::vector<ZipEntry>& entries) {
  std::map<std::string, const ZipEntry*> by_text;
  std::map<const ZipEntry*, std::string> original;
  for (const ZipEntry& entry : entries) {
    std::string raw(data.original.substr(entry.name_position, entry.raw_name.size()));
    const auto [other, inserted] = by_text.emplace(entry.text, &entry);
    if (!inserted && original[other->second] != raw) {
      auto shown = [&](const std::string& raw_name, const ZipEntry& e) {
        const std::string text = decode_name(raw_name, e.flags);
        return text.substr(0, text.find('\0'));
      };
      throw Error("entries " + shown(original[other->second], *other->second) + " and " +
                  shown(raw, entry) + " would both be written as " + entry.name);
    }
    original[&entry] = std::move(raw);
  }
}

}  // namespace

ReplacedArchive read_replaced_archive(const ReplacedBytes& data, uint64_t memory_cap) {
  ReplacedArchive archive;
  archive.source = source_in_memory(data.replaced);
  archive.checked = [data](const EntryData& entry) {
    const bool changed = data.original.substr(entry.position, entry.compressed_size) !=
                         data.replaced.substr(entry.position, entry.compressed_size);
    if (changed) check_entry_data(data.original, entry);
    return changed;
  };
  archive.plan = plan_copy(archive.source, archive.checked, memory_cap);
  check_names_kept_apart(data, archive.plan.entries);
  return archive;
}

// A start changes only which bytes before the archive's records are seen,
// so the directory is read once, and of the starts from which it reads the
// highest is tried: every lower one would fail as it does. It is read
// where the copy reads it, in the replaced bytes.
size_t copy_embedded_archive(const ReplacedBytes& data, uint64_t memory_cap,
                             const ArchiveAttempt& copy) {
  const DirectoryReach reach = directory_reach(data.replaced, memory_cap);
  const std::vector<size_t> candidates = signature_positions(data.replaced);
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (!directory_reads_from(reach, data.replaced, *candidate, memory_cap)) continue;
    try {
      copy(*candidate, read_replaced_archive(ReplacedBytes{data.original.substr(*candidate),
                                                           data.replaced.substr(*candidate)},
                                             memory_cap));
    } catch (const Stopped&) {
      throw;
    } catch (const ArchiveWriteError&) {
      throw;
    } catch (const NotEnoughMemory&) {
      throw;  // the archive may well be valid
    } catch (const std::bad_alloc&) {
      throw;  // likewise
    } catch (const std::exception& e) {
      throw Error(std::string(kNoValidZip) + " Cause: " + e.what());
    }
    return *candidate;
  }
  throw Error(std::string(kNoValidZip));
}

}  // namespace updateToQuelmira2
