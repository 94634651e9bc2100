#include "presets.h"

#include <gtest/gtest.h>

#include "class_ids.h"
#include "test_converter_support.h"

namespace updateToQuelmira2 {
namespace {

const std::string kSource = hex_form(kSourceClassId);
const std::string kTarget = hex_form(kTargetClassId);

TEST(Presets, OnlyTheClassIdFieldOfAMatchingHeadChanges) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // "" when untouched
  } cases[] = {
      {"the ID again later", kPresetHead + kSource + "tail" + kSource,
       kPresetHead + kTarget + "tail" + kSource},
      {"the field alone", std::string(8, 'h') + kSource, std::string(8, 'h') + kTarget},
      {"the field cut short", kPresetHead + kSource.substr(0, 31), ""},
      {"in lower case", kPresetHead + "56535451645277767374325f66696c65", ""},
      {"already converted", kPresetHead + kTarget + "data", ""},
      {"shifted", kPresetHead.substr(0, 7) + kSource, ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = c.before;
    EXPECT_EQ(relabel_preset(head), !c.after.empty());
    EXPECT_EQ(head, c.after.empty() ? c.before : c.after);
  }
}

TEST(Presets, PresetsAreKnownByTheirExactExtension) {
  const struct {
    const char* name;
    bool preset;
  } cases[] = {
      {"a.vstpreset", true},      {"x/y/z/deep.vstpreset", true},
      {".vstpreset", true},       {"dir.vstpreset/inner.vstpreset", true},
      {"upper.VSTPRESET", false}, {"mixed.VstPreset", false},
      {"other.txt", false},       {"a.vstpreset/inner", false},
      {"a.vstpreset.bak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_preset_name(c.name), c.preset) << c.name;
}

}  // namespace
}  // namespace updateToQuelmira2
