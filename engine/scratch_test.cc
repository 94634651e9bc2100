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
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", temp.path.c_str(), 1);
  const std::string a = make_scratch_dir(), b = make_scratch_dir();
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  for (const std::string& dir : {a, b}) {
    EXPECT_EQ(dir.rfind(temp.path + "/", 0), 0u) << dir;
    EXPECT_TRUE(fs::is_empty(dir));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(Scratch, UnusableTemporaryAreaIsAnError) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/proc", 1);  // no folder can be made there
  EXPECT_THROW(make_scratch_dir(), Error);
  old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
}

TEST(Scratch, RemovesEverythingButNotWhatLinksPointTo) {
  TestDir outside;
  put_file(outside / "keep.txt", "keep");
  const std::string dir = make_scratch_dir();
  put_file(dir + "/a/b/c.txt", "c");
  put_file(dir + "/top.txt", "t");
  fs::create_directories(dir + "/empty/nested");
  fs::create_directory_symlink(outside.path, dir + "/a/link");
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
