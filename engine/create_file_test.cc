#include <gtest/gtest.h>

#include "converter_test_support.h"
#include "error.h"
#include "files.h"

namespace updateToQuelmira2 {
namespace {

using CreateFileTest = ConverterTest;

TEST_F(CreateFileTest, NothingHalfWrittenAndNothingReplaced) {
  const std::string path = work("copy.song");
  EXPECT_THROW(create_file_via_temp(path,
                                    [](const std::string& temp_path) {
                                      put_file(temp_path, "partial");
                                      throw Error("packing failed");
                                    }),
               Error);
  EXPECT_FALSE(path_exists(path));

  // Something that appears while the file is being written stays.
  EXPECT_THROW(create_file_via_temp(path,
                                    [&](const std::string& temp_path) {
                                      put_file(temp_path, "new");
                                      put_file(path, "appeared meanwhile");
                                    }),
               Error);
  EXPECT_EQ(read_file(path), "appeared meanwhile");

  create_file_via_temp(work("other.song"),
                       [](const std::string& temp_path) { put_file(temp_path, "whole"); });
  EXPECT_EQ(read_file(work("other.song")), "whole");
}

}  // namespace
}  // namespace updateToQuelmira2
