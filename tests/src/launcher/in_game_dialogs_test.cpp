// The in-game dialogs: the modal base and Escape, the achievements overlay and rows, the corner
// overlays; driven by hand in a drawer without a window.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include "launcher_dialog_fixture.h"
#include "launcher/corner_overlays.h"
#include "launcher/launcher_achievements.h"
#include "launcher/modal_dialog.h"
#include "rex/gamepad.h"
#include "rex/imgui_compat.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/ui_event.h"
#include "rex/ui/virtual_key.h"
#include "settings/settings.h"

namespace {

namespace compat = rex::imgui_compat;
using rex::system::AchievementInfo;

// Sets only what sorting and summing look at; tests of the shown text fill in the descriptions
// themselves.
cvn::AchievementRow Row(uint32_t id, uint32_t score, bool unlocked, std::string name = {}) {
  cvn::AchievementRow row;
  row.info.id = id;
  row.info.gamerscore = score;
  row.info.name = std::move(name);
  row.unlocked = unlocked;
  return row;
}

// 0x80000000 would be negative in a signed compare and come first. The two rows with id 5 differ
// only in name, which shows whether the sort is stable.
TEST(AchievementRowsTest, SortByUnsignedIdKeepingTheOrderOfEqualIds) {
  const std::vector<cvn::AchievementRow> rows = cvn::SortAchievementRows(
      {Row(5, 0, false, "five"), Row(0x80000000u, 0, false, "high"), Row(3, 0, false, "three"),
       Row(5, 0, false, "five again"), Row(0x7FFFFFFFu, 0, false, "below high")});
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"three", "five", "five again", "below high", "high"}));
}

TEST(AchievementRowsTest, TheManagersStatesComeWithTheRowsAndTheSummaryCountsThem) {
  EXPECT_TRUE(cvn::ListAchievementRows(nullptr).empty());
  EXPECT_EQ(cvn::SummarizeAchievements({}), (cvn::AchievementSummary{0, 0, 0, 0}));
  // With no achievements the fraction must be 0, not the result of dividing 0 by 0.
  EXPECT_EQ(cvn::AchievementFraction({}), 0.0f);
  const cvn::AchievementSummary summary =
      cvn::SummarizeAchievements({Row(1, 10, true), Row(2, 25, false), Row(3, 5, true)});
  // Unlocked and total count, then unlocked and total score: rows 1 and 3 give 10 + 5 = 15 out of
  // 40.
  EXPECT_EQ(summary, (cvn::AchievementSummary{2, 3, 15, 40}));
  EXPECT_FLOAT_EQ(cvn::AchievementFraction(summary), 2.0f / 3.0f);

  // The locked text is shown only while the row is locked and the text is not empty; otherwise the
  // plain description is used.
  cvn::AchievementRow locked = Row(1, 0, false);
  locked.info.description = "Finish it.";
  EXPECT_EQ(cvn::ShownDescription(locked), "Finish it.");  // no locked text: the description
  locked.info.locked_description = "Secret.";
  EXPECT_EQ(cvn::ShownDescription(locked), "Secret.");
  locked.unlocked = true;
  EXPECT_EQ(cvn::ShownDescription(locked), "Finish it.");
}

// Each side is 0.7 of the display, held between 420 and 550 across and 320 and 450 down, and then
// kept 32 pixels short of the display. For 440 across, 308 is raised to 420 and cut to 440 - 32 =
// 408. On a 20 by 10 display that last limit would be negative, so the size stops at 0.
TEST(AchievementsOverlayTest, SizeIsSevenTenthsOfTheDisplayWithinItsLimits) {
  struct Case {
    ImVec2 display;
    ImVec2 size;
  } cases[] = {
      {{1280, 720}, {550, 450}}, {{700, 500}, {490, 350}}, {{500, 400}, {420, 320}},
      {{440, 340}, {408, 308}},  {{20, 10}, {0, 0}},
  };
  for (const Case& c : cases) {
    const ImVec2 size = cvn::AchievementsOverlaySize(c.display);
    EXPECT_FLOAT_EQ(size.x, c.size.x) << c.display.x;
    EXPECT_FLOAT_EQ(size.y, c.size.y) << c.display.y;
  }
}

// Up is negative. Opposite keys cancel and leave the choice to the stick, whose travel past a dead
// zone of 0.25 is stretched to the full range: 0.625 gives (0.625 - 0.25) / 0.75 = 0.5.
TEST(AchievementsOverlayTest, ScrollDirectionFromKeysElseTheStickBeyondItsDeadZone) {
  struct Case {
    cvn::ScrollInput input;
    float direction;
  } cases[] = {
      {{}, 0.0f},
      {{.dpad_up = true, .arrow_up = true}, -1.0f},
      {{.arrow_down = true}, 1.0f},
      {{.dpad_up = true, .dpad_down = true, .stick_up = 1.0f}, -1.0f},  // both held: the stick decides
      {{.dpad_up = true, .dpad_down = true}, 0.0f},
      {{.stick_up = 0.25f}, 0.0f},
      {{.stick_up = 1.0f}, -1.0f},
      {{.stick_down = 0.625f}, 0.5f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(cvn::ScrollDirection(c.input), c.direction);
  // Half a second moves 240 pixels: 100 - 240 is clamped to 0, 100 + 240 is 340, and 900 + 240 is
  // clamped to the maximum of 1000.
  EXPECT_FLOAT_EQ(cvn::NextScroll(100, 1000, -1.0f, 0.5f), 0.0f);  // 480 px/s, clamped at the top
  EXPECT_FLOAT_EQ(cvn::NextScroll(100, 1000, 1.0f, 0.5f), 340.0f);
  EXPECT_FLOAT_EQ(cvn::NextScroll(900, 1000, 1.0f, 0.5f), 1000.0f);
}

// The padding is 12 pixels at each side and 6 above and below, so text of 100 by 20 gives a box of
// 124 by 32. The right edge is 1280 less the margin of 20.
TEST(CornerOverlaysTest, TheBoxHangsFromTheRightEdgeWithItsMargins) {
  const cvn::CornerBox box = cvn::CornerBoxLayout(1280, 20, ImVec2(100, 20), 60);
  EXPECT_FLOAT_EQ(box.max.x, 1260);
  EXPECT_FLOAT_EQ(box.min.x, 1260 - 124);
  EXPECT_FLOAT_EQ(box.min.y, 60);
  EXPECT_FLOAT_EQ(box.max.y, 60 + 32);
  EXPECT_FLOAT_EQ(box.text.x, box.min.x + 12);
  EXPECT_FLOAT_EQ(box.text.y, 66);
  EXPECT_FLOAT_EQ(box.rounding, 10);
}

// Both numbers are rounded, not cut: 29.6 becomes 30 and 33.78 becomes 33.8. An infinite rate must
// still print as text.
TEST(CornerOverlaysTest, TheCounterTextHasNoDecimalsForTheRateAndOneForTheTime) {
  EXPECT_EQ(cvn::FrameCounterText(60.0, 16.666), "60 FPS  16.7 ms");
  EXPECT_EQ(cvn::FrameCounterText(29.6, 33.78), "30 FPS  33.8 ms");
  EXPECT_EQ(cvn::FrameCounterText(std::numeric_limits<double>::infinity(), 0.0), "inf FPS  0.0 ms");
}

TEST(CornerOverlaysTest, TheNoticeIsArmedOnceAndShowsFiveSecondsFromItsStart) {
  cvn::SkipIntroNotice notice;
  cvn::ArmSkipIntroNotice(notice, true, true, true);
  EXPECT_EQ(notice.state, cvn::SkipIntroState::kArmed);
  // Counter on but without a value yet: the notice waits for it.
  EXPECT_FALSE(cvn::StepSkipIntroNotice(notice, false, true, 10.0));
  EXPECT_EQ(notice.state, cvn::SkipIntroState::kArmed);
  EXPECT_TRUE(cvn::StepSkipIntroNotice(notice, true, true, 12.0));
  EXPECT_DOUBLE_EQ(notice.start_time, 12.0);
  EXPECT_TRUE(cvn::StepSkipIntroNotice(notice, true, true, 16.9));
  // The start was 12.0, so 17.0 is exactly five seconds later and already outside the time shown.
  EXPECT_FALSE(cvn::StepSkipIntroNotice(notice, true, true, 17.0));
  EXPECT_FALSE(cvn::StepSkipIntroNotice(notice, true, true, 11.0));  // a clock before the start
  EXPECT_EQ(notice.state, cvn::SkipIntroState::kShown);  // shown: it never shows again

  cvn::SkipIntroNotice counter_off;
  cvn::ArmSkipIntroNotice(counter_off, true, true, true);
  EXPECT_TRUE(cvn::StepSkipIntroNotice(counter_off, false, false, 3.0));  // at once

  cvn::SkipIntroNotice no_skip;
  cvn::ArmSkipIntroNotice(no_skip, true, false, true);
  // The first call settles the matter even when its answer is no.
  cvn::ArmSkipIntroNotice(no_skip, true, true, true);  // decided already: the later switch is too late
  EXPECT_EQ(no_skip.state, cvn::SkipIntroState::kOff);
  EXPECT_FALSE(cvn::StepSkipIntroNotice(no_skip, false, false, 1.0));

  cvn::SkipIntroNotice unknown_game;
  cvn::ArmSkipIntroNotice(unknown_game, false, true, true);
  // The mark is set although the notice stays off, so a later call cannot arm it.
  EXPECT_TRUE(unknown_game.armed_once);
  EXPECT_EQ(unknown_game.state, cvn::SkipIntroState::kOff);
}

// Each call flips a global flag; the second one also leaves the flag as other tests expect to find
// it.
TEST(CornerOverlaysTest, F2TwiceReturnsTheCounterToItsState) {
  const bool before = cvn::flags::cvn_show_frame_counter;
  cvn::CreateFrameCounter();
  EXPECT_EQ(cvn::flags::cvn_show_frame_counter, !before);
  cvn::CreateFrameCounter();
  EXPECT_EQ(cvn::flags::cvn_show_frame_counter, before);
}

// ---- The modal base in a drawer ------------------------------------------------------------------

using launcher_dialog_fixture::NoPads;

// One pad whose B button the test holds.
bool g_b_down = false;
// The handle from Open only has to be non-null, since the other methods ignore it and Button reads
// the flag directly. Poll never reports an event, so the button is seen only when its state is
// asked for.
class OnePad final : public cvn::GamepadBackend {
 public:
  bool Start() override { return true; }
  void Stop() override {}
  std::vector<int32_t> Connected() override { return {0}; }
  void* Open(int32_t) override { return &g_b_down; }
  void Close(void*) override {}
  int32_t IdOf(void*) override { return 0; }
  bool Button(void*, int button) override { return button == static_cast<int>(rex::gamepad::Button::kEast) && g_b_down; }
  int16_t Axis(void*, int) override { return 0; }
  bool Poll(Event*) override { return false; }
};

// Counts its destruction through a pointer, because a dialog that closes is deleted while frames
// are drawn and can't be asked afterwards. The counter must therefore outlive the dialog.
class TestModal final : public cvn::ModalDialog {
 public:
  TestModal(rex::ui::ImGuiDrawer* drawer, int* destroyed = nullptr)
      : ModalDialog(drawer, std::make_unique<OnePad>()), destroyed_(destroyed) {}
  ~TestModal() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  int content_frames = 0;

 protected:
  void DrawContent(ImGuiIO&) override { ++content_frames; }

 private:
  int* destroyed_;
};

// The key table is shared by the whole process, so it is cleared before and after each test; a key
// left down would otherwise leak into the next one.
class ModalDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::GetKeyTable().Clear();
    g_b_down = false;
    drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(nullptr);
    // Keyboard navigation insists on a mapped key table; a window's backend would map it.
    ImGuiIO& io = drawer_->GetIO();
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  }
  void TearDown() override {
    drawer_.reset();
    compat::GetKeyTable().Clear();
  }
  // Nothing draws by itself without a window, so time in these tests passes only through these
  // calls.
  void Frames(int count) {
    for (int i = 0; i < count; ++i) drawer_->Draw();
  }
  std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
};

// There are two ways out after a press of B: letting go closes the dialog promptly, and holding on
// closes it once a second has passed. The two dialogs take one way each.
TEST_F(ModalDialogTest, BHeldClosesAfterOneSecondAndAReleasedBAtOnce) {
  int destroyed = 0;
  auto* dialog = new TestModal(drawer_.get(), &destroyed);
  Frames(2);
  EXPECT_EQ(dialog->content_frames, 2);
  g_b_down = true;
  Frames(2);  // the pad's state reaches ImGui's keys a frame later
  const int shown = dialog->content_frames;
  Frames(1);
  EXPECT_EQ(dialog->content_frames, shown);  // the content vanishes on the press
  // B has now been down for 51 frames, about 0.85 seconds; the 15 frames that follow take it past
  // 60.
  Frames(48);                                // under a second of 1/60 s frames, B still down
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), dialog);
  Frames(15);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), nullptr);
  // Released before the second dialog opens, so that its press is a new one.
  g_b_down = false;

  auto* second = new TestModal(drawer_.get(), &destroyed);
  Frames(1);
  g_b_down = true;
  // Three frames with B down are far short of the time limit, so the close that follows comes from
  // the release.
  Frames(3);
  EXPECT_EQ(destroyed, 1);
  g_b_down = false;
  Frames(2);
  EXPECT_EQ(destroyed, 2);
  (void)second;
}

// W goes down before the dialog exists and is let go only after the last check. The dialog must
// not count it among the held keys, or the close would wait for a release that does not come.
TEST_F(ModalDialogTest, AKeyHeldFromBeforeTheDialogDoesNotDelayTheClose) {
  compat::AddKeyEvent(compat::Key_W, true);
  Frames(1);
  int destroyed = 0;
  auto* dialog = new TestModal(drawer_.get(), &destroyed);
  Frames(2);
  EXPECT_EQ(dialog->held_key_count(), 0u);
  dialog->RequestClose();
  Frames(2);
  EXPECT_EQ(destroyed, 1);
  compat::AddKeyEvent(compat::Key_W, false);
}

TEST_F(ModalDialogTest, TheNewestDialogIsTheOpenOneAndTheFirstGoingLeavesIt) {
  auto* first = new TestModal(drawer_.get());
  auto* second = new TestModal(drawer_.get());
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), second);
  // Deleting the older dialog must not clear the open pointer, which belongs to the newer one.
  delete first;
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), second);
  delete second;
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), nullptr);
}

TEST_F(ModalDialogTest, NavigationBitsAreRestoredAfterTheClose) {
  ImGuiIO& io = drawer_->GetIO();
  // Starts with both navigation bits off, so the dialog has to change them, and with an unrelated
  // bit on, to show that the close restores the flags without losing others.
  io.ConfigFlags = (io.ConfigFlags & ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad)) |
                   ImGuiConfigFlags_NoMouseCursorChange;
  io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  const int config = io.ConfigFlags;
  const int backend = io.BackendFlags;
  auto* dialog = new TestModal(drawer_.get());
  Frames(1);
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
  dialog->RequestClose();
  Frames(2);
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), nullptr);
  EXPECT_EQ(io.ConfigFlags, config);
  EXPECT_EQ(io.BackendFlags, backend);
}

TEST_F(ModalDialogTest, EscapeOnTheWatchedWindowIsTakenAndARepeatDoesNotClose) {
  // Made-up addresses with no window behind them: they are fit only for telling the watched window
  // from another.
  rex::ui::Window* watched = reinterpret_cast<rex::ui::Window*>(0x1000);
  rex::ui::Window* other = reinterpret_cast<rex::ui::Window*>(0x2000);
  cvn::EscapeKey escape(watched);
  rex::ui::KeyEvent idle(watched, rex::ui::VirtualKey::kEscape, false, false, false, false);
  escape.OnKeyDown(idle);
  EXPECT_FALSE(idle.is_handled());  // no dialog: the game gets it

  auto* dialog = new TestModal(drawer_.get());
  rex::ui::KeyEvent elsewhere(other, rex::ui::VirtualKey::kEscape, false, false, false, false);
  escape.OnKeyDown(elsewhere);
  EXPECT_FALSE(elsewhere.is_handled());
  rex::ui::KeyEvent f2(watched, rex::ui::VirtualKey::kF2, false, false, false, false);
  escape.OnKeyDown(f2);
  EXPECT_FALSE(f2.is_handled());
  // A repeat is marked handled, which keeps it from the game, but only a fresh press may ask for
  // the close.
  rex::ui::KeyEvent repeat(watched, rex::ui::VirtualKey::kEscape, true, false, false, false);
  escape.OnKeyDown(repeat);
  EXPECT_TRUE(repeat.is_handled());
  EXPECT_FALSE(dialog->close_requested_now());
  rex::ui::KeyEvent press(watched, rex::ui::VirtualKey::kEscape, false, false, false, false);
  escape.OnKeyDown(press);
  EXPECT_TRUE(press.is_handled());
  EXPECT_TRUE(dialog->close_requested_now());
  // The close was only requested and no frame has been drawn to carry it out, so the test deletes
  // the dialog itself.
  delete dialog;
}

TEST_F(ModalDialogTest, TheOverlayDrawsItsRowsClosesOnItsButtonAndRunsItsCloseAction) {
  rex::system::AchievementManager manager;
  int closed = 0;
  new cvn::AchievementsOverlay(drawer_.get(), nullptr, nullptr, &manager, [&] { ++closed; },
                               std::make_unique<OnePad>());
  Frames(3);  // zero achievements: a summary of zeros and an empty bar
  // The lookup needs the full name with its "##" part, and finds the window only once it has been
  // drawn.
  ImGuiWindow* window = ImGui::FindWindowByName("Achievements##overlay");
  ASSERT_NE(window, nullptr);
  // 550 is the upper limit of the width, so the drawer's display is wide enough to reach it.
  EXPECT_FLOAT_EQ(window->Size.x, 550.0f);
  EXPECT_EQ(closed, 0);
  // A short press and release of B. The frames after it would show a close action that ran more
  // than once.
  g_b_down = true;
  Frames(2);
  g_b_down = false;
  Frames(3);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(cvn::ModalDialog::open_dialog(), nullptr);
}

}  // namespace
