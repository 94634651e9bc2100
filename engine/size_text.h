// Sizes in the words of messages.
#pragma once

#include <cstdint>
#include <string>

namespace updateToQuelmira2 {

// "3.7 GB", "134 MB": decimal units, as file managers show sizes, one
// decimal below 10.
std::string size_text(uint64_t bytes);

}  // namespace updateToQuelmira2
