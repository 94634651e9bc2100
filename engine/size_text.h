// Sizes in the words of messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace updateToQuelmira2 {

// "3.7 GB", "134 MB": decimal units, as file managers show sizes, one
// decimal below 10.
std::string size_text(uint64_t bytes);

// "not enough memory to hold the decompressed set: 3.7 GB" for a Live set
// whose content needs `size` bytes ("more than 3.7 GB" when `more`); `task`
// names other work than holding the set.
std::string not_enough_memory_message(uint64_t size, bool more = false,
                                      std::string_view task = "hold the decompressed set");

}  // namespace updateToQuelmira2
