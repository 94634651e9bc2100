#include "formats.h"

#include <gtest/gtest.h>

namespace updateToQuelmira2 {
namespace {

TEST(Formats, EachCopyIsNamedAfterItsFormat) {
  for (const Format* format : {&kLiveSet, &kBitwigProject, &kStudioOneSong})
    EXPECT_EQ(format->copy_suffix, "_Quelmira2" + std::string(format->ending));
}

TEST(Formats, TheWholePathsEndingChoosesExactly) {
  const struct {
    std::string_view path;
    const Format* format;
  } cases[] = {
      {"Set.als", &kLiveSet},
      {"Track.bwproject", &kBitwigProject},
      {"Demo.song", &kStudioOneSong},
      {"Demo.song.als", &kLiveSet},
      {"Set.als.song", &kStudioOneSong},
      {".als", &kLiveSet},
      {"Set.ALS", nullptr},
      {"Track.Bwproject", nullptr},
      {"Set.als.bak", nullptr},
      {"", nullptr},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(format_for(path), format) << path;
}

}  // namespace
}  // namespace updateToQuelmira2
