// The one failure type of the engine: a message the user can act on.
#pragma once

#include <stdexcept>
#include <string>

namespace updateToQuelmira2 {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace updateToQuelmira2
