// The gamepad adapter against SDL2 virtual controllers; no display needed.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "rex/gamepad.h"

namespace {

namespace gp = rex::gamepad;

// Starts the controller subsystem for each test and stops it afterwards, detaching the virtual
// controllers while SDL can still reach them.
class GamepadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a focused window SDL would otherwise hold back joystick input.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(gp::InitSubsystem()) << SDL_GetError();
    // Discards events queued by the start-up, so a test sees only those it causes.
    DrainControllerEvents();
  }
  void TearDown() override {
    for (int index : attached_) SDL_JoystickDetachVirtual(index);
    gp::QuitSubsystem();
  }

  // Attaches a virtual game controller and returns its id.
  gp::GamepadId Attach() {
    // Yields a device index, a position in SDL's current list. The adapter works with instance
    // ids, which stay with a device while it is connected, hence the conversion on return.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    attached_.push_back(index);
    return SDL_JoystickGetDeviceInstanceID(index);
  }

  void DrainControllerEvents() {
    gp::GamepadEvent event;
    while (gp::PollGamepadEvent(&event)) {
    }
  }

  // Device indexes, not ids, because detaching takes an index.
  std::vector<int> attached_;
};

TEST_F(GamepadTest, ListsNamesOpensAndReadsAVirtualController) {
  // Expects no other controller, so one that SDL already sees on the machine fails this test.
  EXPECT_TRUE(gp::GetGamepads().empty());
  const gp::GamepadId id = Attach();
  const auto ids = gp::GetGamepads();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], id);
  EXPECT_FALSE(gp::GetGamepadNameForId(id).empty());
  EXPECT_TRUE(gp::GetGamepadNameForId(id + 1000).empty());
  EXPECT_EQ(gp::OpenGamepad(id + 1000), nullptr);

  gp::Gamepad* pad = gp::OpenGamepad(id);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  EXPECT_EQ(gp::GetGamepadId(pad), id);
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id);
  ASSERT_NE(joystick, nullptr);

  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  // Values set on a virtual joystick take effect only at the next update.
  SDL_JoystickUpdate();
  SDL_GameControllerUpdate();
  // SDL's B button is reported by its place on the pad, east.
  EXPECT_TRUE(gp::GetGamepadButton(pad, gp::Button::kEast));
  EXPECT_FALSE(gp::GetGamepadButton(pad, gp::Button::kSouth));
  EXPECT_EQ(gp::GetGamepadAxis(pad, gp::Axis::kLeftX), -32768);
  gp::CloseGamepad(pad);
  EXPECT_FALSE(gp::GetGamepadButton(nullptr, gp::Button::kEast));
  EXPECT_EQ(gp::GetGamepadAxis(nullptr, gp::Axis::kLeftX), 0);
}

TEST_F(GamepadTest, TakesControllerEventsAndLeavesOtherEventsQueued) {
  const gp::GamepadId id = Attach();
  SDL_Event user{};
  user.type = SDL_USEREVENT;
  ASSERT_EQ(SDL_PushEvent(&user), 1);

  bool added = false;
  gp::GamepadEvent event;
  // Runs until no controller event is left instead of stopping at the match, so the later loop
  // starts with none pending.
  while (gp::PollGamepadEvent(&event)) {
    if (event.type == gp::GamepadEvent::Type::kAdded && event.id == id) added = true;
  }
  EXPECT_TRUE(added) << "the added event names the controller by its id, not its device index";

  // The window's event is still there for the window.
  SDL_Event left{};
  // Also takes the event off the queue.
  EXPECT_EQ(SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);

  SDL_JoystickDetachVirtual(attached_.back());
  // Keeps TearDown from detaching the same index again.
  attached_.pop_back();
  bool removed = false;
  while (gp::PollGamepadEvent(&event)) {
    if (event.type == gp::GamepadEvent::Type::kRemoved && event.id == id) removed = true;
  }
  EXPECT_TRUE(removed);
  EXPECT_TRUE(gp::GetGamepads().empty());
}

TEST(GamepadWithoutSubsystemTest, ReportsNothing) {
  // Holds only if each earlier fixture's shutdown really released the subsystem.
  ASSERT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  EXPECT_TRUE(gp::GetGamepads().empty());
  gp::GamepadEvent event;
  EXPECT_FALSE(gp::PollGamepadEvent(&event));
}

}  // namespace
