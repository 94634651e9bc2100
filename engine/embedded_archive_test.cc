#include "embedded_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "error.h"
#include "files.h"
#include "platform.h"
#include "test_support.h"
#include "zip_fixtures.h"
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
    copy_archive(archive.source, archive.plan, out.get(), "copy", {}, archive.checked,
                 kNoMemoryLimit);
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
  auto replaced_in = [](std::string bytes) {
    for (size_t p = 0; (p = bytes.find("OLD", p)) != std::string::npos;) bytes.replace(p, 3, "NEW");
    return bytes;
  };
  const std::string replaced = replaced_in(original);
  EXPECT_EQ(copied({original, replaced}),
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
  const std::string two_names = zip_archive({{"a OLD.txt", "1"}, {"a NEW.txt", "2"}});
  const std::string two_names_replaced = replaced_in(two_names);
  const struct {
    const char* name;
    std::string original;
    std::string_view replaced;
    std::string error;
  } cases[] = {
      {"a stored entry damaged", damaged("an OLD text"), replaced,
       "ZIP entry stored NEW.txt: CRC-32 mismatch"},
      {"an overwritten entry damaged", damaged("the OLD first"), replaced,
       "ZIP entry twice NEW.txt: CRC-32 mismatch"},
      {"the replaced bytes alone, as a plain source", replaced, replaced,
       "ZIP entry twice NEW.txt: CRC-32 mismatch"},
      {"two names made one", two_names, two_names_replaced,
       "entries a OLD.txt and a NEW.txt would both be written as a NEW.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copied({c.original, c.replaced}), (std::variant<Tree, std::string>(c.error)))
        << c.name;
}

// The outcome of the search on `data`, `copy` refusing with `refusal` when
// set: the start the copy was written from, or the error's type and message.
std::string search_outcome(const std::string& data, const std::function<void()>& refusal = {}) {
  try {
    size_t copied_from = SIZE_MAX;
    const size_t start =
        copy_embedded_archive({data, data}, kNoMemoryLimit, [&](size_t s, const ReplacedArchive&) {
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
