#include "parse_paths.h"

#include "error.h"

namespace updateToQuelmira2 {

std::vector<std::string> parse_paths(std::string_view path_string) {
  std::vector<std::string> paths;
  size_t position = 0;
  while (position < path_string.size()) {
    if (path_string[position] == '{') {
      size_t close = path_string.find('}', position);
      if (close == std::string_view::npos) throw Error("Mismatched braces");
      paths.emplace_back(path_string.substr(position + 1, close - position - 1));
      position = close + 1;
    } else {
      size_t space = path_string.find(' ', position);
      if (space == std::string_view::npos) {
        paths.emplace_back(path_string.substr(position));
        return paths;
      }
      paths.emplace_back(path_string.substr(position, space - position));
      position = space + 1;
    }
    while (position < path_string.size() && path_string[position] == ' ') ++position;
  }
  return paths;
}

}  // namespace updateToQuelmira2
