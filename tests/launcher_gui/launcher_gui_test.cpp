// The sample launcher in a real window under an X server of its own, driven the way a user
// drives it: key presses and clicks through xdotool (XTEST), the window manager's close.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "programs/child_process.h"
#include "rex/ui/immediate_drawer.h"

// Last: Xlib defines macros (None, Bool, Status) that collide with other headers.
#include "programs/window_manager.h"
#include "programs/x11_session.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kPatience(15000);

// Child process with its standard output read line by line into memory.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const std::string& extra : env_extra) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; }),
                env.end());
      env.push_back(extra);
    }
    cvn::testing::ChildIo io;
    io.stdout_fd = out[1];
    pid_ = cvn::testing::SpawnChild(args, &env, io);
    close(out[1]);
    if (pid_ <= 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
  }
  ~Process() {
    if (pid_ > 0 && !exit_code_) cvn::testing::StopChild(pid_);
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool HasLine(const std::string& line) {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool WaitForLine(const std::string& line, milliseconds timeout = kPatience) {
    return WaitUntil([&] { return HasLine(line); }, timeout);
  }
  // A line with this start and end; for lines that carry an ImGui id, which changes with the
  // window names around the item.
  bool WaitForLineAround(const std::string& start, const std::string& end, milliseconds timeout = kPatience) {
    return WaitUntil(
        [&] {
          for (const std::string& line : Lines()) {
            if (line.size() >= start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
                line.compare(line.size() - end.size(), end.size(), end) == 0) {
              return true;
            }
          }
          return false;
        },
        timeout);
  }
  // The exit code, or none when it did not end in time (it is killed then).
  std::optional<int> WaitForExit(milliseconds timeout = kPatience) {
    WaitUntil([&] { return Reap(); }, timeout);
    // Everything it wrote is read once the pipe closes.
    if (exit_code_ && reader_.joinable()) reader_.join();
    return exit_code_;
  }
  bool Running() { return !Reap(); }

  static bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return done();
  }

 private:
  bool Reap() {
    if (exit_code_) return true;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  void ReadLines(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using XServer = cvn::testing::XvfbSession;

std::string RunCapture(const std::vector<std::string>& args, const std::string& display) {
  Process process(args, {"DISPLAY=" + display});
  process.WaitForExit(milliseconds(20000));
  std::string text;
  for (const std::string& line : process.Lines()) text += line + "\n";
  return text;
}

class LauncherGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
    char name[] = "/tmp/qlx-launcher-gui-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    settings_ = dir_ / "settings.toml";
  }
  void TearDown() override {
    app_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts the sample launcher and waits for its first frame and its window.
  void Start(std::vector<std::string> extra_args = {}, std::vector<std::string> env = {}) {
    std::vector<std::string> args = {std::string(CVN_BIN_DIR) + "/sample_launcher", settings_.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    env.push_back("DISPLAY=" + server_.display());
    app_ = std::make_unique<Process>(args, env);
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(app_->WaitForLine("READY")) << Output();
    cvn::testing::XClient x(server_.display());
    ASSERT_TRUE(x.ok());
    ::Window window = 0;
    ASSERT_TRUE(cvn::testing::WaitFor([&] { return (window = x.FindWindowOfProcess(app_->pid())) != 0; }, kPatience))
        << "no window";
    window_ = std::to_string(window);
    Xdotool({"windowfocus", "--sync", window_});
  }

  std::string Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return RunCapture(args, server_.display());
  }
  // One key (xdotool's key names: Down, Return, Escape, space, ctrl+s) held for a moment as a
  // person would, then a pause for the frames that see it.
  void Key(const std::string& key) {
    // One xdotool run, so a busy machine cannot stretch the press into an auto-repeat.
    Xdotool({"keydown", key, "sleep", "0.1", "keyup", key});
    std::this_thread::sleep_for(milliseconds(120));
  }
  // A quick tap: the press and the release sent at once, so the window takes both between two
  // of its frames.
  void Tap(const std::string& key) {
    Xdotool({"key", "--delay", "0", key});
    std::this_thread::sleep_for(milliseconds(120));
  }
  void Keys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) Key(key);
  }
  void ClickAt(int x, int y) {
    Xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(milliseconds(150));
  }
  // Nothing that `line` names happens within a moment.
  void ExpectNoLine(const std::string& line) {
    EXPECT_FALSE(app_->WaitForLine(line, milliseconds(600))) << Output();
  }

  // The navigation cursor shows on an item (the first NAV line that is not "none").
  std::optional<std::string> NavLine(milliseconds timeout = kPatience) {
    std::optional<std::string> found;
    Process::WaitUntil(
        [&] {
          for (const std::string& line : app_->Lines()) {
            if (line.rfind("NAV ##", 0) == 0) found = line;
          }
          return found.has_value();
        },
        timeout);
    return found;
  }
  bool WaitForNav() { return NavLine().has_value(); }

  std::string SettingsText() const {
    std::ifstream in(settings_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Output() {
    std::string text = "program output:\n";
    for (const std::string& line : app_->Lines()) text += "  " + line + "\n";
    return text;
  }

  XServer server_;
  fs::path dir_;
  fs::path settings_;
  std::unique_ptr<Process> app_;
  std::string window_;
};

TEST_F(LauncherGuiTest, KeysMoveBetweenTabsAndRowsChangeAValueAndSaveWritesTheFile) {
  Start();
  // A click puts keyboard navigation on the first tab; one tab right, choose it.
  ClickAt(195, 165);
  Keys({"Right", "space"});
  ASSERT_TRUE(app_->WaitForLine("SET game=1")) << Output();
  // Down onto the page list, right onto the page's body, into it (its first row's first
  // segment); the next segment is "Borderless".
  Keys({"Down", "Right", "space", "Right", "space"});
  ASSERT_TRUE(app_->WaitForLine("SET window_mode=borderless")) << Output();
  EXPECT_EQ(SettingsText().find("window_mode"), std::string::npos);  // not saved yet
  Key("ctrl+s");
  ASSERT_TRUE(app_->WaitForLine("TOAST Settings saved.")) << Output();
  const std::string text = SettingsText();
  EXPECT_NE(text.find("window_mode = borderless"), std::string::npos) << text;
  EXPECT_NE(text.find("game = 1"), std::string::npos) << text;
  Key("Escape");
  EXPECT_TRUE(app_->WaitForLine("RESULT quit")) << Output();
  EXPECT_EQ(app_->WaitForExit(), 0);
}

TEST_F(LauncherGuiTest, EscapeQuitsWithoutSaving) {
  Start();
  Key("Escape");
  ASSERT_TRUE(app_->WaitForLine("RESULT quit")) << Output();
  EXPECT_EQ(app_->WaitForExit(), 0);
  EXPECT_FALSE(app_->HasLine("RESULT play"));
  EXPECT_EQ(SettingsText(), "# Sample launcher settings\n");
}

TEST_F(LauncherGuiTest, EnterPlaysOnlyWhileTheNavigationCursorIsHidden) {
  Start();
  ASSERT_TRUE(WaitForNav()) << Output();
  Key("Up");  // from Play onto the page
  ASSERT_TRUE(app_->WaitForLineAround("NAV ##qlx_launcher/##content_0D614416 ", " at 257,288")) << Output();
  Key("Return");  // goes into the page: the focused item's, not Play
  ExpectNoLine("RESULT play");
  // A click on the header hides the cursor again; now Enter plays.
  ClickAt(600, 60);
  ASSERT_TRUE(app_->WaitForLine("NAV none")) << Output();
  Key("Return");
  ASSERT_TRUE(app_->WaitForLine("RESULT play")) << Output();
  EXPECT_EQ(app_->WaitForExit(), 0);
}

// A new user's first key works: the window has the keyboard and the navigation cursor starts on
// Play, ringed, before any click.
TEST_F(LauncherGuiTest, KeysWorkFromTheFirstFrameWithoutAClick) {
  std::vector<std::string> args = {std::string(CVN_BIN_DIR) + "/sample_launcher", settings_.string()};
  app_ = std::make_unique<Process>(args, std::vector<std::string>{"DISPLAY=" + server_.display()});
  ASSERT_TRUE(app_->WaitForLine("READY")) << Output();
  const std::optional<std::string> start = NavLine();
  ASSERT_TRUE(start.has_value()) << "nothing focused at start\n" << Output();
  EXPECT_EQ(start->rfind("NAV ##qlx_launcher ", 0), 0u) << *start;
  Xdotool({"mousemove", "1", "1"});  // the pointer off the window: the keys still reach it
  Tap("space");  // presses the focused Play
  EXPECT_TRUE(app_->WaitForLine("RESULT play")) << Output();
}

// Under a window manager the window cannot be made smaller than the size its layout holds at.
TEST_F(LauncherGuiTest, TheWindowKeepsItsMinimumSize) {
  cvn::testing::WindowManagerSession manager(server_.display());
  ASSERT_TRUE(manager.ok()) << "openbox did not start";
  Start();
  std::optional<std::string> min_line;
  ASSERT_TRUE(Process::WaitUntil(
      [&] {
        for (const std::string& line : app_->Lines())
          if (line.rfind("MIN ", 0) == 0) min_line = line;
        return min_line.has_value();
      },
      kPatience))
      << Output();
  int min_width = 0, min_height = 0;
  ASSERT_EQ(std::sscanf(min_line->c_str(), "MIN %dx%d", &min_width, &min_height), 2) << *min_line;
  EXPECT_GT(min_width, 640);
  EXPECT_GT(min_height, 420);
  Xdotool({"windowsize", "--sync", window_, "640", "420"});
  std::this_thread::sleep_for(milliseconds(500));
  Display* display = cvn::testing::OpenXDisplay(server_.display());
  ASSERT_NE(display, nullptr);
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(display, std::stoul(window_), &attributes), 0);
  XCloseDisplay(display);
  EXPECT_GE(attributes.width, min_width);
  EXPECT_GE(attributes.height, min_height);
  Key("Escape");
  EXPECT_TRUE(app_->WaitForLine("RESULT quit")) << Output();
}

TEST_F(LauncherGuiTest, AutoplayPressesPlayWithoutInput) {
  Start({}, {"QLX_LAUNCHER_AUTOPLAY=30"});
  ASSERT_TRUE(app_->WaitForLine("RESULT play")) << Output();
  EXPECT_EQ(app_->WaitForExit(), 0);
}

TEST_F(LauncherGuiTest, AutoplayStillAsksThePlayCheck) {
  std::ofstream(settings_) << "block_play = yes\n";
  Start({}, {"QLX_LAUNCHER_AUTOPLAY=10"});
  ASSERT_TRUE(app_->WaitForLine("TOAST The game files are missing.")) << Output();
  EXPECT_TRUE(app_->WaitForLine("PAGE Install")) << Output();
  ExpectNoLine("RESULT play");
  Key("Escape");
  EXPECT_TRUE(app_->WaitForLine("RESULT quit")) << Output();
}

// The press that ends a key capture belongs to the capture.
TEST_F(LauncherGuiTest, KeysThatEndACaptureDoNotQuitOrPlay) {
  Start();
  ClickAt(80, 297);  // "Controls" in the page list
  ASSERT_TRUE(app_->WaitForLine("PAGE Controls")) << Output();
  ClickAt(836, 317);  // the Jump key button
  Key("Escape");      // cancels the capture
  ExpectNoLine("RESULT quit");
  EXPECT_TRUE(app_->Running());

  ClickAt(836, 317);
  Key("Return");  // becomes the Jump key
  ASSERT_TRUE(app_->WaitForLine("SET jump_key=525")) << Output();
  ExpectNoLine("RESULT play");

  Key("ctrl+s");
  ASSERT_TRUE(app_->WaitForLine("TOAST Settings saved.")) << Output();
  EXPECT_NE(SettingsText().find("jump_key = 525"), std::string::npos) << SettingsText();
  Key("Escape");  // the launcher's again
  EXPECT_TRUE(app_->WaitForLine("RESULT quit")) << Output();
}

TEST_F(LauncherGuiTest, ClosingTheWindowEndsTheProgram) {
  Start();
  cvn::testing::XClient x(server_.display());
  ASSERT_TRUE(x.ok());
  x.SendDeleteWindow(std::stoul(window_));
  EXPECT_TRUE(app_->WaitForLine("RESULT closed")) << Output();
  EXPECT_EQ(app_->WaitForExit(), 0);
}

TEST_F(LauncherGuiTest, ScreenshotShowsTheDrawnLauncher) {
  const fs::path artifacts = CVN_TEST_ARTIFACT_DIR;
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "launcher_gui.png";
  fs::remove(shot);
  Start({"--screenshot_file=" + shot.string(), "--screenshot_frame=10", "--quit_after_screenshot=true"});
  EXPECT_EQ(app_->WaitForExit(), 0);
  std::ifstream in(shot, std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(png.empty()) << "no screenshot at " << shot;
  int width = 0, height = 0;
  const std::vector<uint8_t> rgba = rex::ui::DecodeImageRGBA(png.data(), png.size(), &width, &height);
  ASSERT_EQ(width, 1100);
  ASSERT_EQ(height, 700);
  const auto pixel = [&](int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Not blank: many colours (text, gradients, panels).
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4 * 7) colours.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
  EXPECT_GT(colours.size(), 200u);
  // The Play button in the default theme's accent, right of centre in the bottom bar.
  const auto play = pixel(1100 - 22 - 40, 700 - 39);
  EXPECT_NEAR(play[0], 139, 12);
  EXPECT_NEAR(play[1], 213, 12);
  EXPECT_NEAR(play[2], 80, 12);
  // The window background is the theme's dark blue, not the kit's clear colour.
  const auto background = pixel(1100 - 5, 700 - 5);
  EXPECT_NEAR(background[0], 7, 4);
  EXPECT_NEAR(background[1], 10, 4);
  EXPECT_NEAR(background[2], 22, 4);
}

}  // namespace
