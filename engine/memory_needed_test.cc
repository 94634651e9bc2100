#include "memory_needed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "class_ids.h"
#include "test_converter_support.h"
#include "test_live_set_fixtures.h"
#include "update_to_quelmira2.h"
#include "test_zip_fixtures.h"

namespace updateToQuelmira2 {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// An LZMA entry that declares `size` bytes and asks for a dictionary of
// `dictionary` bytes; it is never decoded here.
ZipFixtureEntry lzma_entry(uint32_t size, uint32_t dictionary) {
  std::string data = zip_lzma("x");
  for (int i = 0; i < 4; ++i) data[5 + i] = static_cast<char>(dictionary >> 8 * i);
  return {"Media/big.bin", data, kMethodLzma, RecordedContent{0, size}};
}

ZipFixtureEntry declared(uint16_t method, uint32_t size) {
  return {"Media/big.bin", method == kMethodDeflate ? raw_deflate("x") : "x", method,
          RecordedContent{0, size}};
}

// What the directory and the codec headers declare counts, what is streamed
// does not: a song or project is estimated from them, not from its file size.
TEST_F(ConverterTest, ProjectsNeedWhatTheirEntriesDeclare) {
  const ZipFixtureEntry document{"Devices/audiosynthfolder.xml", "<A/>", kMethodDeflate};
  write_zip(work("small.song"), {{"Devices/audiosynthfolder.xml", "<A/>"}});
  const uint64_t small = studio_one_memory_needed(work("small.song"));
  struct Case {
    ZipFixtureEntry entry;
    uint64_t least;  // at least this in all
    uint64_t most;   // at most this beyond the small song's estimate
  };
  for (const Case& c : std::vector<Case>{
           {declared(kMethodDeflate, 4 * kMiB), 4 * kMiB, 6 * kMiB},  // decoded whole
           {declared(kMethodDeflate, 5 * kMiB), 0, kMiB},             // in pieces
           {declared(kMethodDeflate, 900 * kMiB), 0, kMiB},
           {declared(kMethodStored, 900 * kMiB), 0, kMiB},
           {lzma_entry(900 * kMiB, 256 * kMiB), 256 * kMiB, 258 * kMiB},
           {lzma_entry(100 * kMiB, 1024 * kMiB), 100 * kMiB, 102 * kMiB},  // no more than it holds
       }) {
    SCOPED_TRACE(std::to_string(c.entry.method) + " " + std::to_string(c.entry.recorded->size));
    const std::string archive = zip_archive({document, c.entry});
    put_file(work("a.song"), archive);
    const uint64_t song = studio_one_memory_needed(work("a.song"));
    EXPECT_GE(song, c.least);
    EXPECT_LE(song, small + c.most);
    // A Bitwig project holds its file twice besides, and no device document.
    const uint64_t repacking = kBufferMemory + repacking_memory(work("a.song"));
    const std::string project = "BtWg " + std::string(4000, 'b') + "\n";
    put_file(work("a.bwproject"), project + zip_archive({document, c.entry}, project.size()));
    EXPECT_GE(bitwig_memory_needed(work("a.bwproject")),
              repacking + 2 * (project.size() + archive.size()));
    EXPECT_LE(bitwig_memory_needed(work("a.bwproject")),
              repacking + 2 * (project.size() + archive.size()) + kMiB);
  }
  // The device document is held whole, in any letter case.
  put_file(work("a.song"), zip_archive({{"DEVICES/AudioSynthFolder.xml", raw_deflate("x"),
                                         kMethodDeflate, RecordedContent{0, 20 * kMiB}}}));
  EXPECT_GE(studio_one_memory_needed(work("a.song")), 20 * kMiB);
  EXPECT_LE(studio_one_memory_needed(work("a.song")), small + 21 * kMiB);
  // Not an archive: its conversion fails before it holds much.
  put_file(work("bad.song"), "not an archive");
  EXPECT_EQ(studio_one_memory_needed(work("bad.song")), kBufferMemory);
}

// What a conversion writes is within what its converter states: its copy
// (incompressible data in pieces, many small files, names that grow from
// CP437 to UTF-8).
TEST_F(ConverterTest, StatedSpaceCoversWhatConvertingWrites) {
  std::vector<ZipFixtureEntry> entries = {{"Media/take.wav", incompressible(3 * kMiB + 1)},
                                          {"empty", ""}};
  for (int i = 0; i < 300; ++i)
    entries.push_back({"\xB0\xB1\xB2/" + std::to_string(i), std::to_string(i)});
  const std::string project = "BtWg " + hex_form(kSourceClassId) + "\n";
  put_file(work("a.bwproject"), project + zip_archive(entries, project.size()));
  ASSERT_EQ(update_bitwig_file(work("a.bwproject")), 1u);
  const uint64_t copy = std::filesystem::file_size(work("a_Quelmira2.bwproject"));
  const uint64_t packed = copy - project.size();
  const uint64_t file = std::filesystem::file_size(work("a.bwproject"));
  EXPECT_GE(bitwig_copy_size(work("a.bwproject")), copy);
  EXPECT_LE(bitwig_copy_size(work("a.bwproject")), file + packed + kMiB);

  entries.push_back({"Devices/audiosynthfolder.xml", dashed_form(kSourceClassId)});
  put_file(work("a.song"), zip_archive(entries));
  ASSERT_EQ(update_studio_one_file(work("a.song")), 1u);
  const uint64_t song_copy = std::filesystem::file_size(work("a_Quelmira2.song"));
  EXPECT_GE(studio_one_copy_size(work("a.song")), song_copy);
  EXPECT_LE(studio_one_copy_size(work("a.song")), song_copy + kMiB);
  put_file(work("bad.song"), "not an archive");
  EXPECT_EQ(studio_one_copy_size(work("bad.song")), kFileRecordSpace);

  write_live_set(work("a.als"), 3);
  ASSERT_EQ(update_ableton_file(work("a.als")), 3u);
  EXPECT_GE(ableton_copy_size(work("a.als")), std::filesystem::file_size(work("a_Quelmira2.als")));
}

}  // namespace
}  // namespace updateToQuelmira2
