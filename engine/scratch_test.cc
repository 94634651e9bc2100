#include "scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "error.h"
#include "files.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

namespace fs = std::filesystem;

TEST(Scratch, NewPrivateEmptyFoldersInTheTemporaryArea) {
  TestDir temp;
  std::string a, b;
  {
    TemporaryArea area(temp.path);
    a = make_scratch_dir(), b = make_scratch_dir();
  }
  EXPECT_NE(a, b);
  for (const std::string& dir : {a, b}) {
    EXPECT_EQ(dir.rfind(join_path(temp.path, ""), 0), 0u) << dir;
    EXPECT_TRUE(fs::is_empty(dir));
#ifndef _WIN32  // on Windows the folder inherits the temporary area's owner-only access list
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  }
}

TEST(Scratch, UnusableTemporaryAreaIsAnError) {
#ifdef _WIN32
  TestDir temp;
  TemporaryArea area(temp / "missing");
#else
  TemporaryArea area("/proc");  // no folder can be made there
#endif
  EXPECT_THROW(make_scratch_dir(), Error);
}

TEST(Scratch, RemovesEverythingButNotWhatLinksPointTo) {
  TestDir outside;
  put_file(outside / "keep.txt", "keep");
  const std::string dir = make_scratch_dir();
  put_file(dir + "/a/b/c.txt", "c");
  put_file(dir + "/top.txt", "t");
  fs::create_directories(dir + "/empty/nested");
  make_link(outside.path, dir + "/a/link", /*to_folder=*/true);
  remove_scratch_tree(dir);
  EXPECT_FALSE(path_exists(dir));
  EXPECT_EQ(read_file(outside.path + "/keep.txt"), "keep");
  try {
    remove_scratch_tree(dir);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace updateToQuelmira2
