// An open C file owned by its holder.
#pragma once

#include <cstdio>
#include <memory>

namespace updateToQuelmira2 {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open file that is closed when it goes out of scope (errors of that late
// close are not seen: close files you wrote explicitly).
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace updateToQuelmira2
