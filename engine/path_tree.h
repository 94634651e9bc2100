// The files of an archive's copy by their paths, as a tree of folders in
// which a folder that holds nothing but one folder is part of an edge, so
// that adding a path takes time linear in its length however deep it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace updateToQuelmira2 {

class PathTree {
 public:
  PathTree();

  // Adds the file `file` at `path` (components joined by "/", none empty),
  // which must outlive the tree; files are added in the order in which the
  // copy first names them, `file` growing. Returns the file already at
  // that path, adding nothing, when there is one.
  std::optional<size_t> add(std::string_view path, size_t file);

  // The first file added that lies inside another file, and the outermost
  // file it lies inside.
  std::optional<std::pair<size_t, size_t>> file_inside_file() const;

  // The files in the copy's order, when none lies inside another: each
  // folder's files before its subfolders, files and folders in the order
  // in which they were first added.
  std::vector<size_t> order() const;

 private:
  struct Node {
    std::string_view edge;  // the components from the parent's path on
    size_t parent = 0;
    size_t place = 0;  // among the parent's children
    size_t first = 0;  // the first file added at or below it
    std::optional<size_t> file;
    std::vector<size_t> children;  // in the order of their `first`
  };
  struct ChildKey {
    size_t parent;
    std::string_view component;  // the first of the child's edge
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildKeyHash {
    size_t operator()(const ChildKey& key) const {
      return std::hash<std::string_view>()(key.component) * 31 + key.parent;
    }
  };

  size_t add_child(size_t parent, std::string_view edge, size_t first);

  std::vector<Node> nodes_;  // the root, of the empty path, first
  std::unordered_map<ChildKey, size_t, ChildKeyHash> child_;
};

}  // namespace updateToQuelmira2
