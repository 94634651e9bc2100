#include "path_tree.h"

#include <algorithm>

namespace updateToQuelmira2 {

namespace {

std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

// Whether a component of `path` ends at `position`.
bool ends_component(std::string_view path, size_t position) {
  return position == path.size() || path[position] == '/';
}

}  // namespace

PathTree::PathTree() : nodes_(1) {}

size_t PathTree::add_child(size_t parent, std::string_view edge, size_t first) {
  const size_t child = nodes_.size();
  nodes_.push_back({edge, parent, nodes_[parent].children.size(), first, {}, {}});
  nodes_[parent].children.push_back(child);
  child_[{parent, first_component(edge)}] = child;
  return child;
}

std::optional<size_t> PathTree::add(std::string_view path, size_t file) {
  size_t node = 0;
  std::string_view rest = path;  // of the path, below `node`
  while (!rest.empty()) {
    const auto found = child_.find({node, first_component(rest)});
    if (found == child_.end()) {
      nodes_[add_child(node, rest, file)].file = file;
      return std::nullopt;
    }
    const size_t child = found->second;
    size_t next = child;
    const std::string_view edge = nodes_[child].edge;
    const size_t same = static_cast<size_t>(
        std::mismatch(edge.begin(), edge.end(), rest.begin(), rest.end()).first - edge.begin());
    // The components both share: at least the first, by which it was found.
    size_t shared = same;
    if (!ends_component(edge, shared) || !ends_component(rest, shared))
      shared = edge.rfind('/', same - 1);
    if (shared < edge.size()) {
      // The edge splits where the path leaves it, into a folder that holds
      // what the child held and now the path too.
      next = nodes_.size();
      Node middle{edge.substr(0, shared), node, nodes_[child].place,
                  nodes_[child].first,    {},   {child}};
      nodes_.push_back(std::move(middle));
      nodes_[node].children[nodes_[next].place] = next;
      found->second = next;
      nodes_[child].edge = edge.substr(shared + 1);
      nodes_[child].parent = next;
      nodes_[child].place = 0;
      child_[{next, first_component(nodes_[child].edge)}] = child;
    }
    node = next;
    rest = rest.substr(std::min(rest.size(), shared + 1));
  }
  if (nodes_[node].file) return nodes_[node].file;
  nodes_[node].file = file;
  return std::nullopt;
}

std::optional<std::pair<size_t, size_t>> PathTree::file_inside_file() const {
  std::optional<size_t> holder;  // a file whose folder holds the first file inside one
  for (size_t n = 0; n < nodes_.size(); ++n)
    if (nodes_[n].file && !nodes_[n].children.empty() &&
        (!holder ||
         nodes_[nodes_[n].children[0]].first < nodes_[nodes_[*holder].children[0]].first))
      holder = n;
  if (!holder) return std::nullopt;
  size_t outermost = *holder;
  for (size_t n = *holder; n != 0; n = nodes_[n].parent)
    if (nodes_[n].file) outermost = n;
  return std::pair{nodes_[nodes_[*holder].children[0]].first, *nodes_[outermost].file};
}

std::vector<size_t> PathTree::order() const {
  std::vector<size_t> files;
  std::vector<size_t> folders{0};  // still to list, the next one last
  auto is_own_file = [&](size_t n) {
    return nodes_[n].file && nodes_[n].edge.find('/') == std::string_view::npos;
  };
  while (!folders.empty()) {
    const Node& folder = nodes_[folders.back()];
    folders.pop_back();
    // A file below a run of folders that hold nothing else.
    if (folder.file) files.push_back(*folder.file);
    for (size_t child : folder.children)
      if (is_own_file(child)) files.push_back(*nodes_[child].file);
    for (auto child = folder.children.rbegin(); child != folder.children.rend(); ++child)
      if (!is_own_file(*child)) folders.push_back(*child);
  }
  return files;
}

}  // namespace updateToQuelmira2
