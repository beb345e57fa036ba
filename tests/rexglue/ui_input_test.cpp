// Key translation, key binds and the ImGui compat key table.

#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "rex/cvar.h"
#include "rex/imgui_compat.h"
#include "rex/ui/key_binds.h"
#include "rex/ui/key_combination.h"
#include "rex/ui/virtual_key.h"

namespace {

using rex::ui::VirtualKey;
namespace compat = rex::imgui_compat;

// Each row gives an SDL keycode and the Windows code expected for it. The translation loses the
// side of a modifier and the origin of Enter: both Shifts give 0x10, and SDLK_RETURN and
// SDLK_KP_ENTER both give 0x0D. SDL's letter codes are lower case while the Windows codes are
// upper case, so SDLK_a (0x61) has to become 'A' (0x41).
TEST(VirtualKeyTest, SdlKeycodesTranslateToWindowsCodes) {
  // Ranges are probed at both ends because SDL's codes are not laid out as Windows' are. SDL puts
  // keypad 0 after keypad 9, and F13 to F24 apart from F1 to F12, so one fixed offset cannot cover
  // either group. On the Windows side F24 is 0x70 + 23 = 0x87.
  const struct {
    int32_t sdl;
    uint16_t vk;
  } cases[] = {
      {SDLK_ESCAPE, 27},   {SDLK_F9, 0x78},     {SDLK_F11, 0x7A},   {SDLK_F1, 0x70},
      {SDLK_F24, 0x87},    {SDLK_LSHIFT, 0x10}, {SDLK_RSHIFT, 0x10}, {SDLK_LCTRL, 0x11},
      {SDLK_RALT, 0x12},   {SDLK_a, 'A'},       {SDLK_z, 'Z'},      {SDLK_0, '0'},
      {SDLK_9, '9'},       {SDLK_RETURN, 0x0D}, {SDLK_KP_ENTER, 0x0D}, {SDLK_SPACE, 0x20},
      {SDLK_TAB, 0x09},    {SDLK_BACKSPACE, 0x08}, {SDLK_LEFT, 0x25}, {SDLK_DOWN, 0x28},
      {SDLK_KP_0, 0x60},   {SDLK_KP_9, 0x69},   {SDLK_SEMICOLON, 0xBA}, {SDLK_QUOTE, 0xDE},
      {SDLK_UNKNOWN, 0},
  };
  for (const auto& c : cases) {
    // The cast turns the enum into a number that can be compared with the table; the keycode in
    // the message tells which row failed.
    EXPECT_EQ(static_cast<uint16_t>(rex::ui::VirtualKeyFromSdlKeycode(c.sdl)), c.vk) << "SDL keycode " << c.sdl;
  }
}

TEST(VirtualKeyTest, NamesRoundTripAndUnknownNamesAreNone) {
  EXPECT_EQ(rex::ui::VirtualKeyFromName("F2"), VirtualKey::kF2);
  EXPECT_EQ(rex::ui::VirtualKeyFromName("F7"), VirtualKey::kF7);
  EXPECT_EQ(rex::ui::VirtualKeyFromName("F24"), static_cast<VirtualKey>(0x87));
  EXPECT_EQ(rex::ui::VirtualKeyFromName("Escape"), VirtualKey::kEscape);
  EXPECT_EQ(rex::ui::VirtualKeyFromName("Q"), static_cast<VirtualKey>('Q'));
  EXPECT_EQ(rex::ui::VirtualKeyFromName("Return"), VirtualKey::kReturn);
  // Two names lead to kReturn, so a virtual key alone cannot tell which Enter was named.
  EXPECT_EQ(rex::ui::VirtualKeyFromName("NumpadEnter"), VirtualKey::kReturn);
  // Numpad digits count up from 0x60, hence 0x60 + 4 = 0x64.
  EXPECT_EQ(rex::ui::VirtualKeyFromName("Numpad4"), static_cast<VirtualKey>(0x64));
  EXPECT_EQ(rex::ui::VirtualKeyFromName("Plus"), VirtualKey::kOemPlus);
  EXPECT_EQ(rex::ui::VirtualKeyFromName("Backtick"), VirtualKey::kOem3);
  // Names are exact, as the keyboard controls write them: no other case, no other spelling.
  for (const char* bad : {"", "F0", "F25", "F2x", "NoSuchKey", "AB", "f7", "escape", "q", "Esc", "Enter", "Equal",
                          "GraveAccent", "LeftBracket", "KeypadAdd", "Apostrophe", "Control", "Shift", " F2"}) {
    EXPECT_EQ(rex::ui::VirtualKeyFromName(bad), VirtualKey::kNone) << bad;
  }
  for (VirtualKey key : {VirtualKey::kF2, VirtualKey::kF11, VirtualKey::kEscape, VirtualKey::kReturn,
                         static_cast<VirtualKey>('K'), static_cast<VirtualKey>('7')}) {
    // The trip starts from the key and not from the name, so kReturn passes whichever of its two
    // names VirtualKeyName picks.
    EXPECT_EQ(rex::ui::VirtualKeyFromName(rex::ui::VirtualKeyName(key)), key);
  }
  // Shift has a virtual key but no name. Its empty result reads back as kNone, as the list of bad
  // names shows, so modifiers do not survive the round trip.
  EXPECT_EQ(rex::ui::VirtualKeyName(VirtualKey::kShift), "");
  EXPECT_EQ(rex::ui::VirtualKeyName(VirtualKey::kNone), "");
}

// The one grammar of key texts: what the keyboard controls accept is what the kit reads.
TEST(KeyCombinationTest, CombinationsParseByTheExactNamesAndModifiers) {
  // The flags stand in the order shift, ctrl, alt whatever the order in the text, and default to
  // false, so a row stops at its last set flag: "Ctrl+Shift+K" needs true, true.
  struct Case {
    const char* text;
    const char* key;  // null: does not parse
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
  };
  // "Control" is accepted here as a modifier beside "Ctrl", although VirtualKeyFromName knows no
  // key of that name. Repeating a modifier is harmless: "Shift+Shift+K" equals "Shift+K".
  const Case cases[] = {
      {"K", "K"},
      {"Shift+Up", "Up", true},
      {"Ctrl+Shift+K", "K", true, true},
      {"Control+Alt+K", "K", false, true, true},
      {"Alt+Numpad4", "Numpad4", false, false, true},
      {" Shift+Up ", "Up", true},  // blanks at the ends
      {"Shift+Shift+K", "K", true},
      {"Ctrl+F11", "F11", false, true},  // reserving keys is the page's, not the grammar's
      {"NumpadEnter", "NumpadEnter"},
      {"Return", "Return"},
      {"Ctrl + K", nullptr},  // blanks inside
      {"Shift+ Up", nullptr},
      {"ctrl+K", nullptr},  // modifiers are case-sensitive
      {"SHIFT+K", nullptr},
      {"k", nullptr},  // and so are names
      {"escape", nullptr},
      {"Esc", nullptr},  // no other spellings
      {"Enter", nullptr},
      {"Equal", nullptr},
      {"GraveAccent", nullptr},
      {"Shft+K", nullptr},
      {"Shift+", nullptr},
      {"+K", nullptr},
      {"Shift", nullptr},  // a modifier alone names no key
      {"", nullptr},
      {"   ", nullptr},
      {"K,L", nullptr},  // one combination only
  };
  for (const Case& c : cases) {
    const std::optional<rex::ui::KeyCombination> parsed = rex::ui::ParseKeyCombination(c.text);
    // A rejected text yields an empty optional, so the row ends here, before the checks that
    // dereference it.
    if (c.key == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << '"' << c.text << '"';
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << '"' << c.text << '"';
    // The combination holds its key by pointer, which must be non-null before the name is read. A
    // failed ASSERT leaves the test, so the rows after it are not tried.
    ASSERT_NE(parsed->key, nullptr);
    // Comparing names and not virtual keys keeps "NumpadEnter" apart from "Return", which share
    // kReturn.
    EXPECT_EQ(parsed->key->name, c.key) << c.text;
    EXPECT_EQ(parsed->shift, c.shift) << c.text;
    EXPECT_EQ(parsed->ctrl, c.ctrl) << c.text;
    EXPECT_EQ(parsed->alt, c.alt) << c.text;
  }
}

// Splitting and parsing are checked on the same texts. The splitter trims blanks around each part
// and judges nothing, so unknown names and empty parts stay in its result. The parser is all or
// nothing: in "K,Esc" the valid K is dropped along with the bad part.
TEST(KeyCombinationTest, BindingTextsSplitAtCommasAndParseWhole) {
  struct Case {
    const char* text;
    std::vector<std::string_view> parts;
    bool parses;
  };
  // Every comma makes one more part, even beside nothing: "K,," would end in two empty parts, and
  // "K,,L" gives "K", "" and "L". An empty text is one empty part, not zero parts, and therefore
  // does not parse.
  const Case cases[] = {
      {"Semicolon,Space", {"Semicolon", "Space"}, true},
      {" Shift+Up , X ", {"Shift+Up", "X"}, true},
      {"X,Return", {"X", "Return"}, true},
      {"K", {"K"}, true},
      {"K,,L", {"K", "", "L"}, false},
      {"K,", {"K", ""}, false},
      {",K", {"", "K"}, false},
      {"", {""}, false},
      {"K,Esc", {"K", "Esc"}, false},
      {"k,L", {"k", "L"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::ui::SplitKeyBinding(c.text), c.parts) << '"' << c.text << '"';
    const auto parsed = rex::ui::ParseKeyBinding(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << '"' << c.text << '"';
    if (parsed) {
      // A binding that parses has one combination for each part, so "Semicolon,Space" must give
      // two.
      EXPECT_EQ(parsed->size(), c.parts.size()) << c.text;
    }
  }
}

// Walks the whole key table and checks that its lookups agree: name to entry, key to name, and
// name to virtual key. A new entry has to satisfy all of them and also changes the count expected
// below.
TEST(KeyCombinationTest, EveryNamedKeyHasOneNameAndItsVirtualKey) {
  std::vector<std::string_view> names;
  for (const rex::ui::NamedKey& named : rex::ui::NamedKeys()) {
    names.push_back(named.name);
    // FindNamedKey must return the address of the table's own element, so the loop variable has to
    // be a reference; a copy would have another address.
    EXPECT_EQ(rex::ui::FindNamedKey(named.name), &named) << named.name;
    EXPECT_EQ(rex::ui::KeyNameOf(named.key), named.name) << named.name;
    EXPECT_EQ(rex::ui::VirtualKeyFromName(named.name), named.virtual_key) << named.name;
    EXPECT_NE(named.virtual_key, VirtualKey::kNone) << named.name;
  }
  // The keyboard keys from Tab to Oem102, less the modifiers, Menu and the few keys without a name.
  EXPECT_EQ(names.size(), 120u - 14u);
  // adjacent_find only notices equal neighbours, so the names must be sorted before it can prove
  // that none occurs twice.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Keys without a name give an empty optional, not an empty string. That covers modifiers on both
  // sides, gamepad keys and Key_None.
  for (compat::Key unnamed : {compat::Key_LeftCtrl, compat::Key_RightShift, compat::Key_LeftAlt, compat::Key_LeftSuper,
                              compat::Key_Menu, compat::Key_KeypadDecimal, compat::Key_KeypadEqual, compat::Key_Oem102,
                              compat::Key_GamepadStart, compat::Key_None}) {
    EXPECT_FALSE(rex::ui::KeyNameOf(unnamed).has_value()) << unnamed;
  }
}

TEST(KeyBindTest, BindIsATextFlagAndRunsOnItsKeyOnly) {
  int presses = 0;
  // Registering also creates a text flag under the bind's own name, with the given key as its
  // default. The checks below read the bind back through the flag functions.
  rex::ui::RegisterBind("bind_test_counter", "F2", "Count presses", [&] { ++presses; });
  const auto* info = rex::cvar::GetFlagInfo("bind_test_counter");
  // The lookup returns a pointer, which must be non-null before the fields are read.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, rex::cvar::kKindText);
  EXPECT_EQ(info->default_text, "F2");
  EXPECT_EQ(rex::cvar::GetFlagByName("bind_test_counter"), "F2");

  // The second argument marks an auto-repeat, and the result tells whether a bind ran. Of these
  // three calls only the first matches, so the counter stands at 1.
  EXPECT_TRUE(rex::ui::DispatchBinds(VirtualKey::kF2, false));
  EXPECT_FALSE(rex::ui::DispatchBinds(VirtualKey::kF2, true)) << "auto-repeat runs no bind";
  EXPECT_FALSE(rex::ui::DispatchBinds(VirtualKey::kF3, false));
  EXPECT_EQ(presses, 1);

  // The settings move the bind to another key.
  ASSERT_TRUE(rex::cvar::SetFlagByName("bind_test_counter", "F3"));
  // Dispatch goes by the flag's present value, not by the key given at registration, so changing
  // the flag is enough to move the bind.
  EXPECT_FALSE(rex::ui::DispatchBinds(VirtualKey::kF2, false));
  EXPECT_TRUE(rex::ui::DispatchBinds(VirtualKey::kF3, false));
  EXPECT_EQ(presses, 2);
  // The reset brings back the registered default, F2, which the next step relies on.
  rex::cvar::ResetToDefault("bind_test_counter");
  EXPECT_EQ(rex::ui::GetBindKey("bind_test_counter"), "F2");

  // Registering again re-targets the action instead of adding a second bind.
  int other = 0;
  // The second registration passes F9, yet the bind still answers to F2: the key already held by
  // the flag stays and only the action is exchanged. The old counter therefore remains at 2 while
  // the new one reaches 1.
  rex::ui::RegisterBind("bind_test_counter", "F9", "Count presses", [&] { ++other; });
  EXPECT_TRUE(rex::ui::DispatchBinds(VirtualKey::kF2, false));
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(other, 1);
  // Once unregistered, the bind is out of dispatch and F2 finds nothing to run.
  rex::ui::UnregisterBind("bind_test_counter");
  EXPECT_FALSE(rex::ui::DispatchBinds(VirtualKey::kF2, false));
}

// The outer action registers a bind while DispatchBinds is still running it, so dispatch must
// tolerate its set of binds growing under it.
TEST(KeyBindTest, ActionMayRegisterAnotherBind) {
  bool inner_ran = false;
  rex::ui::RegisterBind("bind_test_outer", "F4", "Outer", [&] {
    rex::ui::RegisterBind("bind_test_inner", "F5", "Inner", [&] { inner_ran = true; });
  });
  // F4 has to come first, since its action is what creates the bind on F5.
  EXPECT_TRUE(rex::ui::DispatchBinds(rex::ui::VirtualKeyFromName("F4"), false));
  EXPECT_TRUE(rex::ui::DispatchBinds(rex::ui::VirtualKeyFromName("F5"), false));
  EXPECT_TRUE(inner_ran);
}

// Tests drive the table with a fixed time step, so nothing depends on the real clock. GoogleTest
// builds a new fixture for each test, so each starts with a fresh table.
class KeyTableTest : public ::testing::Test {
 protected:
  // Frames fall at 0, 0.1, 0.2 and 0.3 seconds of holding. The delay lies between two of them, so
  // float rounding cannot decide the result, and the rate is shorter than a frame.
  static constexpr float kDt = 0.1f;
  static constexpr float kDelay = 0.25f;
  static constexpr float kRate = 0.05f;
  compat::KeyTable table;
  // Repeat is off unless asked for, so the plain call is true only in the frame where the key goes
  // down.
  bool Pressed(compat::Key key, bool repeat = false) { return table.IsPressed(key, repeat, kDelay, kRate); }
};

TEST_F(KeyTableTest, EventsApplyAtTheNextFrame) {
  table.AddKeyEvent(compat::Key_GamepadFaceRight, true);
  // The event is merely queued at this point; NewFrame is what applies it.
  EXPECT_FALSE(table.IsDown(compat::Key_GamepadFaceRight));
  table.NewFrame(kDt);
  EXPECT_TRUE(table.IsDown(compat::Key_GamepadFaceRight));
  EXPECT_TRUE(Pressed(compat::Key_GamepadFaceRight));
  // A frame without events keeps the key down but ends its pressed state. The released state
  // further down likewise lasts a single frame.
  table.NewFrame(kDt);
  EXPECT_TRUE(table.IsDown(compat::Key_GamepadFaceRight));
  EXPECT_FALSE(Pressed(compat::Key_GamepadFaceRight)) << "a held key is pressed once";
  table.AddKeyEvent(compat::Key_GamepadFaceRight, false);
  table.NewFrame(kDt);
  EXPECT_FALSE(table.IsDown(compat::Key_GamepadFaceRight));
  EXPECT_TRUE(table.IsReleased(compat::Key_GamepadFaceRight));
  table.NewFrame(kDt);
  EXPECT_FALSE(table.IsReleased(compat::Key_GamepadFaceRight));
}

// Two opposite events for one key are spread over two frames. Applied together they would leave
// the key up, and a reader that looks once per frame would miss the press.
TEST_F(KeyTableTest, PressAndReleaseInOneFrameAreSeenInTwoFrames) {
  table.AddKeyEvent(compat::Key_Escape, true);
  table.AddKeyEvent(compat::Key_Escape, false);
  table.NewFrame(kDt);
  EXPECT_TRUE(Pressed(compat::Key_Escape));
  table.NewFrame(kDt);
  EXPECT_FALSE(table.IsDown(compat::Key_Escape));
  EXPECT_TRUE(table.IsReleased(compat::Key_Escape));
}

TEST_F(KeyTableTest, RepeatFollowsDelayAndRate) {
  table.AddKeyEvent(compat::Key_GamepadDpadDown, true);
  table.NewFrame(kDt);  // t = 0: pressed
  EXPECT_TRUE(Pressed(compat::Key_GamepadDpadDown, true));
  table.NewFrame(kDt);  // t = 0.1
  EXPECT_FALSE(Pressed(compat::Key_GamepadDpadDown, true));
  table.NewFrame(kDt);  // t = 0.2
  EXPECT_FALSE(Pressed(compat::Key_GamepadDpadDown, true));
  table.NewFrame(kDt);  // t = 0.3: past the delay
  // The hold time went from 0.2 to 0.3 in this frame and so crossed the 0.25 delay, which counts
  // as a repeated press.
  EXPECT_TRUE(Pressed(compat::Key_GamepadDpadDown, true));
  EXPECT_FALSE(Pressed(compat::Key_GamepadDpadDown, false)) << "without repeat only the first frame";
}

TEST_F(KeyTableTest, AnalogValuesAndUnknownKeys) {
  table.AddKeyAnalogEvent(compat::Key_GamepadLStickLeft, true, 0.6f);
  table.NewFrame(kDt);
  EXPECT_FLOAT_EQ(table.AnalogValue(compat::Key_GamepadLStickLeft), 0.6f);
  // The key is already down, so only the value differs. Such an event must still be taken, or a
  // stick would stay at its first reading.
  table.AddKeyAnalogEvent(compat::Key_GamepadLStickLeft, true, 0.9f);
  table.NewFrame(kDt);
  EXPECT_FLOAT_EQ(table.AnalogValue(compat::Key_GamepadLStickLeft), 0.9f);
  EXPECT_TRUE(table.IsDown(compat::Key_GamepadLStickLeft));
  // Keys outside the named range are ignored, never out of bounds.
  table.AddKeyEvent(static_cast<compat::Key>(5), true);
  // The END constant is one past the last named key, and 5 is below the first, so both edges of
  // the range are tried.
  table.AddKeyEvent(compat::Key_NamedKey_END, true);
  // The frame runs before the checks so that a wrongly queued event would have been applied by
  // then.
  table.NewFrame(kDt);
  EXPECT_FALSE(table.IsDown(static_cast<compat::Key>(5)));
  EXPECT_FALSE(table.IsDown(compat::Key_NamedKey_END));
}

TEST_F(KeyTableTest, GamepadKeysBecomeNavigationInputsOnlyWithGamepadNavigation) {
  ImGuiContext* context = ImGui::CreateContext();
  // A null name stops ImGui from loading and saving its settings file during the test.
  ImGui::GetIO().IniFilename = nullptr;
  ImGuiIO& io = ImGui::GetIO();
  table.AddKeyEvent(compat::Key_GamepadFaceDown, true);
  table.AddKeyAnalogEvent(compat::Key_GamepadLStickUp, true, 0.5f);
  table.NewFrame(kDt);

  // Without the NavEnableGamepad flag nothing is written, although the table already holds a
  // pressed face button.
  compat::WriteGamepadNavInputs(table, io);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0.0f);

  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  io.NavInputs[ImGuiNavInput_DpadUp] = 1.0f;  // what the platform backend read itself
  compat::WriteGamepadNavInputs(table, io);
  // A button counts as full strength, 1.0, while the stick passes on its analog value of 0.5.
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
  EXPECT_FLOAT_EQ(io.NavInputs[ImGuiNavInput_LStickUp], 0.5f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Cancel], 0.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_DpadUp], 1.0f) << "the backend's own input is kept";
  ImGui::DestroyContext(context);
}

// A key pressed and released between two frames (a quick tap, two events in one wait of the
// loop) reaches 1.86's own key states as a press in the next frame and a release in the one
// after, whatever the platform backend left in io.KeysDown; keys the table did not change keep
// the backend's state.
TEST_F(KeyTableTest, ATapBetweenTwoFramesIsDownForOneFrameOfImGuisOwnKeys) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  // ImGui::NewFrame checks the display size and the time step, so both are set although nothing is
  // drawn.
  io.DisplaySize = ImVec2(200, 100);
  io.DeltaTime = kDt;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Asking for the pixels builds the font atlas, which NewFrame requires; the pixels themselves
  // are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  constexpr int kSpaceIndex = 44;  // the backend's index (a scancode)
  constexpr int kUpIndex = 82;
  // In 1.86 KeysDown is indexed by the backend's own codes. KeyMap links ImGui's keys to these
  // slots, and so leads from a table key to the slot to write.
  io.KeyMap[ImGuiKey_Space] = kSpaceIndex;
  io.KeyMap[ImGuiKey_UpArrow] = kUpIndex;
  // The order matters: the table applies its events, the changes go into io.KeysDown, and only
  // then does ImGui::NewFrame read that array. Written later, a change would be seen a frame late.
  const auto frame = [&] {
    table.NewFrame(kDt);
    compat::WriteKeyTransitions(table, io);
    ImGui::NewFrame();
  };
  // The backend saw both events before the frame: its state is up again.
  table.AddKeyEvent(compat::Key_Space, true);
  table.AddKeyEvent(compat::Key_Space, false);
  io.KeysDown[kUpIndex] = true;  // held, and set by the backend alone
  frame();
  // This version's IsKeyPressed takes the backend index, not an ImGuiKey.
  EXPECT_TRUE(ImGui::IsKeyPressed(kSpaceIndex, false)) << "the tap is lost";
  EXPECT_TRUE(io.KeysDown[kUpIndex]);
  // Each frame must be ended before the next ImGui::NewFrame, which asserts otherwise.
  ImGui::EndFrame();
  // No new event is needed here: the release held back from the first frame is applied now.
  frame();
  EXPECT_FALSE(ImGui::IsKeyDown(kSpaceIndex));
  EXPECT_TRUE(ImGui::IsKeyReleased(kSpaceIndex));
  EXPECT_TRUE(io.KeysDown[kUpIndex]);
  ImGui::EndFrame();
  // A key held over frames stays down until its release is applied.
  table.AddKeyEvent(compat::Key_Space, true);
  frame();
  ImGui::EndFrame();
  // The backend's slot is already up while the table still has the key down and the release
  // queued. ImGui must nevertheless see the release in the frame that applies it.
  io.KeysDown[kSpaceIndex] = false;  // the backend's release, before the table's frame
  table.AddKeyEvent(compat::Key_Space, false);
  // Busy reports events that still need a frame; it turns false once the release has been applied.
  EXPECT_TRUE(table.Busy()) << "a release waits for a frame";
  frame();
  EXPECT_TRUE(ImGui::IsKeyReleased(kSpaceIndex));
  ImGui::EndFrame();
  EXPECT_FALSE(table.Busy());
  // The key is already up, so this report changes nothing and must not be queued as work.
  table.AddKeyEvent(compat::Key_GamepadStart, false);  // a feed's report of a button at rest
  EXPECT_FALSE(table.Busy()) << "a key's unchanged state is news";
  ImGui::DestroyContext(context);
}

// Unlike the virtual keys, the keypad digits get named keys of their own here, and an unknown code
// gives Key_None.
TEST(ImGuiCompatTest, SdlKeycodesMapToNamedKeys) {
  EXPECT_EQ(compat::KeyFromSdlKeycode(SDLK_TAB), compat::Key_Tab);
  EXPECT_EQ(compat::KeyFromSdlKeycode(SDLK_ESCAPE), compat::Key_Escape);
  EXPECT_EQ(compat::KeyFromSdlKeycode(SDLK_q), compat::Key_Q);
  EXPECT_EQ(compat::KeyFromSdlKeycode(SDLK_F12), compat::Key_F12);
  EXPECT_EQ(compat::KeyFromSdlKeycode(SDLK_KP_5), compat::Key_Keypad5);
  EXPECT_EQ(compat::KeyFromSdlKeycode(SDLK_UNKNOWN), compat::Key_None);
}

}  // namespace
