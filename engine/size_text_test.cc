#include "size_text.h"

#include <gtest/gtest.h>

namespace updateToQuelmira2 {
namespace {

TEST(SizeText, DecimalUnitsWithOneDecimalBelowTen) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0.0 MB"},
      {1'234'567, "1.2 MB"},
      {134'000'000, "134 MB"},
      {999'999'999, "1000 MB"},
      {1'200'000'000, "1.2 GB"},
      {3'000'000'000, "3.0 GB"},
      {uint64_t{3} << 30, "3.2 GB"},
      {12'600'000'000, "13 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace updateToQuelmira2
