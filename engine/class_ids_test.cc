#include "class_ids.h"

#include <gtest/gtest.h>

namespace updateToQuelmira2 {
namespace {

TEST(ClassIds, FormsOfBothIds) {
  EXPECT_EQ(hex_form(kSourceClassId), "56535451645277767374325F66696C65");
  EXPECT_EQ(hex_form(kTargetClassId), "565354516452777175656C6D69726100");
  EXPECT_EQ(dashed_form(kSourceClassId), "56535451-6452-7776-7374-325F66696C65");
  EXPECT_EQ(dashed_form(kTargetClassId), "56535451-6452-7771-7565-6C6D69726100");
  const char* source[] = {"1448301649", "1683126134", "1936994911", "1718185061"};
  const char* target[] = {"1448301649", "1683126129", "1969581165", "1769103616"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(uid_field(kSourceClassId, i), source[i]);
    EXPECT_EQ(uid_field(kTargetClassId, i), target[i]);
  }
}

}  // namespace
}  // namespace updateToQuelmira2
