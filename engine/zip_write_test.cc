#include "zip_write.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "error.h"
#include "files.h"
#include "platform.h"
#include "test_support.h"
#include "thread_slots.h"
#include "zip_fixtures.h"
#include "zip_read.h"

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Numbered lines, so that pieces lost or out of order show.
std::string numbered_lines(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "<Line n=\"" + std::to_string(i) + "\"/>\n";
  text.resize(size);
  return text;
}

const Tree kTree = {
    {"b.txt", "bravo\n"},
    {"Samples/long.xml", numbered_lines(3'500'000)},  // deflated in pieces
    {"empty", ""},
    {"Presets/Lead \xC3\xA9t\xC3\xA9.vstpreset", std::string(3000, 'p')},
    {"a/c.txt", "charlie\n"},
    {"a/deep/er/d.bin", std::string("\0\1\2\3\xFF", 5)},
};

constexpr const char* kPythonCheck =
    "python3 -c 'import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "assert z.testzip() is None\n"
    "print(\"\\n\".join(i.filename + \" %d %d\" % (i.flag_bits, i.compress_type) "
    "for i in z.infolist()))' ";

void pack_and_check(bool always_zip64) {
  TestDir dir;
  for (const auto& [relative, data] : kTree) put_file(dir / "tree/" + relative, data);
  // Not "Empty" beside the file "empty": one name on Windows.
  fs::create_directories(dir.path + "/tree/Hollow/Nested");
  const std::string archive = dir.path + "/out.zip";
  overwrite_file(archive, "old content to be replaced");
  pack_tree(dir.path + "/tree", archive, always_zip64);
#ifdef _WIN32
  // No unzip, 7z or Python here: the Linux side tests the archive with them
  // afterwards, and the central directory is listed as Python lists it.
  hand_to_linux_check(archive);
  std::string output;
  for (const ListedEntry& e : list_central_directory(read_file(archive)))
    output += e.name + " " + std::to_string(e.flags) + " " + std::to_string(e.method) + "\n";
#else
  const std::string quoted = shell_quote(archive);
  EXPECT_TRUE(succeeds("unzip -t " + quoted));
  EXPECT_TRUE(succeeds("7z t " + quoted));
  int status = -1;
  std::string output = run("zipinfo " + quoted + " 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("Hollow"), std::string::npos) << output;
  output = run(kPythonCheck + quoted + " 2>&1", &status);
  ASSERT_EQ(status, 0) << output;
#endif
  // One deflated entry per file, no folders.
  EXPECT_EQ(static_cast<size_t>(std::count(output.begin(), output.end(), '\n')), kTree.size());
  for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', end + 1))
    EXPECT_EQ(output.compare(end - 2, 2, " 8"), 0) << output;
  // The root's files come first; UTF-8 flag only on the non-ASCII name.
  const size_t b = output.find("b.txt 0 8"), c = output.find("a/c.txt 0 8");
  EXPECT_NE(b, std::string::npos) << output;
  EXPECT_LT(b, c) << output;
  EXPECT_NE(output.find("Presets/Lead \xC3\xA9t\xC3\xA9.vstpreset 2048 8"), std::string::npos)
      << output;
#ifndef _WIN32
  // Other tools unpack the same contents.
  ASSERT_TRUE(
      succeeds("cd " + shell_quote(dir.path) + " && mkdir u && cd u && unzip -q ../out.zip"));
  EXPECT_EQ(read_tree(dir.path + "/u"), kTree);
#endif
  TestDir ours;
  extract_archive(ArchiveFile{archive}, ours.path);
  EXPECT_EQ(read_tree(ours.path), kTree);
}

TEST(ZipWrite, ArchivesPassOtherReaders) { pack_and_check(false); }

TEST(ZipWrite, Zip64ArchivesPassOtherReaders) { pack_and_check(true); }

TEST(ZipWrite, EntriesPackedSideBySideGiveTheArchiveOfOneThread) {
  TestDir dir;
  std::mt19937 random(5);
  for (int i = 0; i < 120; ++i) {
    std::string data = numbered_lines(i * 997);
    if (i % 4 == 0)
      for (char& c : data) c = static_cast<char>(random());  // incompressible, as audio
    put_file(dir / ("tree/d" + std::to_string(i % 7) + "/f" + std::to_string(i)), data);
  }
  put_file(dir / "tree/d3/long.xml", numbered_lines(2'600'000));
  pack_tree(dir.path + "/tree", dir.path + "/side_by_side.zip");
  {
    const ExtraThreads all(hardware_threads());
    pack_tree(dir.path + "/tree", dir.path + "/one_thread.zip");
  }
  EXPECT_TRUE(read_file(dir / "side_by_side.zip") == read_file(dir / "one_thread.zip"));
  EXPECT_TRUE(zip_intact(dir / "side_by_side.zip"));
}

// The first file in entry order that cannot be read is named, whichever
// thread met it first.
// The message of the Error that packing `tree` into `archive` throws.
std::string packing_error(const std::string& tree, const std::string& archive) {
  try {
    pack_tree(tree, archive);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(ZipWrite, UnreadableFileNamesIt) {
  TestDir dir;
  for (int i = 0; i < 20; ++i)
    put_file(dir / ("tree/a/f" + std::to_string(i)), numbered_lines(5000));
#ifdef _WIN32
  // Files that another handle holds without sharing reading.
  std::vector<HANDLE> held;
  for (const char* name : {"tree/a/held", "tree/held"}) {  // the root's files come first
    put_file(dir / name, "x");
    held.push_back(CreateFileW(to_native(dir / name).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
  }
  const std::string expected = "cannot read held in the temporary folder: " + error_text(EACCES);
#else
  ASSERT_EQ(mkfifo((dir / "tree/a/pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "tree/pipe").c_str(), 0600), 0);  // the root's files come first
  const std::string expected = "cannot read pipe in the temporary folder: not a regular file";
#endif
  EXPECT_EQ(packing_error(dir.path + "/tree", dir.path + "/out.zip"), expected);
#ifdef _WIN32
  for (HANDLE handle : held) CloseHandle(handle);
#endif
}

// A file far larger than a piece, packed by a process of its own whose peak
// memory is measured; the archive is tested there too.
TEST(ZipWrite, MemoryDoesNotGrowWithAFile) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's quarantine holds freed memory";
  constexpr size_t kSize = 128 << 20;
  const ChildOutcome outcome = run_in_child([&] {
    TestDir dir;
    {
      std::filesystem::create_directories(dir / "tree");
      std::ofstream out(dir / "tree/long.wav", std::ios::binary);
      std::string block(1 << 16, '\0');
      for (size_t i = 0; i < kSize / block.size(); ++i) {
        block.replace(0, 8, std::to_string(10000000 + i));  // quick to deflate, yet not all alike
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    pack_tree(dir.path + "/tree", dir.path + "/out.zip");
    const ::testing::AssertionResult intact = zip_intact(dir / "out.zip");
    return intact ? std::string("packed") : std::string(intact.message());
  });
  EXPECT_EQ(outcome.result, "packed");
  EXPECT_LT(outcome.peak_memory, kSize / 4);
}

TEST(ZipWrite, EntryTimeIsTheFilesModificationTime) {
  TestDir dir;
  put_file(dir / "tree/f.txt", "x");
  const auto when = std::chrono::sys_days{std::chrono::year{2021} / 6 / 15} +
                    std::chrono::hours{12} + std::chrono::minutes{34} + std::chrono::seconds{57};
  fs::last_write_time(dir.path + "/tree/f.txt", std::chrono::file_clock::from_sys(when));
  pack_tree(dir.path + "/tree", dir.path + "/out.zip");
  const std::tm t = local_time(std::chrono::system_clock::to_time_t(when));
  char expected[96];
  std::snprintf(expected, sizeof expected, "(%d, %d, %d, %d, %d, %d)", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec / 2 * 2);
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
  EXPECT_EQ(output, std::string(expected) + "\n");
}

TEST(ZipWrite, EmptyTreeGivesEmptyArchive) {
  TestDir dir;
  fs::create_directories(dir.path + "/tree/Empty");
  pack_tree(dir.path + "/tree", dir.path + "/out.zip");
  EXPECT_EQ(read_file(dir.path + "/out.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipWrite, UnwritableArchiveNamesIt) {
  TestDir dir;
  put_file(dir / "tree/f.txt", "x");
  const std::string archive = dir.path + "/missing/out.zip";
  EXPECT_EQ(packing_error(dir.path + "/tree", archive),
            "cannot write " + archive + ": " + error_text(ENOENT));
}

}  // namespace
}  // namespace updateToQuelmira2
