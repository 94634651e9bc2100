#include "archive_copy.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "deflate_join.h"
#include "ordered_work.h"
#include "presets.h"
#include "update_to_quelmira2.h"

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

std::string joined(const std::vector<std::string>& components) {
  std::string name;
  for (const std::string& component : components) name += (name.empty() ? "" : "/") + component;
  return name;
}

// An earlier entry of a name that a later one replaces: checked in all that
// needs no decoding; a stored one's CRC-32 costs none.
void check_replaced_entry(const ArchiveSource& source, const ZipEntry& entry,
                          const EntryCheck& checked_by_caller) {
  if (entry.method == kMethodStored && !(checked_by_caller && checked_by_caller(entry_data(entry))))
    EntryReader(source, entry, kNoMemoryLimit).finish();
}

// Files in the copy's order: a folder's own files, then its subfolders,
// each in the order the directory first names it.
struct Folder {
  std::vector<size_t> files;  // in CopyPlan::files as first listed
  std::vector<std::pair<std::string, std::unique_ptr<Folder>>> folders;
  std::map<std::string, Folder*> by_name;

  Folder& subfolder(const std::string& name) {
    if (auto found = by_name.find(name); found != by_name.end()) return *found->second;
    folders.emplace_back(name, std::make_unique<Folder>());
    return *(by_name[name] = folders.back().second.get());
  }
  void list(const std::vector<CopyPlan::File>& files, std::vector<CopyPlan::File>& out) const {
    for (size_t i : this->files) out.push_back(files[i]);
    for (const auto& [name, folder] : folders) folder->list(files, out);
  }
};

// Refuses a file whose path runs through another file; `entry_of_path`
// has each file's entry by its path.
void check_no_file_holds_another(const std::vector<CopyPlan::File>& files,
                                 const std::vector<ZipEntry>& entries,
                                 const std::map<std::string, size_t>& entry_of_path) {
  for (const CopyPlan::File& f : files)
    for (size_t slash = f.name.find('/'); slash != std::string::npos;
         slash = f.name.find('/', slash + 1))
      if (auto outer = entry_of_path.find(f.name.substr(0, slash)); outer != entry_of_path.end())
        throw Error("entry " + shown_name(entries[f.entry]) + " would be written inside the file " +
                    shown_name(entries[outer->second]));
}

}  // namespace

CopyPlan plan_copy(const ArchiveSource& source, const EntryCheck& checked_by_caller,
                   uint64_t memory_cap) {
  CopyPlan plan;
  plan.entries = read_zip_directory(source, memory_cap);
  const std::vector<ZipEntry>& entries = plan.entries;
  std::map<std::string, size_t> last_of_text;
  for (size_t i = 0; i < entries.size(); ++i) last_of_text[entries[i].text] = i;

  std::vector<CopyPlan::File> files;  // in directory order
  std::map<std::string, size_t> entry_of_path;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    check_decodable(entry);
    const std::vector<std::string> components = safe_name_components(entry.text);
    if (entry.folder) continue;
    if (components.empty()) throw Error("ZIP entry " + entry.name + ": name leaves no file name");
    if (last_of_text[entry.text] != i) {
      check_replaced_entry(source, entry, checked_by_caller);
      continue;
    }
    const std::string name = joined(components);
    const auto [other, inserted] = entry_of_path.emplace(name, i);
    if (!inserted)
      throw Error("entries " + shown_name(entries[other->second]) + " and " + shown_name(entry) +
                  " would both be written as " + name);
    files.push_back({i, name});
  }
  check_no_file_holds_another(files, entries, entry_of_path);

  Folder root;
  for (size_t f = 0; f < files.size(); ++f) {
    Folder* folder = &root;
    const std::string& name = files[f].name;
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1)
      folder = &folder->subfolder(name.substr(start, slash - start));
    folder->files.push_back(f);
  }
  root.list(files, plan.files);
  return plan;
}

void check_files_data(const ArchiveSource& source, const CopyPlan& plan, uint64_t memory_cap) {
  std::vector<size_t> entries;
  for (const CopyPlan::File& f : plan.files) entries.push_back(f.entry);
  std::sort(entries.begin(), entries.end());
  for (size_t entry : entries) EntryReader(source, plan.entries[entry], memory_cap).finish();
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

  // Holds piece `i`'s turn while it lives.
  struct Turn {
    ReadingTurns& turns;
    size_t i;
    bool done = false;
    Turn(ReadingTurns& turns, size_t i) : turns(turns), i(i) {
      std::unique_lock<std::mutex> lock(turns.mutex);
      turns.changed.wait(lock, [&] { return turns.next == i; });
      if (turns.failed) {
        ++turns.next;
        turns.changed.notify_all();
        throw Skipped();
      }
    }
    ~Turn() {
      std::lock_guard<std::mutex> lock(turns.mutex);
      if (!done) turns.failed = true;
      ++turns.next;
      turns.changed.notify_all();
    }
  };
};

struct Piece {
  size_t file = 0;  // in the plan's files
  uint64_t index = 0;
  bool last = false;
  std::string data;
  std::string deflated;
};

}  // namespace

CopiedArchive copy_archive(const ArchiveSource& source, const CopyPlan& plan, std::FILE* out,
                           const std::string& shown_path, const CopyChanges& changes,
                           const EntryCheck& checked_by_caller, uint64_t memory_cap,
                           const std::function<void()>& between_pieces) {
  CopiedArchive copied;
  // The pieces are numbered through the files; what a file declares is not
  // held, since its data may end long before.
  std::vector<uint64_t> first_piece;
  uint64_t pieces = 0;
  for (const CopyPlan::File& file : plan.files) {
    const ZipEntry& entry = plan.entries[file.entry];
    copied.files.push_back({file.name, entry.name, entry.size, entry.crc});
    first_piece.push_back(pieces);
    pieces += std::min(pieces_of(entry.size), UINT64_MAX / 2 - pieces);
  }
  auto piece_at = [&](size_t i) {
    const size_t f = static_cast<size_t>(
        std::upper_bound(first_piece.begin(), first_piece.end(), i) - first_piece.begin() - 1);
    const uint64_t index = i - first_piece[f];
    return Piece{f, index, index + 1 == pieces_of(copied.files[f].size), {}, {}};
  };
  std::mutex pieces_mutex;
  std::map<size_t, Piece> in_flight;  // produced, not yet written

  ReadingTurns turns;
  std::unique_ptr<EntryReader> reader;  // of the file being read
  auto read_piece = [&](Piece& piece) {
    const CopyPlan::File& file = plan.files[piece.file];
    const ZipEntry& entry = plan.entries[file.entry];
    if (file.name == changes.replaced_name) {
      piece.data = changes.replaced_content.substr(piece.index * kPieceSize, kPieceSize);
      return;
    }
    if (piece.index == 0) {
      const bool vouched = checked_by_caller && checked_by_caller(entry_data(entry));
      reader = std::make_unique<EntryReader>(source, entry, memory_cap, vouched);
    }
    reader->read(piece.data, kPieceSize);
    // Data that ends before its declared size fails here, not pieces later.
    if (piece.last || piece.data.size() < kPieceSize) {
      reader->finish();
      copied.files[piece.file].crc = reader->crc();
      reader.reset();
    }
    if (piece.index == 0 && changes.is_preset && changes.is_preset(file.name) &&
        relabel_preset(piece.data))
      copied.relabelled.push_back(piece.file);
  };

  ZipWriter writer(out, shown_path, std::time(nullptr));
  run_in_order(
      static_cast<size_t>(pieces),
      [&](size_t i) {
        Piece piece = piece_at(i);
        {
          ReadingTurns::Turn turn(turns, i);
          read_piece(piece);
          turn.done = true;
        }
        piece.deflated = deflate_piece(piece.data, kDeflateLevel, piece.last);
        const std::lock_guard<std::mutex> lock(pieces_mutex);
        in_flight.emplace(i, std::move(piece));
      },
      [&](size_t i) {
        Piece piece;
        {
          const std::lock_guard<std::mutex> lock(pieces_mutex);
          auto found = in_flight.find(i);
          piece = std::move(found->second);
          in_flight.erase(found);
        }
        if (between_pieces) between_pieces();
        if (piece.index == 0)
          writer.begin_entry(copied.files[piece.file].name, copied.files[piece.file].size);
        writer.add_piece(piece.data, piece.deflated);
      });
  writer.finish();
  return copied;
}

}  // namespace updateToQuelmira2
