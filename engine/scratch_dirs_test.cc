#include "scratch_dirs.h"

#include <gtest/gtest.h>

#include "converter_test_support.h"
#include "error.h"

namespace updateToQuelmira2 {
namespace {

using ScratchDirsTest = ConverterTest;

TEST_F(ScratchDirsTest, RemovedOnEveryWayOut) {
  std::vector<std::string> made;
  auto make_two = [&](ScratchDirs& dirs) {
    made = {hold_new_scratch_dir(dirs), hold_new_scratch_dir(dirs)};
    put_file(made[0] + "/a/b.txt", "content");
  };
  EXPECT_EQ(with_scratch_dirs([&](ScratchDirs& dirs) -> size_t {
              make_two(dirs);
              return 3;
            }),
            3u);
  for (const std::string& dir : made) EXPECT_FALSE(path_exists(dir));

  try {
    with_scratch_dirs([&](ScratchDirs& dirs) -> size_t {
      make_two(dirs);
      throw Error("leaving");
    });
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "leaving");
  }
  for (const std::string& dir : made) EXPECT_FALSE(path_exists(dir));
}

TEST_F(ScratchDirsTest, FailedRemovalReplacesTheLeavingError) {
  std::vector<std::string> made;
#ifdef _WIN32
  HANDLE held = INVALID_HANDLE_VALUE;
#endif
  try {
    with_scratch_dirs([&](ScratchDirs& dirs) -> size_t {
      made = {hold_new_scratch_dir(dirs), hold_new_scratch_dir(dirs)};
#ifdef _WIN32
      // A file that another handle holds without sharing deletion stays.
      put_file(join_path(made[1], "held"), "x");
      held = CreateFileW(to_native(join_path(made[1], "held")).c_str(), GENERIC_READ,
                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
#else
      std::filesystem::remove(made[1]);  // its removal will fail
#endif
      throw Error("leaving");
    });
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Named by its place in the temporary folder: the scratch folder's path
    // is new in every run.
#ifdef _WIN32
    EXPECT_TRUE(std::string(e.what()).starts_with("cannot remove held in the temporary folder: "))
#else
    EXPECT_EQ(std::string(e.what()),
              "cannot remove a scratch folder in the temporary folder: " + error_text(ENOENT))
#endif
        << e.what();
  }
  EXPECT_FALSE(path_exists(made[0])) << "the other directory is still removed";
#ifdef _WIN32
  // What could not be removed stays, and goes once the run's last scratch
  // folder goes after it can.
  EXPECT_TRUE(path_exists(join_path(made[1], "held")));
  CloseHandle(held);
  remove_scratch_tree(make_scratch_dir());
  EXPECT_FALSE(path_exists(made[1]));
#endif
}

}  // namespace
}  // namespace updateToQuelmira2
