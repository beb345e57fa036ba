/*
 * Checks the window host from its pure parts up to the program-wide instance. The first tests call
 * the title, controller, key, cursor and frame-counter functions directly with fixed inputs. The
 * fixture then drives a WindowHostCore over a RecordingWindow, with a settable clock, game source
 * and dump callback, and reads back the calls the window received. Frame-rate and controller
 * results pass through tasks queued on the app context, so those tests must run the queue before
 * looking at the title or the cursor. The last test uses the global host, a real kit window and
 * real time, and has to put the running game back for other tests.
 */
#include "platform/window_host.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/game_routing.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace cvn {
namespace {

using rex::ui::CursorVisibility;

// ---- Title ----------------------------------------------------------------------------------

struct RenderCase {
  const char* aspect;
  // Signed on purpose: the table includes 0 and -5, which both give the same size as scale 1.
  int32_t scale;
  const char* upscaler;
  const char* quality;
  // The whole text, including the upscaler suffix when one is expected, so size and label are
  // checked together.
  const char* expected;
};

// The height is 720 at scale 1 and the aspect ratio picks the width; an unknown ratio such as
// "bogus" gives the 16:9 width. The upscaler name is case-sensitive: "FSR" counts as off and
// leaves 1280x720 without a suffix, while an unknown quality under "fsr" is treated as Native.
TEST(WindowTitle, RenderResolutionTable) {
  // The scale multiplies the size already reduced for upscaling: Quality gives 848x480 at scale 1,
  // and 848 * 2 by 480 * 2 gives 1696x960 at scale 2. The last row needs 64-bit arithmetic,
  // because 2147483647 * 1280 = 2748779068160 does not fit in 32 bits.
  const std::vector<RenderCase> cases = {
      {"16:9", 1, "off", "native", "1280x720"},
      {"21:9", 1, "off", "native", "1680x720"},
      {"32:9", 1, "off", "native", "2560x720"},
      {"16:10", 1, "off", "native", "1152x720"},
      {"4:3", 1, "off", "native", "960x720"},
      {"5:4", 1, "off", "native", "896x720"},
      {"bogus", 1, "off", "native", "1280x720"},
      {"16:9", 2, "off", "native", "2560x1440"},
      {"16:9", 0, "off", "native", "1280x720"},
      {"16:9", -5, "off", "native", "1280x720"},
      {"16:9", 1, "FSR", "quality", "1280x720"},
      {"16:9", 1, "fsr", "native", "1280x720 (AMD FSR 1 Native)"},
      {"16:9", 1, "fsr", "quality", "848x480 (AMD FSR 1 Quality)"},
      {"16:9", 1, "fsr", "balanced", "752x424 (AMD FSR 1 Balanced)"},
      {"16:9", 1, "fsr", "performance", "640x360 (AMD FSR 1 Performance)"},
      {"16:9", 1, "fsr", "ultra", "1280x720 (AMD FSR 1 Native)"},
      {"16:9", 2, "fsr", "quality", "1696x960 (AMD FSR 1 Quality)"},
      {"16:9", 2147483647, "off", "native", "2748779068160x1546188225840"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " " + std::to_string(c.scale) + " " + c.upscaler + " " + c.quality);
    TitleSettings settings;
    settings.aspect_ratio = c.aspect;
    settings.resolution_scale = c.scale;
    settings.upscaler = c.upscaler;
    settings.upscale_quality = c.quality;
    EXPECT_EQ(RenderResolutionText(settings), c.expected);
  }
}

// A part appears when its flag is on and, for the frame rate, when a value exists too. With
// show_fps off, 59.94 is dropped; with it on, an empty optional leaves no "FPS" part rather than a
// zero. No game at all gives the bundle's name.
TEST(WindowTitle, PartsFollowTheirFlags) {
  TitleSettings off;
  off.show_fps = false;
  EXPECT_EQ(BuildWindowTitle(std::nullopt, off, 59.94), "Corvane Bundle Recompiled");
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn2, off, std::nullopt), "Corvane 2 Recompiled");

  // Left at its defaults, which show the frame rate and not the render resolution.
  TitleSettings fps_only;
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn1Gold, fps_only, std::nullopt), "Corvane Gold Edition Recompiled");
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn1Gold, fps_only, 59.944), "Corvane Gold Edition Recompiled | FPS: 59.94");
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn1, fps_only, 30.0), "Corvane Recompiled | FPS: 30.00");

  TitleSettings both;
  both.show_render_resolution = true;
  // Two decimals with rounding, so 29.996 becomes 30.00. The resolution comes before the frame
  // rate.
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn1, both, 29.996), "Corvane Recompiled | 1280x720 | FPS: 30.00");
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn1, both, std::nullopt), "Corvane Recompiled | 1280x720");
}

// Flags changed by a test are put back, so later tests see the defaults.
class FlagOverride {
 public:
  // Reads the old value before setting the new one. A name or value the registry refuses is
  // reported here as a non-fatal failure, with the flag's name.
  FlagOverride(std::string name, std::string_view value) : name_(std::move(name)), old_(rex::cvar::GetFlagByName(name_)) {
    EXPECT_TRUE(rex::cvar::SetFlagByName(name_, value)) << name_;
  }
  ~FlagOverride() { rex::cvar::SetFlagByName(name_, old_); }

 private:
  // Must stay declared before old_: members are initialised in declaration order, and old_ is
  // looked up through name_ after the argument has been moved into it.
  std::string name_;
  std::string old_;
};

// Follows the flags through to the finished title. Halving 1680x720 gives 840x360, but the
// expected width is 848 * 3 = 2544, so the width is brought to a multiple of 16 before scaling;
// the height is 360 * 3 = 1080. The 60.0 passed in is left out because the FPS flag is off.
TEST(WindowTitle, SettingsReadFromFlags) {
  FlagOverride render("cvn_show_render_resolution", "true");
  FlagOverride fps("cvn_show_fps", "false");
  FlagOverride aspect("cvn_aspect_ratio", "21:9");
  FlagOverride upscaler("cvn_upscaler", "fsr");
  FlagOverride quality("cvn_upscale_quality", "performance");
  FlagOverride scale("resolution_scale", "3");
  const TitleSettings settings = ReadTitleSettings();
  EXPECT_TRUE(settings.show_render_resolution);
  EXPECT_FALSE(settings.show_fps);
  EXPECT_EQ(settings.resolution_scale, 3);
  EXPECT_EQ(BuildWindowTitle(GameId::Cvn2, settings, 60.0), "Corvane 2 Recompiled | 2544x1080 (AMD FSR 1 Performance)");
}

// ---- Controller activity ----------------------------------------------------------------------

rex::input::X_INPUT_GAMEPAD Pad(uint16_t buttons, uint8_t lt, uint8_t rt, int16_t lx, int16_t ly = 0, int16_t rx = 0,
                               int16_t ry = 0) {
  rex::input::X_INPUT_GAMEPAD pad;
  // The setters take values in host order and store them in the guest's byte order, so the step
  // table can use plain numbers.
  pad.set_buttons(buttons);
  pad.left_trigger = lt;
  pad.right_trigger = rt;
  pad.set_thumb_lx(lx);
  pad.set_thumb_ly(ly);
  pad.set_thumb_rx(rx);
  pad.set_thumb_ry(ry);
  return pad;
}

// Activity is a change from rest to use, not use itself. A button counts when its bit was clear in
// the report before, a trigger on reaching 30, and a stick axis on reaching 7849 in either
// direction. Releases and held inputs report nothing, which keeps a resting thumb from taking over
// the input mode again and again.
TEST(ControllerActivity, SequenceOfReports) {
  using namespace rex::input;
  struct Step {
    const char* what;
    X_INPUT_GAMEPAD pad;
    bool activity;
  };
  // Order matters, since each row is judged against the state left by the rows above it. Triggers
  // and axes are tracked separately: the right trigger counts while the left is held, and right y
  // counts while right x is still out. The -32768 row covers the value whose negation does not fit
  // in int16_t.
  const std::vector<Step> steps = {
      {"first report with A held", Pad(X_INPUT_GAMEPAD_A, 0, 0, 0), true},
      {"A still held", Pad(X_INPUT_GAMEPAD_A, 0, 0, 0), false},
      {"A released", Pad(0, 0, 0, 0), false},
      {"B and Y pressed", Pad(X_INPUT_GAMEPAD_B | X_INPUT_GAMEPAD_Y, 0, 0, 0), true},
      {"Y released, B held", Pad(X_INPUT_GAMEPAD_B, 0, 0, 0), false},
      {"left trigger 29", Pad(0, 29, 0, 0), false},
      {"left trigger 30", Pad(0, 30, 0, 0), true},
      {"left trigger 255", Pad(0, 255, 0, 0), false},
      {"right trigger 30 while left held", Pad(0, 255, 30, 0), true},
      {"triggers let go", Pad(0, 0, 0, 0), false},
      {"left x 7848", Pad(0, 0, 0, 7848), false},
      {"left x 7849", Pad(0, 0, 0, 7849), true},
      {"left x back to 0", Pad(0, 0, 0, 0), false},
      {"left x -7849", Pad(0, 0, 0, -7849), true},
      {"left x -32768 still out", Pad(0, 0, 0, -32768), false},
      {"left y out", Pad(0, 0, 0, -32768, 32767), true},
      {"right x -7849", Pad(0, 0, 0, 0, 0, -7849), true},
      {"right y 8000", Pad(0, 0, 0, 0, 0, -7849, 8000), true},
      {"all centred", Pad(0, 0, 0, 0), false},
      {"right y -7848", Pad(0, 0, 0, 0, 0, 0, -7848), false},
  };
  // Shared by all steps; a new state for each row would make "A still held" look like a fresh
  // press.
  ControllerActivityState state;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(NoteControllerReport(state, step.pad), step.activity);
  }
}

TEST(ControllerActivity, ReadsGuestByteOrder) {
  rex::input::X_INPUT_GAMEPAD pad;
  pad.buttons_be = 0x0010;    // 0x1000 (A) once swapped
  pad.thumb_lx_be = 0x0100;   // 1 once swapped: centred
  ControllerActivityState state;
  EXPECT_TRUE(NoteControllerReport(state, pad));
  // The stored mask is what proves the swap: any newly set bit would have made the call above
  // return true, swapped or not.
  EXPECT_EQ(state.buttons, rex::input::X_INPUT_GAMEPAD_A);
  EXPECT_FALSE(state.left_x);
}

// ---- Keys and cursor ------------------------------------------------------------------------

TEST(WindowKeys, DecisionTable) {
  struct Case {
    uint16_t key;
    bool repeat;
    bool modal;
    bool dump, toggle, handled, keyboard;
  };
  // F11 is handled even on repeats, so a held key is swallowed but toggles once, and it works
  // while a dialog is open. F9 dumps on the first press, dialog or not, yet is left unhandled so
  // it can travel on. Switching to keyboard mode takes a first press of a key other than F11 with
  // no dialog open.
  const std::vector<Case> cases = {
      {0x7A, false, false, false, true, true, false},   // F11
      {0x7A, true, false, false, false, true, false},   // F11 held
      {0x7A, false, true, false, true, true, false},    // F11 with a dialog open
      {0x78, false, false, true, false, false, true},   // F9
      {0x78, true, false, false, false, false, false},  // F9 held
      {0x78, false, true, true, false, false, false},   // F9 with a dialog open
      {0x41, false, false, false, false, false, true},  // A
      {0x41, true, false, false, false, false, false},
      {0x41, false, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " repeat " << c.repeat << " modal " << c.modal);
    const KeyDecision d = DecideKey(c.key, c.repeat, c.modal);
    EXPECT_EQ(d.dump_audio, c.dump);
    EXPECT_EQ(d.toggle_fullscreen, c.toggle);
    EXPECT_EQ(d.handled, c.handled);
    EXPECT_EQ(d.keyboard_mode, c.keyboard);
  }
}

// One reason to show the cursor is enough; it is hidden when both are absent.
TEST(WindowCursor, WantedVisibility) {
  EXPECT_EQ(WantedCursorVisibility(true, false), CursorVisibility::kVisible);
  EXPECT_EQ(WantedCursorVisibility(false, true), CursorVisibility::kVisible);
  EXPECT_EQ(WantedCursorVisibility(false, false), CursorVisibility::kHidden);
}

// ---- Frame counter --------------------------------------------------------------------------

constexpr int64_t kSecond = 1'000'000'000;

// Times are in nanoseconds. The rate is the number of frames after the starting one divided by the
// time that really passed, and it is published by the first frame at least one second after the
// start.
TEST(GuestFrames, OneSecondWindows) {
  GuestFrameCounter counter;
  EXPECT_FALSE(counter.Count(5 * kSecond));  // starts the measurement, not counted
  // Multiplying before dividing keeps the frames evenly spread; the 59th lands at 983333333 ns,
  // still short of a full second.
  for (int i = 1; i < 60; ++i) EXPECT_FALSE(counter.Count(5 * kSecond + i * kSecond / 60));
  // The total moves when a window is published, so 59 frames already counted do not show yet.
  EXPECT_EQ(counter.stats().total_frames, 0u);
  const auto fps = counter.Count(6 * kSecond);
  // Stops the test here if nothing was published, before the empty optional is dereferenced below.
  ASSERT_TRUE(fps);
  EXPECT_DOUBLE_EQ(*fps, 60.0);
  EXPECT_NEAR(counter.stats().frame_ms, 1000.0 / 60.0, 1e-9);
  EXPECT_EQ(counter.stats().total_frames, 60u);

  // The next window starts at the publishing frame; a slow window of 2 frames over 1.5 s.
  EXPECT_FALSE(counter.Count(6 * kSecond + kSecond / 2));
  // 2 frames in 1.5 s give 1.333 frames per second and 750 ms per frame. The frame at 6 s closed
  // the first window and is not counted again, hence 60 + 2 = 62.
  const auto slow = counter.Count(7 * kSecond + kSecond / 2);
  ASSERT_TRUE(slow);
  EXPECT_NEAR(*slow, 2 / 1.5, 1e-12);
  EXPECT_NEAR(counter.stats().frame_ms, 750.0, 1e-9);
  EXPECT_EQ(counter.stats().total_frames, 62u);
}

TEST(GuestFrames, JustUnderOneSecondPublishesNothing) {
  GuestFrameCounter counter;
  // Zero has to work as a real start time. If it were taken to mean "not started", the next call
  // would begin the window and the one at kSecond would publish nothing.
  counter.Count(0);
  EXPECT_FALSE(counter.Count(kSecond - 1));
  EXPECT_EQ(counter.stats().fps, 0.0);
  EXPECT_TRUE(counter.Count(kSecond));
  EXPECT_EQ(counter.stats().total_frames, 2u);
}

// ---- The host over a recording window ---------------------------------------------------------

class RecordingWindow : public HostWindow {
 public:
  // Public so that a test can put the window into a state directly, without leaving an entry in
  // the call lists.
  bool open = true;
  bool focus = true;
  bool fullscreen = false;
  CursorVisibility cursor = CursorVisibility::kVisible;
  // One entry for each setter call, repeats included, which lets tests prove that a redundant call
  // was not made.
  std::vector<std::string> titles;
  std::vector<bool> fullscreen_calls;
  std::vector<CursorVisibility> cursor_calls;

  bool IsOpen() const override { return open; }
  bool HasFocus() const override { return focus; }
  void SetTitle(std::string title) override { titles.push_back(std::move(title)); }
  bool IsFullscreen() const override { return fullscreen; }
  void SetFullscreen(bool value) override {
    // The new value has to be kept as well as logged, because the next F11 press toggles from what
    // IsFullscreen() reports.
    fullscreen = value;
    fullscreen_calls.push_back(value);
  }
  CursorVisibility GetCursorVisibility() const override { return cursor; }
  void SetCursorVisibility(CursorVisibility visibility) override {
    // Kept for the same reason: a cursor call is skipped when the window already has the wanted
    // visibility.
    cursor = visibility;
    cursor_calls.push_back(visibility);
  }
};

class WindowHostCoreTest : public ::testing::Test {
 protected:
  // The callbacks read fixture members declared after core_, so they are installed here, once
  // every member has been constructed, and a test can change now_ or game_ at any time.
  void SetUp() override {
    core_.SetClock([this] { return now_; });
    core_.SetAudioDump([this](std::string_view label) { dumps_.emplace_back(label); });
    core_.SetGameSource([this] { return game_; });
  }
  // Runs whatever a test left queued while the core and the window still exist; the fixture's
  // members are destroyed after this.
  void TearDown() override { context_.ExecutePendingFunctionsFromUIThread(); }

  // Passes a callable and not a value, so flipping ui_wants_mouse_ after attaching is seen the
  // next time the cursor rule is applied.
  void Attach() { core_.Attach(&window_, &context_, [this] { return ui_wants_mouse_; }); }
  void RunUiTasks() { context_.ExecutePendingFunctionsFromUIThread(); }
  // Presents `frames` frames spread over `seconds` after a first, uncounted one.
  void PresentFrames(int frames, double seconds) {
    core_.CountFrame();
    const int64_t start = now_;
    for (int i = 1; i <= frames; ++i) {
      // Computed from the start each time, so steps do not add up rounding errors and the last
      // frame falls exactly `seconds` later. With 60 frames over 1.0 s that frame reaches the
      // one-second limit and publishes.
      now_ = start + static_cast<int64_t>(seconds * kSecond * i / frames);
      core_.CountFrame();
    }
  }
  // An ordinary key press, so it changes the mode under the usual conditions: attached, window
  // open and focused, no dialog.
  void UseKeyboard() { core_.OnKeyDown(0x41, false); }

  // Pins both title flags for each test; they are declared first, so they are set before the core
  // is built and restored after it is destroyed.
  FlagOverride fps_flag_{"cvn_show_fps", "true"};
  FlagOverride render_flag_{"cvn_show_render_resolution", "false"};
  rex::ui::WindowedAppContext context_;
  RecordingWindow window_;
  WindowHostCore core_;
  int64_t now_ = 100 * kSecond;
  std::optional<GameId> game_ = GameId::Cvn2;
  bool ui_wants_mouse_ = false;
  std::vector<std::string> dumps_;
};

// Starts from a hidden cursor and an unfocused window, so the visible cursor afterwards must come
// from the host. No rate has been measured yet, and the title therefore has no FPS part although
// the flag is on.
TEST_F(WindowHostCoreTest, AttachSetsTitleOnceAndShowsCursor) {
  window_.cursor = CursorVisibility::kHidden;
  window_.focus = false;
  Attach();
  core_.ApplyCursorRule();
  EXPECT_TRUE(core_.attached());
  EXPECT_EQ(window_.titles, std::vector<std::string>{"Corvane 2 Recompiled"});
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
  EXPECT_FALSE(core_.cursor_state().focused);
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Mouse);
  // The text is unchanged, so the window must not receive it a second time.
  core_.UpdateTitle();
  EXPECT_EQ(window_.titles.size(), 1u);
}

TEST_F(WindowHostCoreTest, FrameRateReachesTitleThroughUiThread) {
  Attach();
  PresentFrames(60, 1.0);
  EXPECT_EQ(window_.titles.size(), 1u);  // nothing until the UI thread runs the task
  RunUiTasks();
  EXPECT_EQ(window_.titles.back(), "Corvane 2 Recompiled | FPS: 60.00");
  const GuestFrameStats stats = core_.frame_stats();
  EXPECT_DOUBLE_EQ(stats.fps, 60.0);
  EXPECT_EQ(stats.total_frames, 60u);

  // Overrides the fixture's own override of this flag. It is destroyed first, which puts back
  // "true" before the fixture restores the original value.
  FlagOverride hide("cvn_show_fps", "false");
  // One more frame a second later closes another window, and that publication is what makes the
  // title be rebuilt with the changed flag.
  now_ += kSecond;
  core_.CountFrame();
  RunUiTasks();
  EXPECT_EQ(window_.titles.back(), "Corvane 2 Recompiled");
}

TEST_F(WindowHostCoreTest, DetachedHostCountsNothingAndTasksDoNothing) {
  core_.CountFrame();
  // A gap that would publish a rate on an attached host, so a total of zero shows that the calls
  // were ignored.
  now_ += 2 * kSecond;
  core_.CountFrame();
  EXPECT_EQ(core_.frame_stats().total_frames, 0u);

  Attach();
  PresentFrames(30, 1.0);
  core_.OnWindowClosing();  // the task is queued but the window is gone
  RunUiTasks();
  EXPECT_EQ(window_.titles.size(), 1u);
  EXPECT_FALSE(core_.attached());
}

TEST_F(WindowHostCoreTest, F11TogglesOnceWhileHeldAndLogs) {
  Attach();
  rex::testing::ScopedCapture capture("core");
  EXPECT_TRUE(core_.OnKeyDown(0x7A, false));
  // Repeats return true as well: the key stays handled while held, though the mode changes on the
  // first press alone.
  EXPECT_TRUE(core_.OnKeyDown(0x7A, true));
  EXPECT_TRUE(core_.OnKeyDown(0x7A, true));
  EXPECT_EQ(window_.fullscreen_calls, std::vector<bool>{true});
  EXPECT_TRUE(capture.contains("Window mode: borderless fullscreen"));
  EXPECT_TRUE(core_.OnKeyDown(0x7A, false));
  // The extra parentheses keep the comma inside the braces from being read as a separator between
  // macro arguments.
  EXPECT_EQ(window_.fullscreen_calls, (std::vector<bool>{true, false}));
  EXPECT_TRUE(capture.contains("Window mode: windowed"));
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Mouse);  // F11 is no keyboard use
}

TEST_F(WindowHostCoreTest, F9DumpsOnceAndSwitchesToKeyboard) {
  Attach();
  // False lets the key go on to others even though the host has acted on it.
  EXPECT_FALSE(core_.OnKeyDown(0x78, false));
  EXPECT_FALSE(core_.OnKeyDown(0x78, true));
  EXPECT_EQ(dumps_, std::vector<std::string>{"F9"});
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Keyboard);
  EXPECT_EQ(window_.cursor, CursorVisibility::kHidden);
}

TEST_F(WindowHostCoreTest, KeysIgnoredUnlessOpenAndFocused) {
  Attach();
  window_.focus = false;
  EXPECT_FALSE(core_.OnKeyDown(0x7A, false));
  // F9 would leave two traces if it got through, a dump and keyboard mode, and both are checked at
  // the end.
  core_.OnKeyDown(0x78, false);
  // Focus is given back first, so that the closed window is the one reason left for ignoring
  // input.
  window_.focus = true;
  window_.open = false;
  core_.OnMouseActivity();
  EXPECT_FALSE(core_.OnKeyDown(0x7A, false));
  EXPECT_TRUE(window_.fullscreen_calls.empty());
  EXPECT_TRUE(dumps_.empty());
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Mouse);
}

TEST_F(WindowHostCoreTest, MouseShowsCursorAgainUnlessUiWantsIt) {
  Attach();
  UseKeyboard();
  EXPECT_EQ(window_.cursor, CursorVisibility::kHidden);
  core_.OnMouseActivity();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Mouse);
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);

  UseKeyboard();
  ui_wants_mouse_ = true;
  // The callback is polled, not watched, so a change in its answer needs the rule to be applied
  // again.
  core_.ApplyCursorRule();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);  // the UI layer wants the mouse
  // Mouse movement meant for the UI layer must not switch the mode; otherwise the cursor would
  // stay visible after the layer lets go of the mouse.
  core_.OnMouseActivity();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Keyboard);
  ui_wants_mouse_ = false;
  core_.ApplyCursorRule();
  EXPECT_EQ(window_.cursor, CursorVisibility::kHidden);
}

TEST_F(WindowHostCoreTest, ModalDialogKeepsCursorAndMode) {
  Attach();
  UseKeyboard();
  core_.NoteModalOpened();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
  // Neither the mouse nor a key changes the mode while a dialog is open. The mode from before is
  // kept, and closing the dialog brings back the cursor state that belongs to it.
  core_.OnMouseActivity();
  core_.OnKeyDown(0x41, false);
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Keyboard);
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
  core_.NoteModalClosed();
  EXPECT_EQ(window_.cursor, CursorVisibility::kHidden);

  // Closed in mouse mode: stays shown.
  core_.OnMouseActivity();
  core_.NoteModalOpened();
  core_.NoteModalClosed();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
}

TEST_F(WindowHostCoreTest, FocusRules) {
  Attach();
  UseKeyboard();
  // window_.focus is still true here, so the focused state checked below comes from this event and
  // not from asking the window. Losing focus shows the cursor but leaves the input mode alone.
  core_.OnFocusLost();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
  EXPECT_FALSE(core_.cursor_state().focused);
  core_.OnFocusGained();
  EXPECT_EQ(window_.cursor, CursorVisibility::kHidden);  // keyboard mode hides it again

  core_.OnMouseActivity();
  core_.OnFocusLost();
  core_.OnFocusGained();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
}

TEST_F(WindowHostCoreTest, CursorSetOnlyWhenItChanges) {
  Attach();
  core_.ApplyCursorRule();
  core_.ApplyCursorRule();
  // The window starts with a visible cursor and mouse mode wants it visible, so attaching and
  // reapplying the rule make no call.
  EXPECT_TRUE(window_.cursor_calls.empty());
  UseKeyboard();
  core_.ApplyCursorRule();
  core_.OnKeyDown(0x42, false);
  EXPECT_EQ(window_.cursor_calls, std::vector<CursorVisibility>{CursorVisibility::kHidden});
}

TEST_F(WindowHostCoreTest, ControllerActivityReachesCursorThroughUiThread) {
  Attach();
  const rex::input::DeviceId pad1{1};
  core_.OnControllerActivity(pad1, Pad(rex::input::X_INPUT_GAMEPAD_A, 0, 0, 0));
  // The report has only queued a task; the mode changes when the UI thread runs it.
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Mouse);
  RunUiTasks();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Controller);
  EXPECT_EQ(window_.cursor, CursorVisibility::kHidden);

  core_.OnMouseActivity();
  core_.OnControllerActivity(pad1, Pad(0, 0, 0, 0));  // release: no activity
  RunUiTasks();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Mouse);
  core_.OnControllerActivity(rex::input::DeviceId{2}, Pad(rex::input::X_INPUT_GAMEPAD_A, 0, 0, 0));  // another pad
  // Opened after the report but before its task runs. Unlike the mouse and keys, the controller
  // still changes the mode under a dialog, while the dialog keeps the cursor shown.
  core_.NoteModalOpened();
  RunUiTasks();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Controller);
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);  // dialog open
}

TEST_F(WindowHostCoreTest, ControllerMapEmptiedOnAttach) {
  Attach();
  core_.OnControllerActivity(rex::input::DeviceId{1}, Pad(rex::input::X_INPUT_GAMEPAD_A, 0, 0, 0));
  RunUiTasks();
  core_.Detach();
  Attach();
  // Back to mouse mode, so that finding Controller below can come only from the report that
  // follows.
  core_.OnMouseActivity();
  // Had the button state survived the detach, A would count as still held and this report would be
  // no activity.
  core_.OnControllerActivity(rex::input::DeviceId{1}, Pad(rex::input::X_INPUT_GAMEPAD_A, 0, 0, 0));  // held across
  RunUiTasks();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Controller);
}

TEST_F(WindowHostCoreTest, DetachShowsCursorAndStopsEverything) {
  Attach();
  UseKeyboard();
  core_.OnControllerActivity(rex::input::DeviceId{1}, Pad(rex::input::X_INPUT_GAMEPAD_B, 0, 0, 0));
  core_.Detach();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
  EXPECT_FALSE(core_.attached());
  EXPECT_EQ(core_.window(), nullptr);
  // Keyboard mode must survive this: the B press was queued while attached, but its task may not
  // act on a detached host.
  RunUiTasks();  // the controller task finds the host detached
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Keyboard);
  core_.NoteModalOpened();
  EXPECT_FALSE(core_.cursor_state().modal_open);
  // X was not held before, so this would be activity on an attached host.
  core_.OnControllerActivity(rex::input::DeviceId{1}, Pad(rex::input::X_INPUT_GAMEPAD_X, 0, 0, 0));
  RunUiTasks();
  EXPECT_EQ(core_.cursor_state().input_mode, InputMode::Keyboard);
}

TEST_F(WindowHostCoreTest, ClosingShowsCursorAndDetaches) {
  Attach();
  UseKeyboard();
  core_.OnWindowClosing();
  EXPECT_EQ(window_.cursor, CursorVisibility::kVisible);
  EXPECT_FALSE(core_.attached());
  // Taken after closing, which itself shows the cursor; calls made from here on would reach a
  // window that is going away.
  const size_t calls = window_.cursor_calls.size();
  core_.ApplyCursorRule();
  core_.NoteModalClosed();
  EXPECT_EQ(window_.cursor_calls.size(), calls);
}

TEST(WindowHostProgram, RunningGameNamesTheTitleAndFramesNeedInstall) {
  // The running game is a global shared by the whole test program, so it is saved here and put
  // back once the title has been checked. This core gets no game source and falls back to that
  // global.
  const std::optional<GameId> saved = running_game;
  running_game = GameId::Cvn1;
  WindowHostCore core;
  RecordingWindow window;
  FlagOverride render("cvn_show_render_resolution", "false");
  core.Attach(&window, nullptr, {});
  EXPECT_EQ(window.titles, std::vector<std::string>{"Corvane Recompiled"});
  running_game = saved;

  // The program's own host over a kit window: nothing counts or moves the cursor before it is
  // installed, and everything does once it is.
  rex::ui::WindowedAppContext context;
  auto kit_window = rex::ui::Window::Create(context, "game", 640, 360);
  kit_window->SetCursorVisibility(CursorVisibility::kHidden);
  // The program's host runs on real time, so this has to sleep, with 100 ms to spare over the
  // one-second window. The first call starts the measurement and the second can publish it.
  const auto count_for_over_a_second = [] {
    CountGuestFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    CountGuestFrame();
    CountGuestFrame();
  };
  count_for_over_a_second();
  EXPECT_EQ(GetGuestFrameStats().total_frames, 0u) << "counted without a host";
  NoteModalDialogOpened();
  SetModalDialogOpen(true);
  ApplyCursorVisibility();
  EXPECT_EQ(kit_window->cursor_visibility(), CursorVisibility::kHidden) << "the cursor moved without a host";

  InstallWindowHost(kit_window.get(), &context, {});
  count_for_over_a_second();
  EXPECT_GT(GetGuestFrameStats().total_frames, 0u) << "an installed host counts";
  // Hidden by hand, so that a visible cursor afterwards must be the dialog's doing.
  kit_window->SetCursorVisibility(CursorVisibility::kHidden);
  NoteModalDialogOpened();
  EXPECT_EQ(kit_window->cursor_visibility(), CursorVisibility::kVisible) << "a dialog shows the cursor";
  UninstallWindowHost();
  // Counting above queued a title update; running it after uninstalling checks that a late task
  // copes without a host.
  context.ExecutePendingFunctionsFromUIThread();  // the frame-rate task finds the host gone
  kit_window->SetCursorVisibility(CursorVisibility::kHidden);
  NoteModalDialogOpened();
  EXPECT_EQ(kit_window->cursor_visibility(), CursorVisibility::kHidden) << "nothing after uninstalling";
}

}  // namespace
}  // namespace cvn
