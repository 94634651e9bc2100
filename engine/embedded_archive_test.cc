#include "embedded_archive.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "error.h"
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

std::string replaced_error(const ReplacedBytes& data, const std::string& target) {
  try {
    extract_replaced_archive(data, target);
    return "";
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
  std::string replaced = original;
  for (size_t p = 0; (p = replaced.find("OLD", p)) != std::string::npos;)
    replaced.replace(p, 3, "NEW");
  TestDir target;
  EXPECT_EQ(replaced_error({original, replaced}, target.path), "");
  EXPECT_EQ(read_tree(target.path), (Tree{{"stored NEW.txt", "an NEW text"},
                                          {"deflated NEW.txt", "an NEW text"},
                                          {"twice NEW.txt", "last"}}));

  // Damage elsewhere in an entry's data still fails its CRC-32, named as
  // it is written.
  const struct {
    const char* damaged;
    std::string error;
  } cases[] = {
      {"an OLD text", "ZIP entry stored NEW.txt: CRC-32 mismatch"},
      {"the OLD first", "ZIP entry twice NEW.txt: CRC-32 mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::string damaged = original;
    damaged[damaged.find(c.damaged)] = 'A';
    TestDir damaged_target;
    EXPECT_EQ(replaced_error({damaged, replaced}, damaged_target.path), c.error);
  }
  // The replaced bytes alone fail, as a plain source.
  TestDir plain_target;
  EXPECT_THROW(extract_archive(replaced, plain_target.path), Error);
}

}  // namespace
}  // namespace updateToQuelmira2
