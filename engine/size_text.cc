#include "size_text.h"

#include <cstdio>

namespace updateToQuelmira2 {

std::string size_text(uint64_t bytes) {
  const bool giga = bytes >= 1000000000;
  const double value = static_cast<double>(bytes) / (giga ? 1e9 : 1e6);
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, giga ? "GB" : "MB");
  return text;
}

std::string not_enough_memory_message(uint64_t size, bool more, std::string_view task) {
  return "not enough memory to " + std::string(task) + ": " + (more ? "more than " : "") +
         size_text(size);
}

}  // namespace updateToQuelmira2
