// The launcher dialog in a drawer without a window: frames are driven by hand, input goes through
// the kit's key table, and the callbacks are recorded.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include "fixtures/disc_image.h"
#include "launcher/launcher.h"
#include "qlx/shell.h"
#include "rex/imgui_compat.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/imgui_drawer.h"
#include "rex/ui/immediate_drawer.h"

namespace launcher_dialog_fixture {

namespace fs = std::filesystem;
namespace compat = rex::imgui_compat;
using cvn::GameFilesStatus;
using cvn::GameId;

constexpr const char* kMarker = "verified";

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A disc image of the second game that the probe identifies; its extracted folder holds the
// marker the test's files check takes as verified, unless it is not to verify.
inline void WriteSecondGameDisc(const fs::path& image, bool verifies = true) {
  namespace fx = cvn::fixtures;
  fx::Xex2Options xex;
  xex.title_id = 0x4156082F;
  xex.media_id = 0x39B3E2C9;
  xex.original_name = "Pellin-xenon-fin.pe";
  xex.file_size = 4096;
  fx::DiscImageDesc desc;
  desc.root = {fx::DiscDefaultXex(xex), fx::DiscFile("build.xml", std::string(220, 'b')),
               fx::DiscFile("version.xml", std::string(143, 'v'))};
  if (verifies) desc.root.push_back(fx::DiscFile(kMarker, "yes"));
  fx::WriteDiscImage(image, desc);
}

// No controller is connected.
class NoPads final : public cvn::GamepadBackend {
 public:
  bool Start() override { return true; }
  void Stop() override {}
  std::vector<int32_t> Connected() override { return {}; }
  void* Open(int32_t) override { return nullptr; }
  void Close(void*) override {}
  int32_t IdOf(void*) override { return -1; }
  bool Button(void*, int) override { return false; }
  int16_t Axis(void*, int) override { return 0; }
  bool Poll(Event*) override { return false; }
};

struct Recorded {
  int program_starts = 0;
  int quits = 0;
  std::vector<bool> fullscreen_requests;
  std::optional<GameId> started_game;
};

class LauncherDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cvn_launcher_dialog_XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    games_ = root_ / "game";
    fs::create_directories(games_);
    settings_.Load(root_ / "settings.toml", root_ / "corvane.toml");
    settings_.SetSelectedGame(GameId::Cvn2);
    compat::GetKeyTable().Clear();
    cvn::testing::SetInstallFreeSpace(uint64_t{1} << 40);
    cvn::testing::SetGamepadBackendFactory([] { return std::make_unique<NoPads>(); });
  }
  void TearDown() override {
    hold_verification_ = false;  // a failed assertion must not leave the install waiting
    drawer_.reset();
    qlx::testing::SetDialogAnswer(std::nullopt);
    cvn::testing::SetInstallFreeSpace(std::nullopt);
    cvn::testing::SetGamepadBackendFactory({});
    compat::GetKeyTable().Clear();
    fs::remove_all(root_);
  }

  void MarkInstalled(GameId id) {
    const fs::path folder = games_ / cvn::FindGameDefinition(id).key;
    fs::create_directories(folder);
    std::ofstream(folder / kMarker) << "yes";
  }

  cvn::GameCatalog MakeCatalog() {
    cvn::FolderCheck check = [this](const cvn::GameDefinition& game, const fs::path& folder) {
      if (folder.extension() == ".staging") {
        if (verify_throws_) throw std::runtime_error("verification blew up");
        while (hold_verification_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      cvn::GameFilesCheck result;
      std::error_code error;
      result.status = fs::exists(folder / kMarker, error) ? GameFilesStatus::Valid : GameFilesStatus::Missing;
      if (result.status == GameFilesStatus::Valid) result.profile = &cvn::ProfileForGame(game);
      return result;
    };
    cvn::GameCatalog catalog(games_, {}, cvn::ProbeDiscImage, check);
    for (const cvn::GameDefinition& game : cvn::kGameDefinitions) catalog.ScanGame(game.id);
    catalog.ScanDiscImages();
    return catalog;
  }

  void Open() {
    drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(nullptr);
    if (font_atlas_) drawer_->SetFontAtlasCallback(font_atlas_);
    // Keyboard navigation insists on a mapped key table; a window's backend would map it.
    ImGuiIO& io = drawer_->GetIO();
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    cvn::LauncherEnvironment environment;
    environment.logs_folder = root_ / "logs";
    environment.runtime_unavailable_reason = [this](const cvn::GameDefinition&) { return reason_; };
    cvn::LauncherCallbacks callbacks;
    callbacks.runs_in_own_program = [this](const cvn::GameDefinition&) { return own_program_; };
    callbacks.start_in_process = [this](const cvn::GameState& state) {
      recorded_.started_game = state.definition->id;
      // The dialog has finished by the time the game starts here.
      EXPECT_TRUE(View().finished);
    };
    callbacks.start_game_program = [this](const cvn::GameState& state) {
      if (start_check_) start_check_();
      ++recorded_.program_starts;
      recorded_.started_game = state.definition->id;
      return program_starts_;
    };
    callbacks.quit = [this] { ++recorded_.quits; };
    callbacks.is_fullscreen = [this] { return fullscreen_; };
    callbacks.set_fullscreen = [this](bool on) { recorded_.fullscreen_requests.push_back(on); };
    cvn::ShowLauncher(drawer_.get(), std::move(environment), MakeCatalog(), std::move(callbacks), &settings_);
    Frames(2);
  }

  void Frames(int count) {
    for (int i = 0; i < count; ++i) drawer_->Draw();
  }
  void Tap(compat::Key key) {
    compat::AddKeyEvent(key, true);
    Frames(1);
    compat::AddKeyEvent(key, false);
    Frames(1);
  }
  // Held for two frames and let go for two, as a hand presses: this ImGui's keyboard navigation
  // reads the key states of its own table, the launcher's keys the kit's.
  void Arrow(ImGuiKey key) {
    ImGuiIO& io = drawer_->GetIO();
    io.KeysDown[io.KeyMap[key]] = true;
    Frames(2);
    io.KeysDown[io.KeyMap[key]] = false;
    Frames(2);
  }
  void Hold(compat::Key key) {
    compat::AddKeyEvent(key, true);
    Frames(2);
    compat::AddKeyEvent(key, false);
    Frames(2);
  }
  cvn::testing::LauncherDialogView View() { return cvn::testing::ViewLauncherDialog(); }
  // Frames until the install task has ended and been collected (at most about 20 s).
  void FinishInstall() {
    for (int i = 0; i < 4000 && View().install_running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Frames(1);
    }
    Frames(1);
  }

  fs::path root_;
  fs::path games_;
  cvn::GameSettings settings_;
  std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
  std::string reason_;
  bool program_starts_ = true;
  bool fullscreen_ = false;
  bool verify_throws_ = false;
  std::atomic<bool> hold_verification_{false};
  bool own_program_ = true;
  std::function<void(ImFontAtlas*)> font_atlas_;
  std::function<void()> start_check_;  // runs as the game's program would start, before it counts
  Recorded recorded_;
};

}  // namespace launcher_dialog_fixture
