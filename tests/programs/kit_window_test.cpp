// The kit's window, ImGui drawer and message loop in this process, on an X server of the test's
// own.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "rex/cvar.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/key_binds.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

class CounterDialog;

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using rex::ui::VirtualKey;
using namespace std::chrono_literals;

class RecordingListener : public rex::ui::WindowListener, public rex::ui::WindowInputListener {
 public:
  RecordingListener(std::vector<std::string>* log, std::string name, bool handle_keys = false)
      : log_(log), name_(std::move(name)), handle_keys_(handle_keys) {}
  void OnClosing(rex::ui::UIEvent& /*e*/) override { log_->push_back(name_ + " closing"); }
  void OnClosed(rex::ui::UIEvent& /*e*/) override { log_->push_back(name_ + " closed"); }
  void OnKeyDown(rex::ui::KeyEvent& e) override {
    log_->push_back(name_ + " key " + std::to_string(e.key_code()) + (e.is_repeat() ? " repeat" : ""));
    if (handle_keys_) e.set_handled(true);
  }
  void OnMouseDown(rex::ui::MouseEvent& /*e*/) override { log_->push_back(name_ + " mouse"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  bool handle_keys_;
};

class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    window_ = rex::ui::Window::Create(context_, "Kit window test", 640, 360);
  }
  void TearDown() override {
    drawer_.reset();
    window_.reset();
  }

  void PushKey(uint32_t type, SDL_Keycode key, bool repeat) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(window_->sdl_window());
    event.key.keysym.sym = key;
    event.key.repeat = repeat ? 1 : 0;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&event);
  }

  // The window opened with a drawer on `immediate` and a new dialog of type `Dialog`, painting on
  // demand (held to a second by the window); null when it did not open.
  template <class Dialog = CounterDialog>
  Dialog* OpenOnDemand(rex::ui::GLImmediateDrawer& immediate) {
    if (!window_->Open()) return nullptr;
    drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(window_.get());
    window_->SetImGuiDrawer(drawer_.get());
    drawer_->SetImmediateDrawer(&immediate);
    auto* dialog = new Dialog(drawer_.get());
    window_->SetPaintPacing([](double) { return 60.0; });
    window_->SetContinuousPaint(true);
    return dialog;
  }

  XvfbSession xvfb_;
  rex::ui::WindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
};

TEST_F(KitWindowTest, OpensHiddenRunsThePlacementCallbackThenShows) {
  bool hidden_in_callback = false;
  rex::ui::Window::Phase phase_in_callback = rex::ui::Window::Phase::kNotOpened;
  window_->SetBeforeFirstShowCallback([&](rex::ui::Window& window) {
    phase_in_callback = window.phase();
    hidden_in_callback = (SDL_GetWindowFlags(window.sdl_window()) & SDL_WINDOW_HIDDEN) != 0;
    window.Resize(800, 450);
  });
  ASSERT_TRUE(window_->Open()) << window_->last_error();
  EXPECT_EQ(phase_in_callback, rex::ui::Window::Phase::kOpenBeforeFirstShow);
  EXPECT_TRUE(hidden_in_callback);
  EXPECT_TRUE(window_->is_open());
  EXPECT_TRUE(window_->IsInOpenState());
  EXPECT_EQ(SDL_GetWindowFlags(window_->sdl_window()) & SDL_WINDOW_HIDDEN, 0u);
  EXPECT_EQ(window_->width(), 800);
  EXPECT_EQ(window_->height(), 450);
  // Xvfb reports no DPI: the window counts as the medium DPI.
  EXPECT_EQ(window_->GetDpi(), 96.0f);
  EXPECT_EQ(window_->GetMediumDpi(), 96.0f);
  EXPECT_NE(window_->native_handle(), nullptr);
  EXPECT_NE(window_->x11_window(), 0u);
  EXPECT_TRUE(rex::ui::Window::IsAlive(window_.get()));

  window_->SetTitle("Corvane 2 | 60 FPS");
  EXPECT_EQ(window_->title(), "Corvane 2 | 60 FPS");
  EXPECT_STREQ(SDL_GetWindowTitle(window_->sdl_window()), "Corvane 2 | 60 FPS");
  window_->SetCursorVisibility(rex::ui::CursorVisibility::kHidden);
  EXPECT_EQ(window_->cursor_visibility(), rex::ui::CursorVisibility::kHidden);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  window_->SetCursorVisibility(rex::ui::CursorVisibility::kVisible);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  window_->SetFullscreen(true);
  EXPECT_TRUE(window_->IsFullscreen());
  window_->SetFullscreen(false);
  EXPECT_FALSE(window_->IsFullscreen());
}

TEST_F(KitWindowTest, WindowManagerCloseNotifiesListenersAndEndsTheLoop) {
  std::vector<std::string> log;
  RecordingListener first(&log, "first");
  RecordingListener second(&log, "second");
  window_->AddListener(&first);
  window_->AddListener(&second);
  window_->AddListener(&first);  // once only
  RecordingListener quitter(&log, "quitter");
  struct Quit : rex::ui::WindowListener {
    rex::ui::WindowedAppContext* context;
    void OnClosed(rex::ui::UIEvent&) override { context->QuitFromUIThread(); }
  } quit;
  quit.context = &context_;
  window_->AddListener(&quit);
  ASSERT_TRUE(window_->Open()) << window_->last_error();
  window_->SetContinuousPaint(true);

  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  const ::Window x_window = static_cast<::Window>(window_->x11_window());
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    x.SendDeleteWindow(x_window);
  });
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  closer.join();
  EXPECT_EQ(log, (std::vector<std::string>{"first closing", "second closing", "first closed", "second closed"}));
  EXPECT_EQ(window_->phase(), rex::ui::Window::Phase::kClosed);
  EXPECT_GT(window_->painted_frames(), 0u) << "the loop painted the window while it was open";
}

TEST_F(KitWindowTest, CloseRequestHandlerCanKeepTheWindowOpen) {
  int asked = 0;
  window_->SetCloseRequestHandler([&] {
    ++asked;
    return false;
  });
  ASSERT_TRUE(window_->Open());
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  event.window.windowID = SDL_GetWindowID(window_->sdl_window());
  SDL_PushEvent(&event);
  context_.RunOneIteration();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window_->is_open());
}

TEST_F(KitWindowTest, KeysGoToListenersByPriorityThenToBinds) {
  std::vector<std::string> log;
  RecordingListener low(&log, "low");
  RecordingListener high(&log, "high", /*handle_keys=*/true);
  RecordingListener middle(&log, "middle");
  window_->AddInputListener(&low, 0);
  window_->AddInputListener(&high, 1000);
  window_->AddInputListener(&middle, 10);
  int bind_runs = 0;
  rex::ui::RegisterBind("bind_kit_window_test", "F2", "Test bind", [&] { ++bind_runs; });
  ASSERT_TRUE(window_->Open());

  PushKey(SDL_KEYDOWN, SDLK_F11, false);
  context_.RunOneIteration();
  EXPECT_EQ(log, (std::vector<std::string>{"high key 122"})) << "handled: no lower listener sees it";

  log.clear();
  window_->RemoveInputListener(&high);
  PushKey(SDL_KEYDOWN, SDLK_F2, false);
  PushKey(SDL_KEYDOWN, SDLK_F2, true);
  PushKey(SDL_KEYUP, SDLK_F2, false);
  context_.RunOneIteration();
  EXPECT_EQ(log, (std::vector<std::string>{"middle key 113", "low key 113", "middle key 113 repeat",
                                           "low key 113 repeat"}));
  EXPECT_EQ(bind_runs, 1) << "an unhandled press runs its bind once; the repeat does not";
  rex::ui::UnregisterBind("bind_kit_window_test");
}

// Draws a text and a texture of its own each frame.
class TextureDialog : public rex::ui::ImGuiDialog {
 public:
  TextureDialog(rex::ui::ImGuiDrawer* drawer, rex::ui::ImmediateTexture* texture)
      : ImGuiDialog(drawer), texture_(texture) {}
  void OnDraw(ImGuiIO& /*io*/) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("dialog");
    ImGui::Text("Corvane");
    ImGui::Image(texture_->imgui_id(), ImVec2(64, 64));
    ImGui::End();
    ++frames;
  }
  int frames = 0;

 private:
  rex::ui::ImmediateTexture* texture_;
};

TEST_F(KitWindowTest, DrawerRendersDialogsWithTexturesAndTakesTheScreenshot) {
  ASSERT_TRUE(window_->Open());
  drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(window_.get());
  rex::ui::GLImmediateDrawer immediate;
  int atlas_builds = 0;
  drawer_->SetFontAtlasCallback([&](ImFontAtlas*) { ++atlas_builds; });
  window_->SetImGuiDrawer(drawer_.get());
  drawer_->SetImmediateDrawer(&immediate);

  std::vector<uint8_t> red(16 * 16 * 4, 0);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  auto texture = immediate.CreateTexture(16, 16, rex::ui::ImmediateTextureFilter::kLinear, false, red.data());
  ASSERT_NE(texture, nullptr);
  EXPECT_NE(texture->gl_name(), 0u);
  auto* dialog = new TextureDialog(drawer_.get(), texture.get());

  cvn::testing::ProgramFolder folder;
  const fs::path shot = folder.path() / "window.png";
  ASSERT_TRUE(rex::cvar::SetFlagByName("screenshot_file", shot.string()));
  ASSERT_TRUE(rex::cvar::SetFlagByName("screenshot_frame", "3"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(window_->Paint());
  rex::cvar::ResetToDefault("screenshot_file");
  rex::cvar::ResetToDefault("screenshot_frame");
  EXPECT_EQ(dialog->frames, 3);
  EXPECT_EQ(atlas_builds, 1);

  // Rebuilding the font texture (as a DPI change does) keeps the frames coming.
  drawer_->SetImmediateDrawer(nullptr);
  drawer_->SetImmediateDrawer(&immediate);
  EXPECT_TRUE(window_->Paint());

  const std::string bytes = cvn::testing::ReadText(shot);
  int width = 0;
  int height = 0;
  const auto pixels = rex::ui::DecodeImageRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                               &width, &height);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 360);
  // The texture sits inside the dialog, below its title bar and text: find pure red pixels.
  size_t red_pixels = 0;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    if (pixels[i] == 255 && pixels[i + 1] == 0 && pixels[i + 2] == 0) ++red_pixels;
  }
  EXPECT_GT(red_pixels, 1000u) << "the 64x64 texture is drawn";
  texture.reset();
}

TEST_F(KitWindowTest, WorkFromAnotherThreadRunsWhileTheWindowIsOpen) {
  ASSERT_TRUE(window_->Open());
  std::atomic<bool> ran_on_ui{false};
  std::thread worker([&] {
    context_.CallInUIThread([&] {
      ran_on_ui = context_.IsInUIThread();
      context_.QuitFromUIThread();
    });
  });
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  worker.join();
  EXPECT_TRUE(ran_on_ui);
}

}  // namespace

// A dialog whose text changes only when told to.
class CounterDialog : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    ++frames;
    ImGui::Begin("counter");
    ImGui::Text("value %d", value.load());
    ImGui::End();
  }
  std::atomic<int> value{0};
  int frames = 0;
};

// On demand, the loop paints on events, when asked from another thread, and at least once a
// second; frames that look like the one on screen run the UI but are not presented.
TEST_F(KitWindowTest, OnDemandWindowPaintsOnRequestAndPresentsOnlyChangedFrames) {
  rex::ui::GLImmediateDrawer immediate;
  CounterDialog* dialog = OpenOnDemand(immediate);
  ASSERT_NE(dialog, nullptr) << window_->last_error();

  const auto run_for = [&](std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    std::thread stopper([&] {
      std::this_thread::sleep_for(time);
      context_.CallInUIThread([&] { context_.QuitFromUIThread(); });
    });
    const int code = context_.RunMainMessageLoop();
    stopper.join();
    EXPECT_GE(std::chrono::steady_clock::now(), end);
    return code;
  };
  std::thread changer([&] {
    std::this_thread::sleep_for(800ms);
    dialog->value = 1;
    window_->RequestPaint();
  });
  run_for(3500ms);
  changer.join();
  // The first frame, the asked one and one a second: a handful, not 60 Hz.
  EXPECT_GE(dialog->frames, 4);
  EXPECT_LE(dialog->frames, 10);
  // Only the first frames (ImGui places a new window over two, and the window's focus may come in
  // between) and the changed one differed from the picture on screen.
  EXPECT_LE(window_->painted_frames(), 4u);
  EXPECT_LT(window_->painted_frames(), static_cast<uint64_t>(dialog->frames));
  EXPECT_EQ(rex::ui::OnDemandPaintDelayMs(-1.0), 0u);
  EXPECT_EQ(rex::ui::OnDemandPaintDelayMs(std::nan("")), 0u);
  EXPECT_EQ(rex::ui::OnDemandPaintDelayMs(0.25), 250u);
  EXPECT_EQ(rex::ui::OnDemandPaintDelayMs(3600.0), 1000u);
  window_->SetPaintPacing(nullptr);
}

// A dialog whose picture changes in each of its next `changes_left` frames (a short animation).
class ChangingDialog : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    ++frames;
    if (changes_left > 0) {
      --changes_left;
      ++value;
    }
    ImGui::Begin("changing");
    ImGui::Text("value %d", value);
    ImGui::End();
  }
  std::atomic<int> changes_left{0};
  int value = 0;
  int frames = 0;
};

// An on-demand window whose picture changes draws on at once, frame after frame, until two frames
// in a row come out the same; then it rests again, whatever its pacing would allow.
TEST_F(KitWindowTest, OnDemandWindowDrawsOnUntilItsPictureSettles) {
  rex::ui::GLImmediateDrawer immediate;
  ChangingDialog* dialog = OpenOnDemand<ChangingDialog>(immediate);
  ASSERT_NE(dialog, nullptr) << window_->last_error();
  constexpr int kChanges = 12;
  int frames_before = 0;
  std::thread changer([&] {
    std::this_thread::sleep_for(1500ms);
    context_.CallInUIThread([&] {
      frames_before = dialog->frames;
      dialog->changes_left = kChanges;
      window_->RequestPaint();
    });
    std::this_thread::sleep_for(1000ms);
    context_.CallInUIThread([&] { context_.QuitFromUIThread(); });
  });
  context_.RunMainMessageLoop();
  changer.join();
  EXPECT_EQ(dialog->changes_left, 0) << "the window rested while its picture still changed";
  // The changes, the settling frames and an idle frame a second: nowhere near 60 a second.
  const int frames = dialog->frames - frames_before;
  EXPECT_GE(frames, kChanges + rex::ui::kSettleFrames);
  EXPECT_LE(frames, kChanges + rex::ui::kSettleFrames + 4);
  EXPECT_FALSE(window_->Settling());
  window_->SetPaintPacing(nullptr);
}

// Tells what the loop says about controllers.
class ControllerNewsSink : public rex::ui::EventSink {
 public:
  bool HandleSdlEvent(const SDL_Event&) override { return false; }
  void OnControllerInput() override { ++news; }
  int news = 0;
};

// A controller's events are input once each: a button press wakes an on-demand window into a
// frame, as a key does, and a controller left alone (its events waiting for a reader that only
// runs in frames) is no news at the next iterations, so it keeps nothing painting.
TEST_F(KitWindowTest, ControllerEventsPaintAnOnDemandWindowOnceEach) {
  rex::ui::GLImmediateDrawer immediate;
  CounterDialog* dialog = OpenOnDemand(immediate);
  ASSERT_NE(dialog, nullptr) << window_->last_error();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                               SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(device, 0) << SDL_GetError();
  SDL_GameController* pad = SDL_GameControllerOpen(device);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  ControllerNewsSink sink;
  context_.AddEventSink(&sink);

  // The window's first frames, its window events and the controller's arrival, until a run of
  // iterations paints nothing.
  int quiet = 0;
  for (int i = 0; i < 2000 && quiet < 50; ++i) {
    const int frames = dialog->frames;
    context_.RunOneIteration();
    quiet = dialog->frames == frames ? quiet + 1 : 0;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(quiet, 50) << "the window never settled";
  EXPECT_GE(sink.news, 1) << "a controller's arrival is no news";
  const int news = sink.news;
  const int frames = dialog->frames;
  for (int i = 0; i < 5; ++i) context_.RunOneIteration();
  EXPECT_EQ(sink.news, news) << "events already told of were news again";
  EXPECT_EQ(dialog->frames, frames) << "a controller left alone painted the window";

  SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(pad), SDL_CONTROLLER_BUTTON_A, 1);
  context_.RunOneIteration();
  EXPECT_EQ(sink.news, news + 1);
  EXPECT_GT(dialog->frames, frames) << "the press did not paint the window";

  context_.RemoveEventSink(&sink);
  SDL_GameControllerClose(pad);
  SDL_JoystickDetachVirtual(device);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  window_->SetPaintPacing(nullptr);
}
