#include "zip_write.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

#include "deflate_join.h"
#include "error.h"
#include "files.h"
#include "platform.h"
#include "test_support.h"
#include "test_zip_fixtures.h"
#include "zip_entry_reader.h"

namespace updateToQuelmira2 {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Numbered lines, so that pieces lost or out of order show.
std::string numbered_lines(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "<Line n=\"" + std::to_string(i) + "\"/>\n";
  text.resize(size);
  return text;
}

// The `index`th piece of an entry, of `size` bytes.
using PieceSource = std::function<std::string(uint64_t index, size_t size)>;

// Gives the writer an entry of `size` bytes as the copy does: in its
// pieces, each deflated on its own.
void add_entry(ZipWriter& writer, const std::string& name, uint64_t size,
               const PieceSource& piece) {
  writer.begin_entry(utf8_name(name), size);
  IdleCompressors idle;
  const uint64_t count = pieces_of(size);
  for (uint64_t i = 0; i < count; ++i) {
    const std::string data =
        piece(i, static_cast<size_t>(std::min<uint64_t>(kPieceSize, size - i * kPieceSize)));
    writer.add_piece(data, deflate_piece(idle, data, 6, i + 1 == count));
  }
}

void add_files(ZipWriter& writer, const Files& files) {
  for (const auto& [name, data] : files)
    add_entry(writer, name, data.size(), [&, &data = data](uint64_t i, size_t size) {
      return data.substr(i * kPieceSize, size);
    });
}

// Opens `path` for writing; the test fails when it cannot.
FilePtr created(const std::string& path, const char* mode = "wb") {
  std::error_code ec;
  FilePtr file(open_file(path, mode, &ec));
  if (!file) throw Error("cannot create " + path + ": " + ec.message());
  return file;
}

// Writes `head`, then the archive that `fill` gives the writer, into the
// file at `path`.
void write_archive(const std::string& path, const std::function<void(ZipWriter&)>& fill,
                   std::time_t written = std::time(nullptr), const std::string& head = "") {
  FilePtr file = created(path);
  ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), file.get()), head.size());
  ZipWriter writer(file.get(), path, written);
  fill(writer);
  writer.finish();
  ASSERT_EQ(std::fclose(file.release()), 0);
}

// The archive's files as our reader decodes them, in directory order.
Files read_back(const std::string& path) {
  const std::string bytes = read_file(path);
  const ArchiveSource source = source_in_memory(bytes);
  Files files;
  for (const ZipEntry& entry : read_zip_directory(source))
    files.emplace_back(entry.name, read_entry(source, entry, kNoMemoryLimit));
  return files;
}

const Files kFiles = {
    {"b.txt", "bravo\n"},
    {"Samples/long.xml", numbered_lines(3'500'000)},  // in pieces
    {"empty", ""},
    {"Presets/Lead \xC3\xA9t\xC3\xA9.vstpreset", std::string(3000, 'p')},
    {"a/deep/er/d.bin", std::string("\0\1\2\3\xFF", 5)},
};

constexpr const char* kPythonList =
    "python3 -c 'import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "assert z.testzip() is None\n"
    "print(\"\\n\".join(i.filename + \" %d %d\" % (i.flag_bits, i.compress_type) "
    "for i in z.infolist()))' ";

// Each entry deflated, in the order given, the UTF-8 flag only on the
// non-ASCII name; also behind other bytes, its offsets counting from its
// own start as a Bitwig project's do.
TEST(ZipWrite, ArchivesPassOtherReaders) {
  std::string expected;
  for (const auto& [name, data] : kFiles)
    expected += name + (name.starts_with("Presets/") ? " 2048 8\n" : " 0 8\n");
  for (const std::string head : {"", "BtWg project data\n"}) {
    SCOPED_TRACE(head);
    TestDir dir;
    const std::string archive = dir / "out.zip";
    write_archive(
        archive, [](ZipWriter& w) { add_files(w, kFiles); }, std::time(nullptr), head);
    EXPECT_EQ(read_back(archive), kFiles);
#ifdef _WIN32
    // No unzip, 7z or Python here: the Linux side tests the archive with
    // them afterwards (unzip warns of bytes in front of one, so only the one
    // that stands alone), and the central directory is listed as Python
    // lists it.
    if (head.empty()) hand_to_linux_check(archive);
    std::string output;
    for (const ListedEntry& e : list_central_directory(read_file(archive)))
      output += e.name + " " + std::to_string(e.flags) + " " + std::to_string(e.method) + "\n";
#else
    const std::string quoted = shell_quote(archive);
    if (head.empty()) {  // the others warn of bytes before an archive
      EXPECT_TRUE(succeeds("unzip -t " + quoted));
      EXPECT_TRUE(succeeds("7z t " + quoted));
      ASSERT_TRUE(
          succeeds("cd " + shell_quote(dir.path) + " && mkdir u && cd u && unzip -q " + quoted));
      Files unpacked(kFiles.size());
      for (size_t i = 0; i < kFiles.size(); ++i)
        unpacked[i] = {kFiles[i].first, read_file(dir / ("u/" + kFiles[i].first))};
      EXPECT_EQ(unpacked, kFiles);
    }
    int status = -1;
    const std::string output = run(kPythonList + quoted + " 2>&1", &status);
    ASSERT_EQ(status, 0) << output;
#endif
    EXPECT_EQ(output, expected);
  }
}

// CRC-32s that the caller gives, of pieces or of a whole entry, make the
// same archive as those the writer computes: here small entries, and one
// in pieces that compress so well that its header is still waiting to be
// written when its sizes are known.
TEST(ZipWrite, GivenCrcsMakeTheSameArchive) {
  const Files files = {{"a.txt", "alpha\n"},
                       {"zeros.bin", std::string(3 * kPieceSize + 7, '\0')},
                       {"empty", ""},
                       {"b.txt", numbered_lines(5000)}};
  TestDir dir;
  const std::time_t written = std::time(nullptr);
  write_archive(
      dir / "computed.zip", [&](ZipWriter& w) { add_files(w, files); }, written);
  write_archive(
      dir / "given.zip",
      [&](ZipWriter& w) {
        IdleCompressors idle;
        for (const auto& [name, data] : files) {
          w.begin_entry(utf8_name(name), data.size());
          const uint64_t count = pieces_of(data.size());
          for (uint64_t i = 0; i < count; ++i) {
            const std::string piece = data.substr(i * kPieceSize, kPieceSize);
            w.add_piece(piece, deflate_piece(idle, piece, 6, i + 1 == count),
                        static_cast<uint32_t>(libdeflate_crc32(0, piece.data(), piece.size())));
          }
        }
      },
      written);
  EXPECT_EQ(read_file(dir / "given.zip"), read_file(dir / "computed.zip"));
  EXPECT_EQ(read_back(dir / "given.zip"), files);
}

// Zip64 records where the classic ones cannot hold a value: here an
// entry count and an entry's size.
TEST(ZipWrite, Zip64WhereNeeded) {
  TestDir dir;
  const std::string many = dir / "many.zip";
  IdleCompressors idle;
  const std::string nothing = deflate_piece(idle, "", 6, true);
  write_archive(many, [&](ZipWriter& w) {
    for (int i = 0; i < 70000; ++i) {
      w.begin_entry({std::to_string(i) + ".txt"}, 0);
      w.add_piece("", nothing);
    }
  });
  const uint64_t big_size = uint64_t{1} << 32 | 5;
  const std::string big = dir / "big.zip";
  write_archive(big, [&](ZipWriter& w) {
    add_files(w, {{"before.txt", "before"}});
    // Every piece but the last is alike.
    const std::string zeros(kPieceSize, '\0'), deflated = deflate_piece(idle, zeros, 6, false);
    w.begin_entry({"zeros.bin"}, big_size);
    for (uint64_t i = 1; i < pieces_of(big_size); ++i) w.add_piece(zeros, deflated);
    const std::string_view last = std::string_view(zeros).substr(0, big_size % kPieceSize);
    w.add_piece(last, deflate_piece(idle, last, 6, true));
    add_files(w, {{"after.txt", "after"}});
  });
  const std::string big_bytes = read_file(big);
  const std::vector<ZipEntry> entries = read_zip_directory(source_in_memory(big_bytes));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].size, big_size);
  EXPECT_EQ(read_entry(source_in_memory(big_bytes), entries[2], kNoMemoryLimit), "after");
  EXPECT_EQ(read_zip_directory(source_in_memory(read_file(many))).size(), 70000u);
#ifdef _WIN32
  hand_to_linux_check(many);
#else
  EXPECT_TRUE(succeeds("unzip -tqq " + shell_quote(many)));
  // The records, and the first bytes of the zeros, as Python reads them.
  int status = -1;
  const std::string output =
      run("python3 -c 'import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1])\n"
          "print([(i.filename, i.file_size) for i in z.infolist()],\n"
          "      z.open(\"zeros.bin\").read(4), z.read(\"after.txt\"))' " +
              shell_quote(big) + " 2>&1",
          &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "[('before.txt', 6), ('zeros.bin', " + std::to_string(big_size) +
                        "), ('after.txt', 5)] b'\\x00\\x00\\x00\\x00' b'after'\n");
#endif
}

// An entry far larger than a piece, written by a process of its own whose
// peak memory is measured; the archive is tested there too.
TEST(ZipWrite, MemoryDoesNotGrowWithAnEntry) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's quarantine holds freed memory";
  constexpr size_t kSize = 128 << 20;
#ifdef __GLIBC__
  // The child's peak starts at what this process holds, earlier tests' freed
  // memory included.
  malloc_trim(0);
#endif
  const ChildOutcome outcome = run_in_child([&] {
    TestDir dir;
    write_archive(dir / "out.zip", [](ZipWriter& w) {
      add_entry(w, "long.wav", kSize, [](uint64_t index, size_t size) {
        std::string piece(size, '\0');
        // Quick to deflate, yet not all alike.
        for (size_t at = 0; at < size; at += 1 << 16)
          piece.replace(at, 8, std::to_string(10000000 + index * 100 + at / (1 << 16)));
        return piece;
      });
    });
    const ::testing::AssertionResult intact = zip_intact(dir / "out.zip");
    return intact ? std::string("written") : std::string(intact.message());
  });
  EXPECT_EQ(outcome.result, "written");
  EXPECT_LT(outcome.peak_memory, kSize / 4);
}

// The entries' time is the one given, in local time, within the years a
// DOS date holds.
TEST(ZipWrite, EntryTimeIsTheConversions) {
  using namespace std::chrono;
  const std::time_t in_2021 = system_clock::to_time_t(sys_days{year{2021} / 6 / 15} + hours{12} +
                                                      minutes{34} + seconds{57});
  const std::tm t = local_time(in_2021);
  char in_2021_text[96];
  std::snprintf(in_2021_text, sizeof in_2021_text, "(%d, %d, %d, %d, %d, %d)", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec / 2 * 2);
  const struct {
    std::time_t written;
    std::string expected;
  } cases[] = {
      {in_2021, in_2021_text},
      {system_clock::to_time_t(sys_days{year{1975} / 3 / 1}), "(1980, 1, 1, 0, 0, 0)"},
      {system_clock::to_time_t(sys_days{year{2110} / 3 / 1}), "(2107, 12, 31, 23, 59, 58)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TestDir dir;
    write_archive(
        dir / "out.zip",
        [](ZipWriter& w) {
          add_files(w, {{"f.txt", "x"}});
        },
        c.written);
#ifdef _WIN32
    const std::vector<ListedEntry> listed = list_central_directory(read_file(dir / "out.zip"));
    ASSERT_EQ(listed.size(), 1u);
    char output[96];
    std::snprintf(output, sizeof output, "(%d, %d, %d, %d, %d, %d)\n", (listed[0].date >> 9) + 1980,
                  listed[0].date >> 5 & 15, listed[0].date & 31, listed[0].time >> 11,
                  listed[0].time >> 5 & 63, (listed[0].time & 31) * 2);
#else
    int status = -1;
    const std::string output =
        run("python3 -c 'import sys, zipfile; "
            "print(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time)' " +
                shell_quote(dir / "out.zip") + " 2>&1",
            &status);
    ASSERT_EQ(status, 0) << output;
#endif
    EXPECT_EQ(output, c.expected + "\n");
  }
}

TEST(ZipWrite, NoEntriesGiveAnEmptyArchive) {
  TestDir dir;
  write_archive(dir / "out.zip", [](ZipWriter&) {});
  EXPECT_EQ(read_file(dir / "out.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipWrite, UnwritableArchiveNamesIt) {
  TestDir dir;
  put_file(dir / "read-only.zip", "");
  const std::string long_name(0x10000, 'n');
  const std::string shown = dir / "Song_Quelmira2.song";
  const struct {
    const char* name;
    Files files;
    std::string cause;
  } cases[] = {
      {"a file open for reading", {{"f.txt", "x"}}, error_text(EBADF)},
      {"a name too long for ZIP", {{long_name, "x"}}, "entry name too long for ZIP: " + long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePtr file = created(dir / "read-only.zip", "rb");
    ZipWriter writer(file.get(), shown, std::time(nullptr));
    try {
      add_files(writer, c.files);
      writer.finish();
      ADD_FAILURE() << "no error";
    } catch (const ArchiveWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + shown + ": " + c.cause);
    }
  }
}

}  // namespace
}  // namespace updateToQuelmira2
