#include "embedded_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "files.h"
#include "platform.h"
#include "test_support.h"
#include "text_scan.h"
#include "test_zip_fixtures.h"
#include "zip_format.h"

namespace updateToQuelmira2 {
namespace {

using Tree = std::map<std::string, std::string>;

// `text` as a deflate stream of one stored block, so that its bytes stand
// in the archive as they are.
std::string deflate_stored_block(const std::string& text) {
  std::string block(text.size() + 5, '\0');
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
      libdeflate_alloc_compressor(0), libdeflate_free_compressor);
  block.resize(
      libdeflate_deflate_compress(c.get(), text.data(), text.size(), block.data(), block.size()));
  return block;
}

// The files of the archive read from `data`, as its copy holds them, read
// back with our reader; or the message of the Error met.
std::variant<Tree, std::string> copied(const ReplacedBytes& data) {
  try {
    const ReplacedArchive archive = read_replaced_archive(data);
    const TestDir dir;
    std::error_code ec;
    const FilePtr out(open_file(dir / "copy.zip", "w+b", &ec));
    if (!out) return "cannot create the copy: " + ec.message();
    RunPools pools;
    copy_archive(archive.source, archive.plan, out.get(), "copy", {}, archive.checked,
                 kNoMemoryLimit, pools);
    std::fflush(out.get());
    const ArchiveSource copy{{}, out.get(), static_cast<uint64_t>(std::ftell(out.get()))};
    Tree tree;
    for (const ZipEntry& entry : read_zip_directory(copy))
      tree[entry.name] = read_entry(copy, entry, kNoMemoryLimit);
    return tree;
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(EmbeddedArchive, ReplacedBytesAreCheckedAsTheyWereAndWrittenAsReplaced) {
  // A stored entry, a deflate stored block and a stored entry that a later
  // one overwrites, each holding "OLD" in its name and data.
  const std::string text = "an OLD text";
  const std::string stored_block = deflate_stored_block(text);
  ASSERT_NE(stored_block.find("OLD"), std::string::npos);
  const uint32_t crc = libdeflate_crc32(0, text.data(), text.size());
  const uint32_t size = static_cast<uint32_t>(text.size());
  const std::string original =
      zip_archive({{"stored OLD.txt", text},
                   {"deflated OLD.txt", stored_block, kMethodDeflate, RecordedContent{crc, size}},
                   {"twice OLD.txt", "the OLD first"},
                   {"twice OLD.txt", "last"}});
  // The copy of `bytes` with "OLD" replaced by "NEW", or of the bytes as
  // they are when not `replacing`.
  auto copy_of = [](std::string bytes, bool replacing = true) {
    const std::vector<uint64_t> at =
        replacing ? replace_all(bytes, "OLD", "NEW") : std::vector<uint64_t>();
    return copied(ReplacedBytes{bytes, at, "OLD"});
  };
  EXPECT_EQ(copy_of(original),
            (std::variant<Tree, std::string>(Tree{{"stored NEW.txt", "an NEW text"},
                                                  {"deflated NEW.txt", "an NEW text"},
                                                  {"twice NEW.txt", "last"}})));

  // Damage elsewhere in an entry's data still fails its CRC-32, named as
  // it is written; names that only the replacement makes one are refused.
  auto damaged = [&](const std::string& at) {
    std::string bytes = original;
    bytes[bytes.find(at)] = 'A';
    return bytes;
  };
  std::string replaced = original;
  replace_all(replaced, "OLD", "NEW");
  const struct {
    const char* name;
    std::variant<Tree, std::string> copy;
    std::string error;
  } cases[] = {
      {"a stored entry damaged", copy_of(damaged("an OLD text")),
       "ZIP entry stored NEW.txt: CRC-32 mismatch"},
      {"an overwritten entry damaged", copy_of(damaged("the OLD first")),
       "ZIP entry twice NEW.txt: CRC-32 mismatch"},
      {"the replaced bytes alone, as a plain source", copy_of(replaced, false),
       "ZIP entry twice NEW.txt: CRC-32 mismatch"},
      {"two names made one", copy_of(zip_archive({{"a OLD.txt", "1"}, {"a NEW.txt", "2"}})),
       "entries a OLD.txt and a NEW.txt would both be written as a NEW.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.copy, (std::variant<Tree, std::string>(c.error))) << c.name;
}

// The bytes as they were, rebuilt over any stretch and from any start:
// occurrences cut by either end, one text of the same letters in both
// forms, and stretches past the end.
TEST(EmbeddedArchive, BytesAsTheyWereAreRebuiltAnywhere) {
  const std::string original = "OLD..OLDOLD.OLX..OLD";
  std::string bytes = original;
  const std::vector<uint64_t> at = replace_all(bytes, "OLD", "OLE");
  const ReplacedBytes whole{bytes, at, "OLD"};
  for (size_t start = 0; start <= bytes.size(); ++start) {
    const ReplacedBytes data = whole.from(start);
    for (size_t position = 0; position <= data.replaced.size() + 1; ++position) {
      for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{7}, SIZE_MAX}) {
        const std::string was =
            position > original.size() - start ? "" : original.substr(start + position, size);
        EXPECT_EQ(data.original(position, size), was) << start << " " << position << " " << size;
        EXPECT_EQ(data.changed(position, size),
                  was != bytes.substr(std::min(bytes.size(), start + position), was.size()))
            << start << " " << position << " " << size;
      }
    }
  }
}

// The outcome of the search on `data`, `copy` refusing with `refusal` when
// set: the start the copy was written from, or the error's type and message.
std::string search_outcome(const std::string& data, const std::function<void()>& refusal = {}) {
  try {
    size_t copied_from = SIZE_MAX;
    const size_t start = copy_embedded_archive({data, {}, ""}, kNoMemoryLimit,
                                               [&](size_t s, const ReplacedArchive&) {
                                                 if (refusal) refusal();
                                                 copied_from = s;
                                               });
    return copied_from == start ? "copied from " + std::to_string(start) : "copied elsewhere";
  } catch (const ArchiveWriteError& e) {
    return std::string("write error: ") + e.what();
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(EmbeddedArchive, TheArchiveEndingTheDataIsCopiedAndACopysFaultKept) {
  const std::string head = std::string("BtWg PK\x03\x04 data ");
  const std::string project = head + zip_archive({{"a.txt", "a"}, {"b.txt", "b"}});
  const std::string no_valid(kNoValidZip);
  const struct {
    const char* name;
    std::string data;
    std::function<void()> refusal;
    std::string outcome;
  } cases[] = {
      {"behind a signature in the data", project, {}, "copied from " + std::to_string(head.size())},
      {"no archive", head, {}, no_valid},
      {"a damaged archive", project, [] { throw Error("damaged"); }, no_valid + " Cause: damaged"},
      {"a copy that cannot be written", project,
       [] { throw ArchiveWriteError("cannot write copy: full"); },
       "write error: cannot write copy: full"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_outcome(c.data, c.refusal), c.outcome) << c.name;
}

}  // namespace
}  // namespace updateToQuelmira2
