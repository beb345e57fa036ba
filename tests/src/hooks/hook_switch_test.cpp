/*
 * Checks that a hook's switch byte follows the console variable registered under its name. Text
 * set through rex::cvar is parsed to 0 or 1 and read back from the HookSwitch object. The
 * registration lasts as long as that object, so tests can share names provided their switches are
 * local. The last test pins the order and the defaults of the shared Direct3D table.
 */
#include "hooks/hook_switch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using cvn::hooks::HookSwitch;
using cvn::hooks::HookSwitchSpec;

constexpr HookSwitchSpec kOnSwitch{"cvn_test_switch_on", "A switch that starts on", true};
constexpr HookSwitchSpec kOffSwitch{"cvn_test_switch_off", "A switch that starts off", false};

// The match is exact: case counts and blanks are not trimmed, so "True" and " true" both turn the
// switch off.
TEST(HookSwitch, StoresOneOnlyForExactlyOneYesOrTrue) {
  const struct {
    const char* text;
    uint8_t byte;
  } cases[] = {
      {"1", 1}, {"yes", 1}, {"true", 1},
      {"True", 0}, {"TRUE", 0}, {"Yes", 0}, {"on", 0}, {"", 0}, {"0", 0}, {"false", 0}, {" true", 0}, {"2", 0},
  };
  HookSwitch sw(kOnSwitch);
  for (const auto& c : cases) {
    EXPECT_EQ(cvn::hooks::HookSwitchByte(c.text), c.byte) << c.text;
    // Unknown text is stored as off, not refused. Were it refused, "True" would leave the 1 of the
    // row before it.
    ASSERT_TRUE(rex::cvar::SetFlagByName(kOnSwitch.name, c.text)) << "every text is accepted: " << c.text;
    EXPECT_EQ(sw.byte(), c.byte) << c.text;
    EXPECT_EQ(sw.on(), c.byte == 1) << c.text;
    // The variable reads back in its normal form, not as typed: "yes" comes back as "true".
    EXPECT_EQ(rex::cvar::GetFlagByName(kOnSwitch.name), c.byte ? "true" : "false") << c.text;
  }
}

// The inner scope destroys both switches before the last check, which needs the name to be gone.
TEST(HookSwitch, RegistersAsALiveBoolOfTheCorvaneCategory) {
  {
    HookSwitch on(kOnSwitch);
    HookSwitch off(kOffSwitch);
    EXPECT_TRUE(on.on());
    EXPECT_FALSE(off.on());
    EXPECT_EQ(off.byte(), 0);
    for (const HookSwitchSpec* spec : {&kOnSwitch, &kOffSwitch}) {
      const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(spec->name);
      ASSERT_NE(entry, nullptr) << spec->name;
      EXPECT_EQ(entry->kind, rex::cvar::kKindBool);
      EXPECT_EQ(entry->category, "Corvane");
      EXPECT_EQ(entry->help, spec->help);
      EXPECT_EQ(entry->lifecycle, rex::cvar::Lifecycle::kLive);
      EXPECT_EQ(entry->default_text, spec->default_on ? "true" : "false");
      EXPECT_TRUE(entry->on_change);
    }
    // Switched off first, so that the reset has something to change.
    rex::cvar::SetFlagByName(kOnSwitch.name, "0");
    rex::cvar::ResetToDefault(kOnSwitch.name);
    EXPECT_TRUE(on.on()) << "the default text parses back to on";
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo(kOnSwitch.name), nullptr) << "unregistered with its object";
}

// The second object asks for a name that is taken. It gets no registered name, and later sets
// reach the first object alone.
TEST(HookSwitch, ARefusedRegistrationKeepsTheDefaultByte) {
  HookSwitch first(kOffSwitch);
  constexpr HookSwitchSpec kSameName{"cvn_test_switch_off", "same name, other default", true};
  HookSwitch second(kSameName);
  EXPECT_TRUE(first.registered_name() == kOffSwitch.name);
  EXPECT_TRUE(second.registered_name().empty());
  rex::cvar::SetFlagByName(kOffSwitch.name, "true");
  EXPECT_TRUE(first.on());
  EXPECT_TRUE(second.on()) << "its own default";
}

TEST(HookSwitch, SharedTablesHoldTheEightDirect3dSwitchesInOrder) {
  const char* names[] = {"cvn_skip_redundant_vertex_declaration", "cvn_skip_redundant_vertex_shader",
                         "cvn_skip_redundant_pixel_shader",      "cvn_skip_redundant_stream_source",
                         "cvn_skip_redundant_render_state",      "cvn_skip_redundant_texture_state",
                         "cvn_skip_redundant_shader_constants",  "cvn_native_register_upload"};
  // An assert, because the loop below indexes the table by the number of names.
  ASSERT_EQ(std::size(cvn::hooks::kD3dHookSwitches), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_STREQ(cvn::hooks::kD3dHookSwitches[i].name, names[i]);
    // Index 6, the shader constant filter, is the one switch that starts off.
    EXPECT_EQ(cvn::hooks::kD3dHookSwitches[i].default_on, i != 6) << names[i];
  }
  EXPECT_STREQ(cvn::hooks::kD3dHookSwitches[6].help,
               "Mark only the shader constant blocks whose values a constant set actually changes");
}

}  // namespace
