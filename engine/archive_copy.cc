#include "archive_copy.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "deflate_join.h"
#include "ordered_work.h"
#include "path_tree.h"
#include "presets.h"
#include "update_to_quelmira2.h"
#include "zip_decoders.h"

namespace updateToQuelmira2 {

namespace {

constexpr int kDeflateLevel = 6;

// The name as messages show it: a NUL in it, which ends the name in the
// copy, as "\0".
std::string shown_name(const ZipEntry& entry) {
  std::string shown;
  for (char c : entry.text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

// An earlier entry of a name that a later one replaces: checked in all that
// needs no decoding; a stored one's CRC-32 costs none.
void check_replaced_entry(const ArchiveSource& source, const ZipEntry& entry,
                          const EntryCheck& checked_by_caller) {
  if (entry.method == kMethodStored && !(checked_by_caller && checked_by_caller(entry_data(entry))))
    EntryReader(source, entry, kNoMemoryLimit).finish();
}

}  // namespace

CopyPlan plan_copy(const ArchiveSource& source, const EntryCheck& checked_by_caller,
                   uint64_t memory_cap, const std::function<void()>& between_entries) {
  CopyPlan plan;
  plan.entries = read_zip_directory(source, memory_cap);
  const std::vector<ZipEntry>& entries = plan.entries;
  std::unordered_map<std::string_view, size_t> last_of_text;
  for (size_t i = 0; i < entries.size(); ++i) last_of_text[entries[i].text] = i;

  std::vector<CopyPlan::File> files;  // in directory order
  // The tree refers to the files' names, which must not move.
  files.reserve(entries.size());
  PathTree paths;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (between_entries) between_entries();
    const ZipEntry& entry = entries[i];
    check_decodable(entry);
    std::string name = safe_path(entry.text);
    if (entry.folder) continue;
    if (name.empty()) throw Error("ZIP entry " + entry.name + ": name leaves no file name");
    if (last_of_text[entry.text] != i) {
      check_replaced_entry(source, entry, checked_by_caller);
      continue;
    }
    ZipName written = encode_name(name, (entry.flags & kFlagUtf8Name) != 0);
    files.push_back({i, std::move(name), std::move(written)});
    if (const std::optional<size_t> other = paths.add(files.back().name, files.size() - 1))
      throw Error("entries " + shown_name(entries[files[*other].entry]) + " and " +
                  shown_name(entry) + " would both be written as " + files.back().name);
  }
  if (const auto inside = paths.file_inside_file())
    throw Error("entry " + shown_name(entries[files[inside->first].entry]) +
                " would be written inside the file " +
                shown_name(entries[files[inside->second].entry]));
  for (size_t f : paths.order()) plan.files.push_back(std::move(files[f]));
  return plan;
}

void check_files_data(const ArchiveSource& source, const CopyPlan& plan, uint64_t memory_cap,
                      const std::function<void()>& between_entries) {
  std::vector<size_t> entries;
  for (const CopyPlan::File& f : plan.files) entries.push_back(f.entry);
  std::sort(entries.begin(), entries.end());
  for (size_t entry : entries) {
    if (between_entries) between_entries();
    EntryReader(source, plan.entries[entry], memory_cap).finish();
  }
}

namespace {

// Thrown by a piece whose file an earlier piece already failed in; never
// seen, since the earlier failure is thrown first.
struct Skipped : std::runtime_error {
  Skipped() : std::runtime_error("skipped") {}
};

// Reading runs in the pieces' order, one piece at a time, so that one
// decoder is alive at a time and failures come in the copy's order; the
// deflating runs side by side.
struct ReadingTurns {
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;
  bool failed = false;

  // Piece `i`'s place in the reading order, held from the start of its
  // step: however the step ends, even before it reads, its turn is passed
  // on, or the later pieces would wait for it for ever.
  struct Turn {
    ReadingTurns& turns;
    size_t i;
    bool taken = false;
    bool done = false;  // read in full
    Turn(ReadingTurns& turns, size_t i) : turns(turns), i(i) {}
    // Waits for the turn; throws Skipped when an earlier piece failed.
    void take() {
      std::unique_lock<std::mutex> lock(turns.mutex);
      turns.changed.wait(lock, [&] { return turns.next == i; });
      taken = true;
      if (turns.failed) throw Skipped();
    }
    ~Turn() {
      std::unique_lock<std::mutex> lock(turns.mutex);
      if (!taken) turns.changed.wait(lock, [&] { return turns.next == i; });
      if (!done) turns.failed = true;
      ++turns.next;
      turns.changed.notify_all();
    }
  };
};

// A step reads and deflates either one piece of a file given in several,
// or a run of files of one piece each, of up to kGroupSize bytes in all:
// many small files then cost few hand-offs between threads, and the steps
// under way hold little more than small files did one by one.
constexpr size_t kMostFilesInStep = 256;
constexpr uint64_t kGroupSize = 64 << 10;

// The files of the copy in the units that steps take them in.
struct Units {
  std::vector<size_t> first_file;  // of each unit, in the plan's files
  std::vector<uint64_t> first_step;
  uint64_t steps = 0;
};

Units units_of(const std::vector<CopiedFile>& files) {
  Units units;
  uint64_t group_size = 0;  // of the run of one-piece files being grouped
  for (size_t f = 0; f < files.size(); ++f) {
    const uint64_t pieces = pieces_of(files[f].size);
    const bool joins = pieces == 1 && !units.first_file.empty() && group_size > 0 &&
                       f - units.first_file.back() < kMostFilesInStep && group_size < kGroupSize &&
                       files[f].size <= kGroupSize - group_size;
    if (joins) {
      group_size += std::max<uint64_t>(files[f].size, 1);
      continue;
    }
    units.first_file.push_back(f);
    units.first_step.push_back(units.steps);
    // What a file declares is not held, since its data may end long before.
    units.steps += std::min(pieces, UINT64_MAX / 2 - units.steps);
    group_size = pieces == 1 ? std::max<uint64_t>(files[f].size, 1) : 0;
  }
  return units;
}

// A piece of a file: its bytes at [data_begin, data_end) of its step's data,
// deflated at [deflated_begin, deflated_end) of its step's deflated bytes.
struct Piece {
  size_t file = 0;  // in the plan's files
  uint64_t index = 0;
  bool last = false;
  // The CRC-32 of the piece's bytes where reading gave it: a file of one
  // piece that nothing changed.
  std::optional<uint32_t> crc;
  size_t data_begin = 0, data_end = 0;
  size_t deflated_begin = 0, deflated_end = 0;
};

// What a step holds, kept for later steps so that its buffers are not
// allocated anew each time.
struct StepWork {
  std::vector<Piece> pieces;
  std::string data;
  std::string deflated;
};

// Steps' buffers not in use.
class StepPool {
 public:
  std::unique_ptr<StepWork> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return std::make_unique<StepWork>();
    std::unique_ptr<StepWork> work = std::move(idle_.back());
    idle_.pop_back();
    return work;
  }
  void give_back(std::unique_ptr<StepWork> work) {
    work->pieces.clear();
    work->data.clear();
    work->deflated.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(work));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<StepWork>> idle_;
};

}  // namespace

CopiedArchive copy_archive(const ArchiveSource& source, const CopyPlan& plan, std::FILE* out,
                           const std::string& shown_path, const CopyChanges& changes,
                           const EntryCheck& checked_by_caller, uint64_t memory_cap,
                           RunPools& pools, const std::function<void()>& between_pieces) {
  CopiedArchive copied;
  for (const CopyPlan::File& file : plan.files) {
    const ZipEntry& entry = plan.entries[file.entry];
    copied.files.push_back({file.name, entry.name, entry.size, entry.crc, file.written});
  }
  const Units units = units_of(copied.files);
  // The pieces of step `i`, their bytes not yet read.
  auto pieces_at = [&](size_t i, std::vector<Piece>& pieces) {
    const size_t u =
        static_cast<size_t>(std::upper_bound(units.first_step.begin(), units.first_step.end(), i) -
                            units.first_step.begin() - 1);
    const size_t first = units.first_file[u];
    const size_t end =
        u + 1 < units.first_file.size() ? units.first_file[u + 1] : plan.files.size();
    if (pieces_of(copied.files[first].size) > 1) {
      const uint64_t index = i - units.first_step[u];
      pieces.emplace_back().file = first;
      pieces.back().index = index;
      pieces.back().last = index + 1 == pieces_of(copied.files[first].size);
      return;
    }
    for (size_t f = first; f < end; ++f) {
      pieces.emplace_back().file = f;
      pieces.back().last = true;
    }
  };

  ReadingTurns turns;
  std::unique_ptr<EntryReader> reader;  // of the file being read
  std::string head;                     // a preset's piece while it is re-labelled
  auto read_piece = [&](Piece& piece, std::string& data) {
    const CopyPlan::File& file = plan.files[piece.file];
    const ZipEntry& entry = plan.entries[file.entry];
    piece.data_begin = data.size();
    if (file.name == changes.replaced_name) {
      data.append(changes.replaced_content.substr(
          std::min<size_t>(changes.replaced_content.size(), piece.index * kPieceSize), kPieceSize));
      piece.data_end = data.size();
      return;
    }
    if (piece.index == 0) {
      const bool vouched = checked_by_caller && checked_by_caller(entry_data(entry));
      reader = std::make_unique<EntryReader>(source, entry, memory_cap, vouched);
    }
    reader->read(data, kPieceSize);
    piece.data_end = data.size();
    // Data that ends before its declared size fails here, not pieces later.
    if (piece.last || piece.data_end - piece.data_begin < kPieceSize) {
      reader->finish();
      copied.files[piece.file].crc = reader->crc();
      if (piece.index == 0) piece.crc = reader->crc();
      reader.reset();
    }
    if (piece.index == 0 && changes.is_preset && changes.is_preset(file.name)) {
      head.assign(data, piece.data_begin, piece.data_end - piece.data_begin);
      if (relabel_preset(head)) {
        data.replace(piece.data_begin, head.size(), head);  // of the same length
        copied.relabelled.push_back(piece.file);
        piece.crc.reset();
      }
    }
  };

  StepPool pool;
  std::mutex steps_mutex;
  std::map<size_t, std::unique_ptr<StepWork>> in_flight;  // produced, not yet written

  ZipWriter writer(out, shown_path, std::time(nullptr));
  run_in_order(
      pools.threads, static_cast<size_t>(units.steps),
      [&](size_t i) {
        std::optional<ReadingTurns::Turn> turn(std::in_place, turns, i);
        std::unique_ptr<StepWork> work = pool.take();
        pieces_at(i, work->pieces);
        // Room for what the files declare, which a piece never exceeds.
        size_t declared = 0, bound = 0;
        for (const Piece& piece : work->pieces) {
          const uint64_t size = copied.files[piece.file].size;
          const size_t n = static_cast<size_t>(
              std::min<uint64_t>(kPieceSize, size - std::min(size, piece.index * kPieceSize)));
          declared += n;
          bound += deflated_bound(n);
        }
        work->data.reserve(declared);
        work->deflated.reserve(bound);
        turn->take();
        for (Piece& piece : work->pieces) read_piece(piece, work->data);
        turn->done = true;
        turn.reset();
        for (Piece& piece : work->pieces) {
          piece.deflated_begin = work->deflated.size();
          deflate_piece_into(work->deflated, pools.compressors,
                             std::string_view(work->data)
                                 .substr(piece.data_begin, piece.data_end - piece.data_begin),
                             kDeflateLevel, piece.last, /*in_place=*/true);
          piece.deflated_end = work->deflated.size();
        }
        const std::lock_guard<std::mutex> lock(steps_mutex);
        in_flight.emplace(i, std::move(work));
      },
      [&](size_t i) {
        std::unique_ptr<StepWork> work;
        {
          const std::lock_guard<std::mutex> lock(steps_mutex);
          auto found = in_flight.find(i);
          work = std::move(found->second);
          in_flight.erase(found);
        }
        const std::string_view data = work->data, deflated = work->deflated;
        for (const Piece& piece : work->pieces) {
          if (between_pieces) between_pieces();
          if (piece.index == 0)
            writer.begin_entry(copied.files[piece.file].written, copied.files[piece.file].size);
          writer.add_piece(
              data.substr(piece.data_begin, piece.data_end - piece.data_begin),
              deflated.substr(piece.deflated_begin, piece.deflated_end - piece.deflated_begin),
              piece.crc);
        }
        pool.give_back(std::move(work));
      });
  writer.finish();
  return copied;
}

}  // namespace updateToQuelmira2
