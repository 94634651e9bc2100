#include "path_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace updateToQuelmira2 {
namespace {

// The paths in the copy's order.
std::vector<std::string> ordered(const std::vector<std::string>& paths) {
  PathTree tree;
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(tree.add(paths[i], i), std::nullopt);
  EXPECT_EQ(tree.file_inside_file(), std::nullopt);
  std::vector<std::string> order;
  for (size_t i : tree.order()) order.push_back(paths[i]);
  return order;
}

// Each folder's files before its subfolders, each in the order first
// named, also where runs of folders that hold one folder each are split.
TEST(PathTree, FilesInTheCopysOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> order;
  } cases[] = {
      {"files before folders",
       {"b", "a/x", "c", "a/b/y", "a/z"},
       {"b", "c", "a/x", "a/z", "a/b/y"}},
      {"a run of folders split twice",
       {"d/e/f/g", "d/e/h", "d/i", "j"},
       {"j", "d/i", "d/e/h", "d/e/f/g"}},
      {"a folder first named by a later file of a run",
       {"r/s/t/1", "x", "r/u", "r/s/2"},
       {"x", "r/u", "r/s/2", "r/s/t/1"}},
      {"names that share bytes, not components",
       {"ab/x", "a/y", "abc", "a/yz", "ab/x2"},
       {"abc", "ab/x", "ab/x2", "a/y", "a/yz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ordered(c.paths), c.order) << c.what;
}

TEST(PathTree, ClashesAreFound) {
  PathTree same;
  for (const char* path : {"a/b/c", "a/b", "a/b/c/d"}) same.add(path, 0);
  EXPECT_EQ(same.add("a/b", 3), std::optional<size_t>(0));
  EXPECT_EQ(same.add("a/b/c", 4), std::optional<size_t>(0));

  // The first file added that lies inside another, and the outermost one.
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::pair<size_t, size_t>> inside;
  } cases[] = {
      {{"a/b/c", "a"}, {{0, 1}}},
      {{"a", "a/b", "a/b/c"}, {{1, 0}}},
      {{"x/y/z", "x/y", "x"}, {{0, 2}}},
      {{"q", "p/1", "p", "p/2"}, {{1, 2}}},
      {{"a/b", "a/bc", "ab"}, std::nullopt},
  };
  for (const Case& c : cases) {
    PathTree tree;
    for (size_t i = 0; i < c.paths.size(); ++i) tree.add(c.paths[i], i);
    EXPECT_EQ(tree.file_inside_file(), c.inside) << c.paths[0];
  }
}

}  // namespace
}  // namespace updateToQuelmira2
