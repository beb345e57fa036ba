// The settings pages as a user meets them in the real bundle launcher: a value changed on each
// page with the keyboard (one with a controller), Save, close, open again, and every page shows
// the values it was left with. Each page is photographed for the test's artifacts.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bundle_gui/launcher_keys.h"
#include "fixtures/release_files.h"
#include "programs/program_run.h"
#include "programs/x11_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cvn::testing;

constexpr auto kTimeout = 30s;

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

struct Point {
  int x, y;
};

class SettingsPagesJourneyTest : public ::testing::Test, protected LauncherKeys {
 protected:
  void SetUp() override {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    display_ = xvfb_.display();
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    fs::create_directories(folder_.path() / "game");
    artifacts_ = fs::path(CVN_TEST_ARTIFACT_DIR) / "bundle_gui";
    fs::create_directories(artifacts_);
    XSetErrorHandler(IgnoreXErrors);
  }
  void TearDown() override {
    unsetenv("CVN_TEST_LAUNCHER_SCRIPT");
    unsetenv("CVN_TEST_PROGRESS_FILE");
  }

  std::string Log() const {
    std::string all;
    if (!fs::exists(folder_.path() / "logs")) return all;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "logs")) all += ReadText(entry.path());
    return all;
  }
  std::string SettingsText() const { return ReadText(folder_.path() / "user" / "settings.toml"); }
  std::string GameText() const {
    std::string all;
    for (const char* game : {"cvn1", "cvn1-gold", "cvn2"}) {
      const fs::path path = folder_.path() / "user" / game / "game_settings.toml";
      if (fs::exists(path)) all += ReadText(path);
    }
    return all;
  }

  void Open(const std::string& script, const std::string& game = "cvn1") {
    setenv("CVN_TEST_LAUNCHER_SCRIPT", script.c_str(), 1);
    progress_ = folder_.path() / "progress.txt";
    fs::remove(progress_);
    setenv("CVN_TEST_PROGRESS_FILE", progress_.c_str(), 1);
    bundle_ = std::make_unique<RunningProgram>(
        folder_.path(), "corvane_bundle",
        std::vector<std::string>{"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_game=" + game},
        xvfb_.display());
    ASSERT_TRUE(bundle_->started());
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(WaitFor([&] { return (window_ = x.FindWindowOfProcess(bundle_->pid())) != 0; }, kTimeout)) << Log();
    WaitForFrames(FirstStepOfScript(script) + 3);  // the first frames, and the script's page change
    Xdotool({"windowfocus", "--sync", std::to_string(window_)});
  }
  // The frame of the script's first step (0 without one).
  static unsigned long long FirstStepOfScript(const std::string& script) {
    const size_t at = script.find('@');
    return at == std::string::npos ? 0 : std::stoull(script.substr(at + 1));
  }
  void Close() {
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.ok());
    x.SendDeleteWindow(window_);
    ASSERT_TRUE(bundle_->WaitForExit(kTimeout).has_value()) << "the launcher did not close";
    bundle_.reset();
  }

  void Click(Point at) {
    const Progress before = ReadProgress();
    Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(at.x), std::to_string(at.y), "click", "1"});
    WaitUntilTaken(before);
  }
  // Whether the pixel at `at` has the game's accent colour (bright, where the controls are dark).
  bool IsAccent(Point at) {
    Display* display = cvn::testing::OpenXDisplay(xvfb_.display());
    if (display == nullptr) return false;
    // Above the label's text, inside the control.
    XImage* image = XGetImage(display, window_, at.x, at.y - 12, 1, 1, AllPlanes, ZPixmap);
    bool bright = false;
    if (image != nullptr) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      bright = ((pixel >> 16) & 0xFF) > 150 || ((pixel >> 8) & 0xFF) > 150 || (pixel & 0xFF) > 150;
      XDestroyImage(image);
    }
    XCloseDisplay(display);
    return bright;
  }

  // The window's pixels as a PNG in the artifacts.
  void Shot(const std::string& name) {
    // What the last input changed is on screen two frames after it.
    WaitForFrames(ReadProgress().last_input_frame + 2);
    Display* display = cvn::testing::OpenXDisplay(xvfb_.display());
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, window_, &attributes), 0);
    XImage* image = XGetImage(display, window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<unsigned char> rgb(static_cast<size_t>(attributes.width) * attributes.height * 3);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        unsigned char* out = &rgb[(static_cast<size_t>(y) * attributes.width + x) * 3];
        out[0] = (pixel >> 16) & 0xFF;
        out[1] = (pixel >> 8) & 0xFF;
        out[2] = pixel & 0xFF;
      }
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    const fs::path path = artifacts_ / (name + ".png");
    EXPECT_NE(stbi_write_png(path.c_str(), attributes.width, attributes.height, 3, rgb.data(), attributes.width * 3), 0);
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  fs::path artifacts_;
  std::unique_ptr<RunningProgram> bundle_;
  ::Window window_ = 0;
};

// Window positions of the launcher's controls at its first size (1152 × 720 on this display).
constexpr Point kDisplayPage{80, 249}, kGraphicsPage{86, 317}, kGameplayPage{91, 385}, kControlsPage{84, 521};
constexpr Point kWindowedSegment{755, 269}, kBorderlessSegment{982, 269};
constexpr Point kVsyncOff{755, 525}, kVsyncOn{982, 525};
constexpr Point kFirstRowControl{868, 269};
constexpr Point kFirstKeyRow{868, 542};
constexpr Point kFrameRateList{868, 324};
constexpr Point kPlayButton{1025, 681};

// Running and not a zombie (a program the bundle started is not this test's child).
bool ProcessAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") != 0;
}

TEST_F(SettingsPagesJourneyTest, ValuesChangedOnEachPageAreShownAgainAfterSavingAndReopening) {
  Open("page1@5");
  // Display: a click puts the keyboard on the Windowed segment; the next one is chosen by keys.
  Click(kDisplayPage);
  Click(kWindowedSegment);
  EXPECT_FALSE(IsAccent(kBorderlessSegment));
  Keys({"Right", "space"});
  Shot("settings_display");
  EXPECT_TRUE(IsAccent(kBorderlessSegment));

  // Graphics: the Render resolution list opened and one entry down chosen by keys.
  Click(kGraphicsPage);
  Click(kFirstRowControl);
  Shot("settings_graphics_list");
  Keys({"Down", "space"});
  Shot("settings_graphics");

  // Controls: Shift held, the A row's key captured.
  Click(kControlsPage);
  Xdotool({"keydown", "shift"});
  Click(kFirstKeyRow);
  Key("k");
  Xdotool({"keyup", "shift"});
  Shot("settings_controls");

  // Gameplay: Tab goes to the first player's name, which is typed over.
  Click(kGameplayPage);
  Click(kWindowedSegment);  // Skip intro's Off, already chosen
  Keys({"Tab", "ctrl+a"});
  Type("Rook");
  Shot("settings_gameplay");
  Click(kWindowedSegment);  // leaves the name field

  Key("ctrl+s");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_.path() / "user" / "settings.toml"); }, kTimeout));
  Close();
  const std::string saved = SettingsText();
  EXPECT_NE(saved.find("fullscreen = true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("resolution_scale = 2"), std::string::npos) << saved;
  EXPECT_NE(saved.find("cvn_player_1_name = \"Rook\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("keybind_a = \"Shift+K\""), std::string::npos) << saved;

  // Open again: the values are shown; VSync is switched on with the controller.
  Open("page1@5,pad-dpright@400,pad-a@440");
  EXPECT_TRUE(IsAccent(kBorderlessSegment));
  Click(kVsyncOff);  // already chosen: only the navigation moves there
  EXPECT_FALSE(IsAccent(kVsyncOn));
  EXPECT_TRUE(WaitFor([&] { return IsAccent(kVsyncOn); }, kTimeout)) << "the controller did not switch VSync on";
  Shot("reopened_display");
  Click(kGraphicsPage);
  Shot("reopened_graphics");
  Click(kControlsPage);
  Shot("reopened_controls");
  Click(kGameplayPage);
  for (int i = 0; i < 8; ++i) Xdotool({"mousemove", "--window", std::to_string(window_), "700", "400", "click", "5"});
  Shot("reopened_gameplay");
  Key("ctrl+s");
  ASSERT_TRUE(WaitFor([&] {
    return SettingsText().find("d3d12_allow_variable_refresh_rate_and_tearing = false") != std::string::npos;
  }, kTimeout)) << SettingsText();
  Close();
}
// What the pages change reaches the game program that Play starts: its runtime configuration
// lines carry the frame rate and VSync chosen with the keyboard.
TEST_F(SettingsPagesJourneyTest, PlayStartsTheGameWithTheValuesChosenOnThePages) {
  ASSERT_TRUE(folder_.CopyFromBin("corvane_cvn2")) << "build corvane_cvn2 first";
  cvn::fixtures::WriteReleaseFolder(folder_.path() / "game" / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
  Open("page3@5", "cvn2");
  Click(kFrameRateList);
  Keys({"Down", "Down", "space"});  // 60, then 90, then 120
  Shot("play_gameplay_frame_rate");
  // A sixteenth letter is refused with its message under the field.
  Click(kWindowedSegment);
  Keys({"Tab", "ctrl+a"});
  Type("ABCDEFGHIJKLMNOP");
  for (int i = 0; i < 4; ++i) Xdotool({"mousemove", "--window", std::to_string(window_), "700", "400", "click", "5"});
  Shot("play_gameplay_name_message");
  Click(kWindowedSegment);
  Click(kDisplayPage);
  Click(kVsyncOff);
  Keys({"Right", "space"});
  EXPECT_TRUE(IsAccent(kVsyncOn));
  Click(kPlayButton);
  ASSERT_TRUE(bundle_->WaitForExit(kTimeout).has_value()) << "the launcher did not end\n" << Log();
  bundle_.reset();

  const fs::path session_log = folder_.path() / "logs" / "corvane_001.log";
  ASSERT_TRUE(WaitFor([&] { return ReadText(session_log).find("Runtime timing: ") != std::string::npos; }, kTimeout))
      << ReadText(session_log);
  const std::string saved = SettingsText();
  EXPECT_NE(saved.find("cvn_player_1_name = \"ABCDEFGHIJKLMNO\""), std::string::npos) << saved;
  const std::string log = ReadText(session_log);
  EXPECT_NE(log.find("Runtime timing: frame_rate=120 | present=guest 60Hz | host VBlank (VSync On)"), std::string::npos)
      << log;
  const std::string marker = "Launcher handoff: corvane_cvn2 pid=";
  const size_t at = log.find(marker);
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t game = static_cast<pid_t>(std::atol(log.c_str() + at + marker.size()));
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ::Window window = 0;
  std::string title;
  EXPECT_TRUE(WaitFor(
      [&] {
        window = x.FindWindowOfProcess(game);
        title = window != 0 ? x.WindowName(window) : std::string();
        return title.find(" | FPS: ") != std::string::npos;
      },
      kTimeout))
      << title;
  EXPECT_EQ(title.rfind("Corvane 2 Recompiled | FPS: ", 0), 0u) << title;
  if (window != 0) x.SendDeleteWindow(window);
  if (!WaitFor([&] { return !ProcessAlive(game); }, kTimeout)) ::kill(game, SIGKILL);
}

// By keyboard alone from the first frame: up from Play to the tabs, across to the second game,
// then through the page list to each page with values, where the first control is changed, and
// Ctrl+S saves. Nothing is clicked and the pointer stays off the window.
TEST_F(SettingsPagesJourneyTest, TheKeyboardAloneSwitchesGameChangesEveryPageAndSaves) {
  Open("");
  Xdotool({"mousemove", "0", "0"});
  Keys({"Up", "Left", "Return"});  // Play, the page's frame, the page list's first entry
  Keys({"Up"});                    // the selected game's tab
  Keys({"Right", "Right", "Return"});
  Shot("keyboard_second_game");
  Keys({"Down"});  // back on the page list, on Play
  // From an entry of the page list to the first control of its page.
  const auto open_page = [&](int downs) {
    for (int i = 0; i < downs; ++i) Key("Down");
    Keys({"Return", "Escape", "Right", "Return"});
  };
  // And back to the page list, on the entry it left.
  const auto back_to_list = [&] { Keys({"Escape", "Left", "Return"}); };

  open_page(0);  // Play: past the install button, "Show this launcher" off
  Keys({"Down", "Return"});
  Shot("keyboard_play");
  back_to_list();
  open_page(1);  // Display: Borderless Fullscreen
  Keys({"Right", "Return"});
  Shot("keyboard_display");
  back_to_list();
  open_page(1);  // Graphics: the next render resolution
  Keys({"Return", "Down", "Return"});
  Shot("keyboard_graphics");
  back_to_list();
  open_page(1);  // Gameplay: Skip intro on
  Keys({"Right", "Return"});
  Shot("keyboard_gameplay");
  back_to_list();
  open_page(2);  // Controls, past Achievements: down from the Controller row, the keyboard off
  Keys({"Down", "Return"});
  Shot("keyboard_controls");
  back_to_list();
  open_page(1);  // About: Detailed logging off, below the folder rows and the reset
  Keys({"Down", "Down", "Down", "Down", "Return"});
  Shot("keyboard_about");
  Key("ctrl+s");
  ASSERT_TRUE(WaitFor([&] { return GameText().find("cvn_skip_intro = true") != std::string::npos; }, kTimeout))
      << GameText() << Log();
  Close();
  const std::string saved = SettingsText();
  for (const char* line : {"cvn_game = \"cvn2\"", "cvn_launcher = false", "fullscreen = true",
                           "resolution_scale = 2", "mnk_mode = false", "detailed_logging = false"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  }
  EXPECT_NE(ReadText(folder_.path() / "user" / "cvn2" / "game_settings.toml").find("cvn_skip_intro = true"),
            std::string::npos);
}

// The keyboard journey's twin by the controller alone (a virtual controller inside the program):
// from Play into the page list, Right into each page and Left back, a value changed on Display,
// Graphics and Gameplay; on Controls a reset question answered with B and a key capture ended with
// B; then B out of the page, down to the bottom bar and Save.
TEST_F(SettingsPagesJourneyTest, TheControllerAloneChangesThePagesBacksOutWithBAndSaves) {
  const std::vector<std::string> presses = {
      "dpup", "dpleft", "a",                                   // the page list, on Play
      "dpdown", "a", "dpright", "dpright", "a",                // Display: Borderless Fullscreen
      "dpleft", "dpleft",                                      // back to the list
      "dpdown", "a", "dpright", "a", "dpdown", "a",            // Graphics: the next render resolution
      "dpleft",                                                //
      "dpdown", "a", "dpright", "dpright", "a",                // Gameplay: Skip intro on
      "dpleft", "dpleft",                                      //
      "dpdown", "dpdown", "a", "dpright",                      // Controls, past Achievements
      "a", "dpdown",                                           // A on the Controller row does nothing
      "dpdown", "a", "b",                                      // the keys' reset question, and B
      "dpdown", "dpdown", "a", "b",                            // the A row's capture, and B
      "b", "dpdown", "dpright", "a",                           // out of the page, down, Save
  };
  std::string script = "";
  int frame = 20;
  for (const std::string& press : presses) {
    script += (script.empty() ? "" : ",") + ("pad-" + press) + "@" + std::to_string(frame);
    frame += 12;
  }
  Open(script, "cvn2");
  WaitForFrames(frame + 10);
  Shot("controller_journey_end");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_.path() / "user" / "settings.toml"); }, kTimeout))
      << "Save was not pressed\n" << Log();
  Close();
  const std::string saved = SettingsText();
  for (const char* line : {"fullscreen = true", "resolution_scale = 2"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  }
  EXPECT_EQ(saved.find("keybind_"), std::string::npos) << "B did not back out of the question or the capture\n"
                                                         << saved;
  EXPECT_EQ(saved.find("mnk_mode = false"), std::string::npos) << "A on entering Controls switched the keyboard off";
  EXPECT_NE(GameText().find("cvn_skip_intro = true"), std::string::npos) << GameText();
}

}  // namespace
