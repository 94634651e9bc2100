/*
 * Checks decoding from both sides: archives by several methods and tools must copy to the tree
 * they were made from, and wrong, refused or oversized entries must stop with the right message.
 * Other tests follow when the caller's check is asked and what its answer changes. The last one
 * needs streams that decode to over 100 MiB, so helpers write deflate and bzip2 data bit by bit,
 * and a child process copies them while its peak memory is measured.
 */
#include "zip_entry_reader.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "archive_copy.h"
#include "error.h"
#include "files.h"
#include "test_support.h"
#include "zip_archive_entries.h"
#include "test_zip_copy_support.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {
namespace {

TEST(ZipEntryReader, EveryMethodFromTheCodecLibraries) {
  for (uint16_t method : {kMethodStored, kMethodDeflate, kMethodBzip2, kMethodLzma}) {
    SCOPED_TRACE(method);
    TestDir dir;
    const Tree tree = sample_tree(false);
    put_file(dir / "out.zip", zip_archive(entries_of(tree, method)));
    expect_copies(dir / "out.zip", tree);
  }
}

#ifndef _WIN32  // Windows has none of these tools; the test above has their methods
// Ends in a space, so that a test can append the name of the zipfile constant to use, which
// getattr() looks up.
constexpr const char* kPython =
    "python3 -c 'import sys, zipfile, os\n"
    "z = zipfile.ZipFile(\"../out.zip\", \"w\", getattr(zipfile, sys.argv[1]))\n"
    "z.comment = b\"made by Python\"\n"
    "[z.write(os.path.join(d, f)) for d, _, fs in os.walk(\".\") for f in fs]' ";

TEST(ZipEntryReader, ArchivesOfOtherTools) {
  struct Case {
    std::string command;  // run in the tree's folder, writes ../out.zip
    bool ascii_only;      // Info-ZIP's zip stores UTF-8 names without flag bit 11
  } cases[] = {
      {"zip -q -r ../out.zip .", true},
      {"zip -q -0 -r ../out.zip .", true},
      {"7z a -tzip -bd -bso0 ../out.zip .", false},
      {"7z a -tzip -mm=BZip2 -bd -bso0 ../out.zip .", false},
      {"7z a -tzip -mm=LZMA -bd -bso0 ../out.zip .", false},
      {std::string(kPython) + "ZIP_DEFLATED", false},
      {std::string(kPython) + "ZIP_BZIP2", false},
      {std::string(kPython) + "ZIP_LZMA", false},
      {std::string(kPython) + "ZIP_STORED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TestDir dir;
    const Tree tree = sample_tree(c.ascii_only);
    put_tree(dir.path + "/src", tree);
    // Runs inside the tree's folder, so names are recorded relative to it and ../out.zip lands
    // beside it, outside what is being packed.
    ASSERT_TRUE(succeeds("cd " + shell_quote(dir / "src") + " && " + c.command));
    expect_copies(dir.path + "/out.zip", tree);
  }
}
#endif

// An entry whose decoding would hold more than the project reserved stops
// the extraction before it is decoded.
TEST(ZipEntryReader, DecodingBeyondTheCapIsRefused) {
  const std::string archive =
      zip_archive({{"take.wav", std::string(4 << 20, 'w'), kMethodDeflate}});
  // The cap equals the decoded size, 4 MiB, and is still too small, because the reader's own chunk
  // and the decoder count as well. The same archive copies under 16 MiB, so the cap alone causes
  // the refusal.
  try {
    copied_tree(source_in_memory(archive), {}, 4 << 20);
    // Without this, a copy that went through would pass the test unnoticed.
    FAIL() << "no error";
  } catch (const NotEnoughMemory& e) {
    EXPECT_STREQ(e.what(), "not enough memory to decode ZIP entry take.wav");
  }
  EXPECT_EQ(copied_tree(source_in_memory(archive), {}, 16 << 20).at("take.wav"),
            std::string(4 << 20, 'w'));
}

TEST(ZipEntryReader, CallerIsAskedWhereTheDataWouldBeChecked) {
  const std::vector<ZipFixtureEntry> entries = {{"Media/", ""},
                                                {"a", "first"},
                                                {"b", "bee", kMethodDeflate},
                                                {"a", "last", kMethodDeflate},
                                                {"b", "second"}};
  const std::string archive = zip_archive(entries);
  std::vector<EntryData> asked;
  EXPECT_EQ(copied_tree(source_in_memory(archive),
                        [&](const EntryData& entry) {
                          // Answering false leaves the CRC-32 check to the reader, so the copy
                          // goes on as if nobody had been asked.
                          asked.push_back(entry);
                          return false;
                        }),
            (Tree{{"a", "last"}, {"b", "second"}}));
  // Not for a folder, nor for an overwritten entry that is not decoded.
  const ZipFixtureEntry* checked[] = {&entries[1], &entries[3], &entries[4]};
  // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
  ASSERT_EQ(asked.size(), std::size(checked));
  for (size_t i = 0; i < asked.size(); ++i) {
    const ZipFixtureEntry& e = *checked[i];
    SCOPED_TRACE(e.name + " " + e.data);
    EXPECT_EQ(asked[i].name, e.name);
    EXPECT_EQ(asked[i].method, e.method);
    EXPECT_EQ(asked[i].crc, libdeflate_crc32(0, e.data.data(), e.data.size()));
    EXPECT_EQ(asked[i].size, e.data.size());
    // Position and compressed size have to mark out exactly the packed bytes, as a caller checking
    // the data itself reads them from the source.
    EXPECT_EQ(archive.substr(asked[i].position, asked[i].compressed_size), packed_data(e));
    EXPECT_NO_THROW(check_entry_data(archive, asked[i]));
  }

  // The caller's own check says what extraction would.
  auto check_error = [](std::string_view source, const EntryData& entry) -> std::string {
    try {
      check_entry_data(source, entry);
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  };
  std::string damaged = archive;
  // The entry is stored, so its text stands in the archive as it is. Changing a letter leaves the
  // recorded CRC-32 behind.
  damaged[damaged.find("first")] = 'F';
  EXPECT_EQ(check_error(damaged, asked[0]), "ZIP entry a: CRC-32 mismatch");
  EntryData beyond = asked[0];
  // Only 2 bytes are left from here, fewer than the 5 recorded, so the bounds check refuses the
  // entry before a decoder is made.
  beyond.position = archive.size() - 2;
  EXPECT_EQ(check_error(archive, beyond), "ZIP entry a: data ends early");
}

TEST(ZipEntryReader, EntriesTheCallerVouchesForAreWrittenUnchecked) {
  // The data and size are right and one bit of the CRC-32 is wrong, so whether the copy succeeds
  // depends only on who checks it.
  const ZipFixtureEntry wrong_crc{"f", kStored, kMethodStored,
                                  RecordedContent{kStoredCrc ^ 1, kStored.size()}};
  const EntryCheck vouches = [](const EntryData&) { return true; };
  const EntryCheck leaves_it = [](const EntryData&) { return false; };
  // The return type is spelled out because a body that only throws would give void, which
  // EntryCheck does not accept.
  const EntryCheck refuses = [](const EntryData& entry) -> bool {
    throw Error("refused " + entry.name);
  };
  struct Case {
    const char* what;
    std::vector<ZipFixtureEntry> entries;
    EntryCheck check;
    std::string error;  // "" when it copies
    Tree written;
  } cases[] = {
      {"vouched for", {wrong_crc}, vouches, "", {{"f", kStored}}},
      {"left to the reader", {wrong_crc}, leaves_it, "ZIP entry f: CRC-32 mismatch", {}},
      {"overwritten, vouched for", {wrong_crc, {"f", "last"}}, vouches, "", {{"f", "last"}}},
      {"overwritten, left to the reader",
       {wrong_crc, {"f", "last"}},
       leaves_it,
       "ZIP entry f: CRC-32 mismatch",
       {}},
      {"refused", {{"g", "good"}}, refuses, "refused g", {}},
      {"overwritten, refused", {{"g", "good"}, {"g", "last"}}, refuses, "refused g", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = zip_archive(c.entries);
    try {
      EXPECT_EQ(copied_tree(source_in_memory(archive), c.check), c.written);
      // Reached only when nothing was thrown, so a case that expects an error fails here, while a
      // thrown message is compared in the handler.
      EXPECT_EQ(c.error, "");
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// Resident memory of this process in bytes.
size_t resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  // The second field of statm is the resident size in pages, hence the factor.
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

// A deflate stream of `size` zero bytes (1 + 258 k): a literal and then
// matches of 258 bytes at distance 1, in one block of the fixed code.
std::string deflated_zeros(size_t size) {
  std::string out;
  // Bits wait here until eight are present; between calls fewer than 8 remain.
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int length) {  // LSB first
    bits |= static_cast<uint64_t>(value) << count;
    for (count += length; count >= 8; count -= 8, bits >>= 8) out += static_cast<char>(bits);
  };
  auto put_code = [&](uint32_t code, int length) {  // Huffman codes MSB first
    for (int i = length - 1; i >= 0; --i) put(code >> i & 1, 1);
  };
  put(1, 1);          // final block
  put(1, 2);          // fixed code
  put_code(0x30, 8);  // literal 0
  // The size less one must be a multiple of 258, or `left` would step past 0 and wrap. A size of
  // 517 gives the literal and two matches.
  for (size_t left = size - 1; left > 0; left -= 258) {
    // Length 258 is symbol 285. In the fixed code, symbols 280 to 287 have the 8-bit codes from
    // 0xC0 on, so it is 0xC5, with no extra bits after it.
    put_code(0xC5, 8);  // length 258
    put_code(0, 5);     // distance 1
  }
  put_code(0, 7);  // end of block
  // Pushes out a last partial byte: 7 more bits complete it if at least one is waiting, and add no
  // byte if none is.
  put(0, 7);
  return out;
}

// Bits most significant first, as bzip2 writes them.
uint64_t bits_at(const std::string& bytes, uint64_t pos, int length) {
  // Position 9, for example, is in byte 1 under a shift of 7 - 1 = 6, its second highest bit. The
  // cast keeps a negative char from spreading its sign.
  uint64_t value = 0;
  for (uint64_t i = pos; i < pos + length; ++i)
    value = value << 1 | (static_cast<unsigned char>(bytes[i / 8]) >> (7 - i % 8) & 1);
  return value;
}

// `count` must be the number of bits already in `bytes`, because a new zero byte is appended
// whenever it is a multiple of 8.
void put_bits(std::string& bytes, uint64_t& count, uint64_t value, int length) {
  for (int i = length - 1; i >= 0; --i, ++count) {
    if (count % 8 == 0) bytes += '\0';
    if (value >> i & 1) bytes.back() = static_cast<char>(bytes.back() | 0x80 >> count % 8);
  }
}

// A bzip2 stream of `copies` times the first block that bzip2 makes of
// zeros (blocks stand on their own, each with its CRC); sets `size` to what
// it decodes to.
std::string bzip2_zeros(int copies, size_t* size) {
  constexpr uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
  // Runs are shortened to 5 bytes for up to 259 before they fill a block, so a 100 kB block takes
  // in about 5.2 million zeros. The 6 MiB here therefore fill one block and start another, whose
  // magic marks where the first ends.
  std::string zeros(6 << 20, '\0'), packed(1 << 16, '\0');
  unsigned packed_size = static_cast<unsigned>(packed.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, zeros.data(),
                                     static_cast<unsigned>(zeros.size()), 1, 0, 0),
            BZ_OK);
  packed.resize(packed_size);
  const uint64_t first = 32;  // after "BZh1"
  // Starts behind the first block's own 48-bit magic, so as not to find that one, and moves by
  // single bits because blocks are not aligned to bytes.
  uint64_t next = first + 48;
  while (bits_at(packed, next, 48) != kBlockMagic) ++next;
  const uint32_t block_crc = static_cast<uint32_t>(bits_at(packed, first + 48, 32));
  std::string stream = "BZh1";
  uint64_t count = 32;
  uint32_t combined_crc = 0;
  for (int i = 0; i < copies; ++i) {
    // Copied bit by bit, since a block may end within a byte and the next copy then begins at
    // another alignment.
    for (uint64_t bit = first; bit < next; ++bit)
      put_bits(stream, count, bits_at(packed, bit, 1), 1);
    // The stream's checksum is rotated left by one bit before each block's CRC is mixed in, so it
    // depends on the number of copies.
    combined_crc = (combined_crc << 1 | combined_crc >> 31) ^ block_crc;
  }
  put_bits(stream, count, kEndMagic, 48);
  put_bits(stream, count, combined_crc, 32);
  // Holds the buffer's capacity going in and the decoded length coming out.
  unsigned block_size = static_cast<unsigned>(zeros.size());
  // One block is decoded to learn its length, which is then multiplied. The inner call has copies
  // == 1 and uses its own stream, so the recursion stops there.
  std::string one_block = copies == 1 ? stream : bzip2_zeros(1, size);
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(zeros.data(), &block_size, one_block.data(),
                                       static_cast<unsigned>(one_block.size()), 0, 0),
            BZ_OK);
  *size = size_t{block_size} * copies;
  return stream;
}

uint32_t crc_of_zeros(size_t size) {
  const std::string zeros(1 << 20, '\0');
  // The checksum is carried from one 1 MiB piece to the next, so the zeros are never held whole;
  // the last piece is cut to what remains.
  uint32_t crc = 0;
  for (size_t done = 0; done < size; done += zeros.size())
    crc = libdeflate_crc32(crc, zeros.data(), std::min(zeros.size(), size - done));
  return crc;
}

// The deflated case decodes to 1 + 258 * 520224 = 134217793 bytes, a size of the form
// deflated_zeros() needs.
TEST(ZipEntryReader, LargeEntriesCopyWithBoundedMemory) {
  // About 128 MB of zeros each from a tiny archive, copied in a child
  // process whose peak memory is compared with what it started with.
  const size_t deflated_size = 1 + 258 * 520224;
  size_t bzip2_size = 0;
  const std::string bzip2_data = bzip2_zeros(25, &bzip2_size);
  // Keeps the memory limit below meaningful: a copy that held the whole decoded data would need
  // over 100 MiB, more than twice the allowance.
  ASSERT_GT(bzip2_size, size_t{100} << 20);
  const ZipFixtureEntry cases[] = {
      {"deflated", deflated_zeros(deflated_size), kMethodDeflate,
       RecordedContent{crc_of_zeros(deflated_size), static_cast<uint32_t>(deflated_size)}},
      {"bzip2", bzip2_data, kMethodBzip2,
       RecordedContent{crc_of_zeros(bzip2_size), static_cast<uint32_t>(bzip2_size)}},
  };
  for (const ZipFixtureEntry& entry : cases) {
    SCOPED_TRACE(entry.name);
    const std::string archive = zip_archive({entry});
    // Measured once the archive is built, so that its bytes belong to the starting figure and not
    // to the growth.
    const size_t start = resident_bytes();
    const ChildOutcome outcome = run_in_child([&] {
      TestDir dir;
      const ArchiveSource source = source_in_memory(archive);
      std::error_code ec;
      FilePtr out(open_file(dir / "copy.zip", "wb", &ec));
      RunPools pools;
      const CopiedArchive copied =
          copy_archive(source, plan_copy(source), out.get(), "copy", {}, {}, kNoMemoryLimit, pools);
      // The copy is closed before it is opened again for reading, so that buffered bytes reach the
      // file. release() gives up ownership, which avoids a second close.
      std::fclose(out.release());
      // The child reports the size recorded in the copy as text, which the parent compares with
      // the size it declared.
      return std::to_string(
          read_archive_entries(pools.threads, opened(dir / "copy.zip").get()).at(0).size);
    });
    EXPECT_EQ(outcome.result, std::to_string(entry.recorded->size));
    // AddressSanitizer keeps freed pieces in quarantine, far beyond this.
    if (!kAddressSanitizer) {
      EXPECT_LT(outcome.peak_memory, start + (48 << 20)) << "started at " << start << " bytes";
    }
  }
}

}  // namespace
}  // namespace updateToQuelmira2
