#include "embedded_archive.h"

#include <algorithm>
#include <exception>
#include <new>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "zip_directory.h"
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

// Calls `each(begin, end, in_was)` for each occurrence that overlaps the
// `size` bytes at `position`: where the overlap begins and ends in
// `data.replaced`, and where it begins in `data.was`.
template <typename Each>
void for_each_overlap(const ReplacedBytes& data, uint64_t position, uint64_t size, Each each) {
  if (position >= data.replaced.size()) return;
  const uint64_t end = std::min<uint64_t>(data.replaced.size() - position, size) + position;
  const uint64_t first = data.offset + position, last = data.offset + end;
  // An occurrence overlaps when it begins before the end and ends after the
  // beginning.
  const uint64_t lowest = first < data.was.size() ? 0 : first - data.was.size() + 1;
  for (auto it = std::lower_bound(data.at.begin(), data.at.end(), lowest);
       it != data.at.end() && *it < last; ++it) {
    const uint64_t begin = std::max(*it, first), stop = std::min(*it + data.was.size(), last);
    each(begin - data.offset, stop - data.offset, begin - *it);
  }
}

// Refuses entries whose names, as decoded text, differ in the project but
// are one once replaced: a later one would take the earlier one's place.
// The same text in both encodings is one name, as in any archive.
void check_names_kept_apart(const ReplacedBytes& data, const std::vector<ZipEntry>& entries) {
  std::unordered_map<std::string_view, std::string> text_was;  // by the text once replaced
  for (const ZipEntry& entry : entries) {
    std::string was =
        decode_name(data.original(entry.name_position, entry.raw_name.size()), entry.flags);
    const auto [other, inserted] = text_was.try_emplace(entry.text, was);
    if (!inserted && other->second != was) {
      auto shown = [](const std::string& text) { return text.substr(0, text.find('\0')); };
      throw Error("entries " + shown(other->second) + " and " + shown(was) +
                  " would both be written as " + entry.name);
    }
  }
}

}  // namespace

ReplacedBytes ReplacedBytes::from(size_t start) const {
  return {replaced.substr(start), at, was, offset + start};
}

bool ReplacedBytes::changed(uint64_t position, uint64_t size) const {
  bool differs = false;
  for_each_overlap(*this, position, size, [&](uint64_t begin, uint64_t end, uint64_t in_was) {
    differs = differs || replaced.substr(begin, end - begin) != was.substr(in_was, end - begin);
  });
  return differs;
}

std::string ReplacedBytes::original(uint64_t position, uint64_t size) const {
  if (position >= replaced.size()) return {};
  std::string bytes(replaced.substr(position, size));
  for_each_overlap(*this, position, size, [&](uint64_t begin, uint64_t end, uint64_t in_was) {
    bytes.replace(begin - position, end - begin, was.substr(in_was, end - begin));
  });
  return bytes;
}

ReplacedArchive read_replaced_archive(const ReplacedBytes& data, uint64_t memory_cap,
                                      const std::function<void()>& between_entries) {
  ReplacedArchive archive;
  archive.source = source_in_memory(data.replaced);
  archive.checked = [data](const EntryData& entry) {
    if (!data.changed(entry.position, entry.compressed_size)) return false;
    EntryData as_it_was = entry;
    as_it_was.position = 0;
    check_entry_data(data.original(entry.position, entry.compressed_size), as_it_was);
    return true;
  };
  archive.plan = plan_copy(archive.source, archive.checked, memory_cap, between_entries);
  check_names_kept_apart(data, archive.plan.entries);
  return archive;
}

// A start changes only which bytes before the archive's records are seen,
// so the directory is read once, and of the starts from which it reads the
// highest is tried: every lower one would fail as it does. It is read
// where the copy reads it, in the replaced bytes.
size_t copy_embedded_archive(const ReplacedBytes& data, uint64_t memory_cap,
                             const ArchiveAttempt& copy,
                             const std::function<void()>& between_entries) {
  const DirectoryReach reach = directory_reach(data.replaced, memory_cap);
  const std::vector<size_t> candidates = signature_positions(data.replaced);
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (!directory_reads_from(reach, data.replaced, *candidate, memory_cap)) continue;
    try {
      copy(*candidate, read_replaced_archive(data.from(*candidate), memory_cap, between_entries));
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
