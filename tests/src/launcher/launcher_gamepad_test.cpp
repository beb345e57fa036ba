/*
 * Checks the launcher's gamepad navigation frame by frame against pads that exist only in memory,
 * and then the UI font loading and the sharing of SDL's event queue. A test edits FakeWorld and
 * runs a frame; the navigation reads the pads through FakeBackend and reports every key to
 * Recorder, where the test looks it up. The fixture owns the world and the backend only refers to
 * it, so the counts of starts, stops and open handles stay readable after the backend is handed
 * over.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "launcher/launcher.h"
#include "rex/gamepad.h"

namespace {

namespace compat = rex::imgui_compat;
using Button = rex::gamepad::Button;
using Axis = rex::gamepad::Axis;

struct FakePad {
  int32_t id;
  // An index that was never set reads as released here, or centred in axes, because the backend
  // looks it up with operator[], which inserts false or 0.
  std::map<int, bool> buttons;
  std::map<int, int16_t> axes;
};

// Pads the test plugs in and out; handles are the FakePad records.
struct FakeWorld {
  bool start_fails = false;
  int starts = 0;
  int stops = 0;
  // A pad written straight into this map queues no event, so the navigation can find it only by
  // listing the connected pads when it starts; Plug and Unplug also announce the change.
  std::map<int32_t, FakePad> connected;
  std::deque<cvn::GamepadBackend::Event> events;
  int open_handles = 0;

  void Plug(int32_t id) {
    connected[id] = FakePad{id, {}, {}};
    events.push_back({cvn::GamepadBackend::Event::Type::kAdded, id});
  }
  void Unplug(int32_t id) {
    connected.erase(id);
    events.push_back({cvn::GamepadBackend::Event::Type::kRemoved, id});
  }
};

class FakeBackend final : public cvn::GamepadBackend {
 public:
  explicit FakeBackend(FakeWorld& world) : world_(world) {}
  bool Start() override {
    // Counted before the outcome is known, so failed tries show up too.
    ++world_.starts;
    return !world_.start_fails;
  }
  void Stop() override { ++world_.stops; }
  std::vector<int32_t> Connected() override {
    std::vector<int32_t> ids;
    for (const auto& [id, pad] : world_.connected) ids.push_back(id);
    return ids;
  }
  void* Open(int32_t id) override {
    auto it = world_.connected.find(id);
    if (it == world_.connected.end()) return nullptr;
    ++world_.open_handles;
    // The handle is a heap copy of the id, not a pointer into the map, so IdOf and Close still
    // work on it after Unplug has erased the pad.
    return new int32_t(id);
  }
  void Close(void* pad) override {
    --world_.open_handles;
    delete static_cast<int32_t*>(pad);
  }
  int32_t IdOf(void* pad) override { return *static_cast<int32_t*>(pad); }
  bool Button(void* pad, int button) override {
    auto it = world_.connected.find(IdOf(pad));
    // A handle may outlive its pad until the removal event is handled; until then it reads as
    // nothing pressed.
    return it != world_.connected.end() && it->second.buttons[button];
  }
  int16_t Axis(void* pad, int axis) override {
    auto it = world_.connected.find(IdOf(pad));
    return it != world_.connected.end() ? it->second.axes[axis] : 0;
  }
  bool Poll(Event* event) override {
    // Hands out one event per call, oldest first; false ends the caller's loop and leaves the
    // event untouched.
    if (world_.events.empty()) return false;
    *event = world_.events.front();
    world_.events.pop_front();
    return true;
  }

 private:
  FakeWorld& world_;
};

struct Recorded {
  compat::Key key;
  bool down;
  float value;
  bool analog;
};

class Recorder final : public cvn::NavigationEventSink {
 public:
  void Key(compat::Key key, bool down) override { events.push_back({key, down, 0.0f, false}); }
  void Analog(compat::Key key, bool down, float value) override { events.push_back({key, down, value, true}); }
  // Returns the first match, so the list must hold a single frame for the answer to be current. A
  // key that was not reported gives -1, unlike the 0 of a released one, and the static keeps the
  // returned reference valid.
  const Recorded& Find(compat::Key key) const {
    for (const Recorded& e : events) {
      if (e.key == key) return e;
    }
    static const Recorded none{compat::Key_None, false, -1.0f, false};
    return none;
  }
  std::vector<Recorded> events;
};

class GamepadNavigationTest : public ::testing::Test {
 protected:
  void Frame() {
    recorder_.events.clear();
    navigation_.Update(io_);
  }
  // The order matters: navigation_ uses the world and the recorder, and as the last member it is
  // destroyed first, while both still exist.
  FakeWorld world_;
  Recorder recorder_;
  ImGuiIO io_{};
  cvn::GamepadNavigation navigation_{std::make_unique<FakeBackend>(world_), &recorder_};
};

TEST(StickDirection, DeadZoneAndRange) {
  EXPECT_FLOAT_EQ(cvn::StickDirectionValue(0, false), 0.0f);
  EXPECT_FLOAT_EQ(cvn::StickDirectionValue(7849, false), 0.0f);
  EXPECT_FLOAT_EQ(cvn::StickDirectionValue(32767, false), 1.0f);
  // (32768 - 7849) / 24918 is just above 1, as the negative side reaches one step further than the
  // positive.
  EXPECT_FLOAT_EQ(cvn::StickDirectionValue(-32768, true), 1.0f);  // clamped
  EXPECT_FLOAT_EQ(cvn::StickDirectionValue(-32768, false), 0.0f);
  // The range past the dead zone is 32767 - 7849 = 24918 steps, and 2492 of them are a tenth.
  EXPECT_NEAR(cvn::StickDirectionValue(7849 + 2492, false), 0.1f, 1e-4f);
}

TEST_F(GamepadNavigationTest, ReportsTheTenButtonsThenTheFourDirectionsEveryFrame) {
  Frame();  // no pad: still reported, all up
  ASSERT_EQ(recorder_.events.size(), 14u);
  const compat::Key order[] = {compat::Key_GamepadStart,     compat::Key_GamepadBack,
                               compat::Key_GamepadFaceDown,  compat::Key_GamepadFaceRight,
                               compat::Key_GamepadFaceLeft,  compat::Key_GamepadFaceUp,
                               compat::Key_GamepadDpadLeft,  compat::Key_GamepadDpadRight,
                               compat::Key_GamepadDpadUp,    compat::Key_GamepadDpadDown,
                               compat::Key_GamepadLStickLeft, compat::Key_GamepadLStickRight,
                               compat::Key_GamepadLStickUp,  compat::Key_GamepadLStickDown};
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(recorder_.events[i].key, order[i]) << i;
    EXPECT_FALSE(recorder_.events[i].down);
    // The ten buttons come as plain keys, the four stick directions as analog ones with a value.
    EXPECT_EQ(recorder_.events[i].analog, i >= 10);
  }
  EXPECT_TRUE(io_.BackendFlags & ImGuiBackendFlags_HasGamepad);
}

TEST_F(GamepadNavigationTest, TwoPadsCombineButtonsAndTakeTheLargerDeflection) {
  world_.connected[1] = FakePad{1, {}, {}};
  world_.connected[2] = FakePad{2, {}, {}};
  Frame();
  EXPECT_EQ(navigation_.pads.size(), 2u);
  world_.connected[2].buttons[static_cast<int>(Button::kSouth)] = true;
  world_.connected[1].axes[static_cast<int>(Axis::kLeftX)] = 20000;
  world_.connected[2].axes[static_cast<int>(Axis::kLeftX)] = 30000;
  world_.connected[1].axes[static_cast<int>(Axis::kLeftY)] = -32768;
  Frame();
  EXPECT_TRUE(recorder_.Find(compat::Key_GamepadFaceDown).down);
  EXPECT_FALSE(recorder_.Find(compat::Key_GamepadFaceRight).down);
  // Pad 2 gives 22151 / 24918, about 0.889, and pad 1 about 0.488: the larger one counts, not
  // their sum.
  EXPECT_NEAR(recorder_.Find(compat::Key_GamepadLStickRight).value, (30000 - 7849) / 24918.0f, 1e-5f);
  EXPECT_FLOAT_EQ(recorder_.Find(compat::Key_GamepadLStickUp).value, 1.0f);
  EXPECT_TRUE(recorder_.Find(compat::Key_GamepadLStickUp).down);
  EXPECT_FLOAT_EQ(recorder_.Find(compat::Key_GamepadLStickLeft).value, 0.0f);
}

TEST_F(GamepadNavigationTest, TheDownThresholdIsStrictlyAboveATenth) {
  world_.connected[1] = FakePad{1, {}, {}};
  Frame();
  // 7849 + 2491.8 gives exactly 0.1; one step less stays below it and one more goes above.
  world_.connected[1].axes[static_cast<int>(Axis::kLeftX)] = 7849 + 2491;
  Frame();
  EXPECT_FALSE(recorder_.Find(compat::Key_GamepadLStickRight).down);
  // 2493 / 24918 is about 0.10005, where the 2491 before gave about 0.09997.
  world_.connected[1].axes[static_cast<int>(Axis::kLeftX)] = 7849 + 2493;
  Frame();
  EXPECT_TRUE(recorder_.Find(compat::Key_GamepadLStickRight).down);
}

TEST_F(GamepadNavigationTest, UnpluggingClosesThePadAndReleasesItsInput) {
  world_.connected[4] = FakePad{4, {}, {}};
  Frame();
  world_.connected[4].buttons[static_cast<int>(Button::kStart)] = true;
  Frame();
  EXPECT_TRUE(recorder_.Find(compat::Key_GamepadStart).down);
  // Start is still held when the pad goes, so the release must come from the navigation finding no
  // pad that holds it.
  world_.Unplug(4);
  Frame();
  EXPECT_TRUE(navigation_.pads.empty());
  EXPECT_EQ(world_.open_handles, 0);
  EXPECT_FALSE(recorder_.Find(compat::Key_GamepadStart).down);
  world_.Plug(5);
  Frame();
  EXPECT_EQ(navigation_.pads.size(), 1u);
  world_.events.push_back({cvn::GamepadBackend::Event::Type::kAdded, 5});  // duplicate arrival
  Frame();
  EXPECT_EQ(navigation_.pads.size(), 1u);
}

TEST_F(GamepadNavigationTest, AFailedStartIsRetriedEachFrame) {
  world_.start_fails = true;
  Frame();
  Frame();
  EXPECT_EQ(world_.starts, 2);
  // Unlike a frame without pads, a frame whose start failed reports no keys at all.
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_FALSE(navigation_.started);
  world_.start_fails = false;
  Frame();
  EXPECT_TRUE(navigation_.started);
  EXPECT_EQ(recorder_.events.size(), 14u);
}

TEST_F(GamepadNavigationTest, ReleaseSendsAllUpAndStopsAndCloseSendsNothing) {
  world_.connected[1] = FakePad{1, {}, {}};
  Frame();
  // Drops the frame's own reports, so the 14 counted below come from Release alone.
  recorder_.events.clear();
  navigation_.Release();
  ASSERT_EQ(recorder_.events.size(), 14u);
  for (const Recorded& e : recorder_.events) {
    EXPECT_FALSE(e.down);
    EXPECT_EQ(e.value, 0.0f);
  }
  EXPECT_FALSE(navigation_.started);
  EXPECT_EQ(world_.stops, 1);
  EXPECT_EQ(world_.open_handles, 0);

  // The pad is still in the world, so this frame opens it again and gives Close something to stop.
  Frame();  // starts over
  EXPECT_TRUE(navigation_.started);
  recorder_.events.clear();
  navigation_.Close();
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(world_.stops, 2);
}

TEST(UiFonts, ScaleChangesBelowAThousandthAreIgnored) {
  EXPECT_FALSE(cvn::UiScaleChanged(1.0f, 1.0005f));
  EXPECT_TRUE(cvn::UiScaleChanged(1.0f, 1.5f));
  // The extra 1e-5 lifts the scale clear of float rounding at the threshold itself.
  EXPECT_TRUE(cvn::UiScaleChanged(1.0f, 1.001f + 1e-5f));
}

TEST(UiFonts, LoadsTheThreeFacesAtTheScale) {
  // The faces come with a package the program depends on: their absence is a fault, not a skip.
  const cvn::UiFontFiles files = cvn::FindUiFontFiles();
  for (const std::filesystem::path& face : {files.regular, files.semibold, files.bold}) {
    std::error_code error;
    ASSERT_TRUE(std::filesystem::is_regular_file(face, error)) << face << " is missing (fonts-dejavu-core)";
  }
  ImGuiContext* context = ImGui::CreateContext();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  cvn::LoadUiFonts(atlas, 0.0f);  // not above 0: 1
  // A reference to the shared set, so the checks after the second load see its new values.
  cvn::UiFonts& fonts = cvn::CurrentUiFonts();
  EXPECT_FLOAT_EQ(fonts.scale, 1.0f);
  ASSERT_NE(fonts.regular, nullptr);
  ASSERT_NE(fonts.semibold, nullptr);
  ASSERT_NE(fonts.bold, nullptr);
  ASSERT_EQ(atlas->ConfigData.Size, 3);
  for (const ImFontConfig& config : atlas->ConfigData) {
    EXPECT_FLOAT_EQ(config.SizePixels, 18.0f);
    // Compares pointers: ImGui keeps the address of the ranges without copying them, so they must
    // outlive the atlas's build.
    EXPECT_EQ(config.GlyphRanges, cvn::UiFontGlyphRanges());
  }
  EXPECT_EQ(atlas->ConfigData[0].DstFont, fonts.regular);
  EXPECT_EQ(atlas->ConfigData[1].DstFont, fonts.semibold);
  EXPECT_EQ(atlas->ConfigData[2].DstFont, fonts.bold);
  cvn::LoadUiFonts(atlas, 1.5f);
  EXPECT_FLOAT_EQ(fonts.scale, 1.5f);
  ASSERT_NE(fonts.regular, nullptr);
  // 18 * 1.5 = 27.
  EXPECT_FLOAT_EQ(atlas->ConfigData.back().SizePixels, 27.0f);
  const ImWchar* ranges = cvn::UiFontGlyphRanges();
  EXPECT_EQ(ranges[0], 0x20);
  EXPECT_EQ(ranges[1], 0xFF);
  EXPECT_EQ(ranges[2], 0x2010);
  EXPECT_EQ(ranges[3], 0x205E);
  EXPECT_EQ(ranges[4], 0);
  ImGui::DestroyContext(context);
  // The context took its atlas and fonts with it; clearing the shared set keeps later tests from
  // reaching freed fonts.
  fonts = cvn::UiFonts{};
}

// SDL2 has one event queue for the windows and the controllers: the navigation takes controller
// events only and leaves the windows' events where the message loop finds them.
TEST(GamepadNavigationSdl, LeavesTheWindowsEventsInTheSharedQueue) {
  // SDL counts the inits of a subsystem, so this one keeps the queue alive for the peek below
  // after the navigation has closed.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  // Starts from an empty queue, so that only the two events pushed here can be counted.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_Event window_event{};
  window_event.type = SDL_WINDOWEVENT;
  window_event.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&window_event), 1);
  SDL_Event user_event{};
  user_event.type = SDL_USEREVENT;
  ASSERT_EQ(SDL_PushEvent(&user_event), 1);
  {
    Recorder recorder;
    ImGuiIO io{};
    cvn::GamepadNavigation navigation(nullptr, &recorder);  // SDL's own gamepads
    navigation.Update(io);
    navigation.Update(io);
    navigation.Close();
  }
  SDL_Event left[4];
  // Peeks without removing. The type range also spans the controller events, and the buffer has
  // room for more than two, so a leftover would raise the count.
  const int count = SDL_PeepEvents(left, 4, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_USEREVENT);
  EXPECT_EQ(count, 2);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
