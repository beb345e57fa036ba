// The program's window host on the kit's window: the title as the X server reports it, F11 sent
// as a real key press, and the window closed the way a window manager does.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_host.h"
#include "programs/x11_session.h"  // last: Xlib defines macros such as None and Bool
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace {

using cvn::testing::WaitFor;
using cvn::testing::XClient;
using cvn::testing::XvfbSession;
using namespace std::chrono_literals;

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a tool with an argument vector (no shell) and collects its standard output.
ToolRun RunTool(const std::vector<std::string>& args) {
  ToolRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  cvn::testing::ChildIo io;
  io.stdout_fd = fds[1];
  const pid_t pid = cvn::testing::SpawnChild(args, nullptr, io);
  close(fds[1]);
  if (pid > 0) {
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) run.output.append(buffer, static_cast<size_t>(got));
    waitpid(pid, &run.status, 0);
  }
  close(fds[0]);
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run;
}

class WindowHostGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    rex::cvar::SetFlagByName("cvn_show_fps", "true");
    rex::cvar::SetFlagByName("cvn_show_render_resolution", "true");
    window_ = rex::ui::Window::Create(context_, "before host", 640, 360);
    ASSERT_TRUE(window_->Open()) << window_->last_error();
    x11_id_ = std::to_string(window_->x11_window());
    ASSERT_NE(x11_id_, "0");
  }
  void TearDown() override {
    cvn::UninstallWindowHost();
    window_.reset();
    rex::cvar::ResetToDefault("cvn_show_fps");
    rex::cvar::ResetToDefault("cvn_show_render_resolution");
  }

  // Runs the message loop until `predicate` holds or time runs out.
  bool PumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5s) {
    return WaitFor(
        [&] {
          context_.RunOneIteration();
          return predicate();
        },
        timeout);
  }

  std::string XTitle() { return RunTool({"xdotool", "getwindowname", x11_id_}).output; }

  void Focus() {
    RunTool({"xdotool", "windowfocus", "--sync", x11_id_});
    ASSERT_TRUE(PumpUntil([&] { return window_->has_focus(); })) << "window did not get the focus";
  }

  XvfbSession xvfb_;
  rex::ui::WindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  std::string x11_id_;
};

TEST_F(WindowHostGuiTest, TitleShowsRenderSizeThenFrameRate) {
  cvn::InstallWindowHost(window_.get(), &context_, {});
  EXPECT_EQ(window_->title(), "Corvane Bundle Recompiled | 1280x720");
  EXPECT_EQ(XTitle(), "Corvane Bundle Recompiled | 1280x720");

  // About 1.1 s of presented frames from a thread of its own, as the presenting guest thread.
  std::atomic<bool> stop{false};
  std::thread presenter([&] {
    while (!stop.load()) {
      cvn::CountGuestFrame();
      std::this_thread::sleep_for(10ms);
    }
  });
  const bool shown = PumpUntil([&] { return window_->title().find(" | FPS: ") != std::string::npos; }, 5s);
  stop = true;
  presenter.join();
  ASSERT_TRUE(shown) << window_->title();
  EXPECT_GT(cvn::GetGuestFrameStats().fps, 0.0);
  EXPECT_GT(cvn::GetGuestFrameStats().total_frames, 0u);
  const std::string title = window_->title();
  EXPECT_EQ(title.rfind("Corvane Bundle Recompiled | 1280x720 | FPS: ", 0), 0u) << title;
  EXPECT_EQ(title.size() - title.find('.'), 3u) << "two decimals: " << title;
  EXPECT_EQ(XTitle(), title);
}

TEST_F(WindowHostGuiTest, F11KeyTogglesFullscreenOncePerPress) {
  cvn::InstallWindowHost(window_.get(), &context_, {});
  Focus();
  rex::testing::ScopedCapture capture("core");
  RunTool({"xdotool", "key", "F11"});
  ASSERT_TRUE(PumpUntil([&] { return window_->IsFullscreen(); })) << "F11 did not reach the host";
  EXPECT_TRUE(capture.contains("Window mode: borderless fullscreen"));
  // Let any late events settle, then press again.
  PumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(window_->IsFullscreen());
  RunTool({"xdotool", "key", "F11"});
  ASSERT_TRUE(PumpUntil([&] { return !window_->IsFullscreen(); }));
  EXPECT_TRUE(capture.contains("Window mode: windowed"));
}

TEST_F(WindowHostGuiTest, KeyboardHidesCursorAndClosingShowsIt) {
  cvn::InstallWindowHost(window_.get(), &context_, {});
  Focus();
  EXPECT_EQ(window_->cursor_visibility(), rex::ui::CursorVisibility::kVisible);
  RunTool({"xdotool", "key", "a"});
  ASSERT_TRUE(PumpUntil([&] { return window_->cursor_visibility() == rex::ui::CursorVisibility::kHidden; }));

  XClient client(xvfb_.display());
  ASSERT_TRUE(client.ok());
  client.SendDeleteWindow(static_cast<::Window>(window_->x11_window()));
  ASSERT_TRUE(PumpUntil([&] { return !window_->is_open(); }));
  EXPECT_EQ(window_->cursor_visibility(), rex::ui::CursorVisibility::kVisible);
  // Detached: a modal dialog no longer reaches the window.
  cvn::NoteModalDialogOpened();
  cvn::ApplyCursorVisibility();
  EXPECT_EQ(window_->cursor_visibility(), rex::ui::CursorVisibility::kVisible);
}

}  // namespace
