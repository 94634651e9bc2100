#include "presets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "class_ids.h"
#include "converter_test_support.h"
#include "error.h"
#include "files.h"
#include "test_support.h"

namespace updateToQuelmira2 {
namespace {

const std::string kSource = hex_form(kSourceClassId);
const std::string kTarget = hex_form(kTargetClassId);

TEST(Presets, OnlyTheClassIdFieldOfMatchingPresetsChanges) {
  struct Case {
    std::string relative;
    std::string before;
    std::string after;  // same as before when untouched
  } cases[] = {
      {"a.vstpreset", kPresetHead + kSource + "tail" + kSource,
       kPresetHead + kTarget + "tail" + kSource},
      {"x/y/z/deep.vstpreset", kPresetHead + kSource + "data", kPresetHead + kTarget + "data"},
      {".vstpreset", kPresetHead + kSource, kPresetHead + kTarget},
      {"forty.vstpreset", std::string(8, 'h') + kSource, std::string(8, 'h') + kTarget},
      {"short.vstpreset", kPresetHead + kSource.substr(0, 31), kPresetHead + kSource.substr(0, 31)},
      {"upper.VSTPRESET", kPresetHead + kSource, kPresetHead + kSource},
      {"mixed.VstPreset", kPresetHead + kSource, kPresetHead + kSource},
      {"lower.vstpreset", kPresetHead + "56535451645277767374325f66696c65", ""},
      {"already.vstpreset", kPresetHead + kTarget + "data", ""},
      {"shifted.vstpreset", kPresetHead.substr(0, 7) + kSource, ""},
      {"other.txt", kPresetHead + kSource, ""},
      {"dir.vstpreset/inner.vstpreset", kPresetHead + kSource, kPresetHead + kTarget},
      {"empty.vstpreset", "", ""},
  };
  TestDir dir;
  for (const Case& c : cases) put_file(dir / c.relative, c.before);
  // Untouched files must not even be rewritten: give them an old time.
  // Whole seconds, which every file system keeps exactly.
  const auto old_time = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  for (const Case& c : cases)
    std::filesystem::last_write_time(dir.path + "/" + c.relative, old_time);
  update_vst_presets(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const std::string path = dir.path + "/" + c.relative;
    const bool changed = !c.after.empty() && c.after != c.before;
    EXPECT_EQ(read_file(path), changed ? c.after : c.before);
    EXPECT_EQ(std::filesystem::last_write_time(path) != old_time, changed);
  }
}

TEST(Presets, MissingFolderIsNoError) {
  TestDir dir;
  EXPECT_NO_THROW(update_vst_presets(dir.path + "/Presets"));
  put_file(dir / "file.vstpreset", kPresetHead + kSource);
  EXPECT_NO_THROW(update_vst_presets(dir.path + "/file.vstpreset"));
  EXPECT_EQ(read_file(dir.path + "/file.vstpreset"), kPresetHead + kSource);
}

TEST(Presets, UnreadablePresetIsAnError) {
  TestDir dir;
  if (!make_link(dir.path + "/missing", dir.path + "/dangling.vstpreset", /*to_folder=*/false))
    GTEST_SKIP() << "this system makes no symbolic links";
  try {
    update_vst_presets(dir.path);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace updateToQuelmira2
