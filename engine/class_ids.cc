#include "class_ids.h"

namespace updateToQuelmira2 {

std::string hex_form(const ClassId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string dashed_form(const ClassId& id) {
  std::string hex = hex_form(id);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string uid_field(const ClassId& id, int i) {
  unsigned long number = 0;
  for (int k = 0; k < 4; ++k) number = number << 8 | id[4 * i + k];
  return std::to_string(number);
}

}  // namespace updateToQuelmira2
