// The update banner in a headless ImGui context: when it shows, where it sits and how wide it
// is, and which button a click reports.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include <gtest/gtest.h>

#include "qlx/imgui_harness.h"
#include "qlx/shell.h"
#include "qlx/theme.h"
#include "update/update_controller.h"

namespace {

using qlx::update::BannerPress;
using qlx::update::UpdateState;
using qlx::update::UpdateStatus;

// FindWindowByName goes by the whole string, so this has to equal, character for character, the
// name the banner gives its window. Text after ## is not displayed but still counts towards the
// ID.
constexpr const char* kBanner = "##qlx_update_banner";

// Draws the banner for a chosen status and reads its place back from ImGui's own window record, so
// the tests check what was laid out and not just what DrawBanner returns.
class UpdateBannerTest : public ::testing::Test {
 protected:
  explicit UpdateBannerTest(ImVec2 display = ImVec2(1280, 720)) : harness_(display) {}

  // Runs one whole ImGui frame around the banner. The lambda writes through a reference, so the
  // press is in result when Frame returns. A header of 0 makes the banner derive the height from
  // the display.
  BannerPress Draw(const UpdateStatus& status, float header = 92.0f) {
    BannerPress result = BannerPress::None;
    harness_.Frame([&] { result = status.DrawBanner(theme_, fonts_, header); });
    return result;
  }
  // ImGui keeps a window's record after the window stops being submitted. Active tells whether the
  // latest frame drew it; without that test a banner left from an earlier status in the same
  // context would still count as shown.
  static ImGuiWindow* Banner() {
    ImGuiWindow* window = ImGui::FindWindowByName(kBanner);
    return window != nullptr && window->Active ? window : nullptr;
  }
  // Both flags start on, so a state that has a button offers it; a test turns one off to see the
  // button go.
  static UpdateStatus Status(UpdateState state) {
    UpdateStatus status;
    status.state = state;
    status.current_version = "0.1.0";
    status.latest_version = "0.2.0";
    status.install_available = true;
    status.retryable = true;
    return status;
  }
  // Presses and releases the mouse over the middle of the banner's last row (its button).
  BannerPress ClickButton(const UpdateStatus& status) {
    Draw(status);
    Draw(status);  // an auto-sized window takes its size from the frame before
    ImGuiWindow* window = Banner();
    if (window == nullptr) {
      ADD_FAILURE() << "no banner";
      return BannerPress::None;
    }
    ImGuiIO& io = ImGui::GetIO();
    // The pointer goes to the middle across and 22 pixels above the bottom edge: a window from y 8
    // to y 112 gives y 90.
    io.MousePos = ImVec2(window->Pos.x + window->Size.x / 2, window->Pos.y + window->Size.y - 8.0f - 14.0f);
    Draw(status);
    io.MouseDown[0] = true;
    // ImGui buttons report on release by default, yet the press frame is kept too, so the helper
    // does not depend on which of the two reports.
    const BannerPress down = Draw(status);
    io.MouseDown[0] = false;
    const BannerPress up = Draw(status);
    // One press reports once.
    if (down != BannerPress::None && up != BannerPress::None) ADD_FAILURE() << "reported in two frames";
    return down != BannerPress::None ? down : up;
  }

  qlx::testing::ImGuiHarness harness_;
  qlx::Theme theme_ = qlx::DefaultTheme();
  qlx::Fonts fonts_;
};

TEST_F(UpdateBannerTest, ShowsOnlyTheStatesThatHaveSomethingToSay) {
  struct Case {
    UpdateState state;
    bool user_requested;
    bool shown;
  };
  // Checking is listed twice because there user_requested decides. Idle and UpToDate are tried
  // with the flag on, to show that asking does not bring the banner up for them; the others need
  // no request.
  const Case cases[] = {
      {UpdateState::Idle, true, false},       {UpdateState::UpToDate, true, false},
      {UpdateState::Checking, false, false},  {UpdateState::Checking, true, true},
      {UpdateState::Available, false, true},  {UpdateState::Downloading, false, true},
      {UpdateState::Verifying, false, true},  {UpdateState::Ready, false, true},
      {UpdateState::Failed, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    UpdateStatus status = Status(c.state);
    status.user_requested = c.user_requested;
    EXPECT_EQ(qlx::update::BannerShown(status), c.shown);
    Draw(status);
    EXPECT_EQ(Banner() != nullptr, c.shown);
  }
}

// The reason a restarted launcher gives for an update the updater could not install shows
// whatever the check is doing, also before it has found anything.
TEST_F(UpdateBannerTest, TheLastInstallFailureShowsInEveryState) {
  // Idle and UpToDate have no banner of their own, so the failure text alone brings it up there,
  // and it must still have a title.
  for (UpdateState state : {UpdateState::Idle, UpdateState::UpToDate, UpdateState::Checking, UpdateState::Available}) {
    SCOPED_TRACE(static_cast<int>(state));
    UpdateStatus status = Status(state);
    status.last_install_failure = qlx::update::LastInstallFailureText("Cannot copy a.dll into the installation.");
    EXPECT_TRUE(qlx::update::BannerShown(status));
    Draw(status);
    EXPECT_NE(Banner(), nullptr);
    EXPECT_STRNE(qlx::update::BannerTitle(status), "");
  }
  struct Case {
    const char* reason;
    const char* text;
  };
  // A full stop is added just when the reason lacks one: the first reason keeps its single stop,
  // the second gains one.
  for (const Case& c : {Case{"Cannot copy a.dll into the installation.",
                             "The last update could not be installed: Cannot copy a.dll into the installation."},
                        Case{"no full stop", "The last update could not be installed: no full stop."}}) {
    EXPECT_EQ(qlx::update::LastInstallFailureText(c.reason), c.text);
  }
}

TEST_F(UpdateBannerTest, TitlesAndTheDownloadLine) {
  UpdateStatus failed = Status(UpdateState::Failed);
  EXPECT_STREQ(qlx::update::BannerTitle(failed), "Update failed");
  failed.check_failed = true;
  EXPECT_STREQ(qlx::update::BannerTitle(failed), "Update check failed");
  EXPECT_STREQ(qlx::update::BannerTitle(Status(UpdateState::Ready)), "Update ready");
  EXPECT_STREQ(qlx::update::BannerTitle(Status(UpdateState::Available)), "Update available");
  // The share is rounded and capped: 0.996 is 99.6 and reads 100%, and so does 1.7. Zero is a real
  // share and prints 0%, while a negative one means that none is known and drops the number.
  EXPECT_EQ(qlx::update::DownloadProgressText(0.5f), "Downloading update 50%");
  EXPECT_EQ(qlx::update::DownloadProgressText(0.996f), "Downloading update 100%");
  EXPECT_EQ(qlx::update::DownloadProgressText(1.7f), "Downloading update 100%");
  EXPECT_EQ(qlx::update::DownloadProgressText(0.0f), "Downloading update 0%");
  EXPECT_EQ(qlx::update::DownloadProgressText(-1.0f), "Downloading update");
  UpdateStatus unavailable = Status(UpdateState::Available);
  EXPECT_EQ(qlx::update::InstallUnavailableText(unavailable), "Automatic installation is not available.");
  unavailable.install_unavailable_reason = "The update helper is missing.";
  EXPECT_EQ(qlx::update::InstallUnavailableText(unavailable), "The update helper is missing.");
}

TEST_F(UpdateBannerTest, EachButtonReportsItsAction) {
  EXPECT_EQ(ClickButton(Status(UpdateState::Available)), BannerPress::UpdateNow);
  EXPECT_EQ(ClickButton(Status(UpdateState::Failed)), BannerPress::Retry);
  EXPECT_EQ(ClickButton(Status(UpdateState::Ready)), BannerPress::RestartToUpdate);
  // With no install or retry to offer, the last row has no button, so a click at the same place
  // must report nothing.
  UpdateStatus no_helper = Status(UpdateState::Available);
  no_helper.install_available = false;
  EXPECT_EQ(ClickButton(no_helper), BannerPress::None);
  UpdateStatus final_failure = Status(UpdateState::Failed);
  final_failure.retryable = false;
  EXPECT_EQ(ClickButton(final_failure), BannerPress::None);
  EXPECT_EQ(ClickButton(Status(UpdateState::Downloading)), BannerPress::None);
}

#ifdef CVN_TEST_SEAMS  // shell commands are recorded through a test seam
// The release page opens through the shell from the link at the title's right end.
TEST_F(UpdateBannerTest, TheReleaseNotesLinkOpensTheReleasePage) {
  UpdateStatus status = Status(UpdateState::Available);
  status.release_page = "https://example.invalid/releases/v0.2.0";
  Draw(status);
  Draw(status);
  ImGuiWindow* window = Banner();
  ASSERT_NE(window, nullptr);
  float t = 0;
  // The text is measured inside a frame, where a font is current, and at 11.5, which has to be the
  // link's own size for the computed place to be exact.
  harness_.Frame([&] {
    rex::imgui_compat::PushFont(nullptr, 11.5f);
    t = ImGui::CalcTextSize("Release notes").x;
    rex::imgui_compat::PopFont();
  });
  // Recording starts before the click so that the command lands in the list. It ends before the
  // ASSERT on the list, which could leave the function early.
  qlx::testing::RecordShellCommands(true);
  ImGuiIO& io = ImGui::GetIO();
  // The link ends 14 pixels from the right edge and its middle lies half a text width further
  // left: a 70 pixel text is hit 49 pixels from the edge.
  io.MousePos = ImVec2(window->Pos.x + window->Size.x - 14.0f - t / 2, window->Pos.y + 8.0f + 6.0f);
  Draw(status);
  io.MouseDown[0] = true;
  EXPECT_EQ(Draw(status), BannerPress::None);
  io.MouseDown[0] = false;
  EXPECT_EQ(Draw(status), BannerPress::None);
  const auto commands = qlx::testing::RecordedShellCommands();
  qlx::testing::RecordShellCommands(false);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].back(), "https://example.invalid/releases/v0.2.0");
}
#endif

TEST_F(UpdateBannerTest, SitsInTheTopRightCorner) {
  Draw(Status(UpdateState::Available));
  ImGuiWindow* window = Banner();
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 400.0f);
  // The left edge falls at 1280 - 400 - 22 = 858. The top would be (92 - 104) / 2 = -6 and is
  // raised to the minimum of 8.
  EXPECT_FLOAT_EQ(window->Pos.x, 1280.0f - 400.0f - 22.0f);
  EXPECT_FLOAT_EQ(window->Pos.y, 8.0f);  // the launcher's header of 92
}

struct ViewportCase {
  ImVec2 display;
  float header;
  float width;
  float top;
};

class UpdateBannerViewportTest : public UpdateBannerTest, public ::testing::WithParamInterface<ViewportCase> {
 protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam works here and the
  // harness starts at the case's display size.
  UpdateBannerViewportTest() : UpdateBannerTest(GetParam().display) {}
};

TEST_P(UpdateBannerViewportTest, WidthAndHeightFollowTheViewport) {
  const ViewportCase& c = GetParam();
  Draw(Status(UpdateState::Ready), c.header);
  ImGuiWindow* window = Banner();
  ASSERT_NE(window, nullptr);
  // The width is 0.42 of the display, held between 260 and 400: 600 gives 252 and becomes 260, 800
  // gives 336, 960 gives 403.2 and becomes 400.
  EXPECT_FLOAT_EQ(window->Size.x, c.width);
  EXPECT_FLOAT_EQ(window->Pos.x, c.display.x - c.width - 22.0f);
  EXPECT_FLOAT_EQ(window->Pos.y, c.top);
}

// Derived header heights 0.2 x height clamped to 120..190: 900 gives 180, 500 gives 120, 990 gives 190.
INSTANTIATE_TEST_SUITE_P(Viewports, UpdateBannerViewportTest,
                         ::testing::Values(ViewportCase{{1280, 900}, 0, 400, (180 - 104) / 2.0f},
                                           ViewportCase{{1280, 500}, 0, 400, 8},
                                           ViewportCase{{1280, 990}, 0, 400, (190 - 104) / 2.0f},
                                           ViewportCase{{600, 720}, 92, 260, 8},
                                           ViewportCase{{800, 720}, 92, 336, 8},
                                           ViewportCase{{960, 720}, 92, 400, 8}),
                         [](const ::testing::TestParamInfo<ViewportCase>& info) {
                           // Test names take letters, digits and underscores, so the sizes are cut
                           // to whole numbers, as in 1280x900_header0.
                           return std::to_string(static_cast<int>(info.param.display.x)) + "x" +
                                  std::to_string(static_cast<int>(info.param.display.y)) + "_header" +
                                  std::to_string(static_cast<int>(info.param.header));
                         });

TEST_F(UpdateBannerTest, TheScaleNeverDropsBelowThreeQuarters) {
  // At a scale of 0.25 the width would be 100; the 300 expected below shows that 0.75 is used
  // instead.
  ImGui::GetIO().FontGlobalScale = 0.25f;
  Draw(Status(UpdateState::Ready), 0.0f);
  ImGuiWindow* window = Banner();
  ASSERT_NE(window, nullptr);
  // s = 0.75: width min(300, max(195, 0.42 x 1280)) = 300; the header 0.2 x 720 = 144 is cut to
  // 190 s = 142.5, so the top is (142.5 - 104 s) / 2 = 32.25, on whole pixels 32.
  EXPECT_FLOAT_EQ(window->Size.x, 300.0f);
  EXPECT_FLOAT_EQ(window->Pos.y, 32.0f);
  ImGui::GetIO().FontGlobalScale = 1.0f;
}

}  // namespace
