#include "update_to_quelmira2.h"

#include <gtest/gtest.h>

#include "error.h"
#include "files.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

const std::string kSourceUid =
    "<Uid>\r\n\t\t\t\t<Fields.0 Value=\"1448301649\" />\r\n\t\t\t\t<Fields.1 Value=\"1683126134\" />"
    "\r\n\t\t\t\t<Fields.2 Value=\"1936994911\" />\r\n\t\t\t\t<Fields.3 Value=\"1718185061\" />"
    "\r\n\t\t\t</Uid>";
const std::string kTargetUid =
    "<Uid>\n    <Fields.0 Value=\"1448301649\" />\n    <Fields.1 Value=\"1683126129\" />\n"
    "    <Fields.2 Value=\"1969581165\" />\n    <Fields.3 Value=\"1769103616\" />\n</Uid>";

std::string live_set(const std::string& body) {
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton>\r\n\t\t\t" + body +
         "\r\n</Ableton>\r\n";
}

// Writes `xml` gzip-compressed by the system's gzip.
void write_set(const std::string& path, const std::string& xml) {
  put_file(path, system_gzip(xml, "-n"));
}

size_t convert_expecting_error(const std::string& path, std::string* message) {
  try {
    return update_ableton_file(path);
  } catch (const Error& e) {
    *message = e.what();
  }
  return 0;
}

TEST(AbletonConverter, WritesACopyWithEveryUidReplaced) {
  TestDir temp;
  const std::string input = temp / "My.Song.als";
  write_set(input, live_set(kSourceUid + "\r\n\t\t\t<Other/>" + kSourceUid));
  const std::string before = read_file(input);

  EXPECT_EQ(update_ableton_file(input), 2u);
  const std::string copy = temp / "My.Song_Quelmira2.als";
  EXPECT_TRUE(gzip_intact(copy));
  EXPECT_EQ(gunzip(copy), live_set(kTargetUid + "\r\n\t\t\t<Other/>" + kTargetUid));
  EXPECT_EQ(read_file(input), before);

  // The copy names only Quelmira 2, and a second run skips the set.
  EXPECT_EQ(update_ableton_file(copy), 0u);
  EXPECT_FALSE(path_exists(temp / "My.Song_Quelmira2_Quelmira2.als"));
  EXPECT_EQ(update_ableton_file(input), 0u);
}

TEST(AbletonConverter, NothingToDoWritesNothing) {
  TestDir temp;
  write_set(temp / "plain.als", live_set("<Uid><Fields.0 Value=\"1\" /></Uid>"));
  put_file(temp / "empty.als", "");
  EXPECT_EQ(update_ableton_file(temp / "plain.als"), 0u);
  EXPECT_EQ(update_ableton_file(temp / "empty.als"), 0u);
  EXPECT_FALSE(path_exists(temp / "plain_Quelmira2.als"));
  EXPECT_FALSE(path_exists(temp / "empty_Quelmira2.als"));
}

TEST(AbletonConverter, AnythingAtTheOutputPathSkipsTheSetUnread) {
  TestDir temp;
  put_file(temp / "a_Quelmira2.als", "");
  std::filesystem::create_directory(temp / "b_Quelmira2.als");
  EXPECT_EQ(update_ableton_file(temp / "a.als"), 0u);  // input missing, not opened
  EXPECT_EQ(update_ableton_file(temp / "b.als"), 0u);
}

TEST(AbletonConverter, FailuresLeaveNoOutput) {
  TestDir temp;
  std::string bad_utf8 = live_set(kSourceUid);
  bad_utf8 += std::string(50000, ' ') + "\xC0\xAF";
  write_set(temp / "bad_utf8.als", bad_utf8);
  put_file(temp / "uncompressed.als", live_set(kSourceUid));
  put_file(temp / "trailing.als", "");
  write_set(temp / "trailing.als", live_set(kSourceUid));
  put_file(temp / "trailing.als", read_file(temp / "trailing.als") + "junk");
  std::filesystem::create_directory(temp / "folder.als");

  struct Case {
    std::string name, message;
  } cases[] = {
      {"missing.als", "cannot read file: No such file or directory"},
      {"folder.als", "cannot read file: Is a directory"},
      {"uncompressed.als", "not a gzip file"},
      {"trailing.als", "data after the gzip stream at byte"},
      {"bad_utf8.als", "invalid UTF-8 at byte " + std::to_string(bad_utf8.size() - 2)},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(convert_expecting_error(temp / c.name, &message), 0u);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name;
    EXPECT_FALSE(path_exists(converted_copy_path(temp / c.name, "_Quelmira2.als"))) << c.name;
  }
  std::vector<FolderEntry> left;
  ASSERT_EQ(list_folder(temp.path, &left), std::error_code());
  for (const FolderEntry& e : left) EXPECT_EQ(e.name.find("q2tmp"), std::string::npos) << e.name;
}

}  // namespace
}  // namespace updateToQuelmira2
