/*
 * Draws a plain ImGui launcher and the overlays and dialogs shown over a game, and prepares the
 * launcher's window and the UI fonts. PrepareLauncherWindow writes the window flags; ShowLauncher
 * puts up the dialog, whose Play checks readiness, saves the settings and hands the game to
 * PressPlay. The overlays read shared state at each draw, such as the frame counter flag and the
 * skip-intro notice. Modal dialogs share one pointer to the newest of them, through which the
 * Escape listener finds the dialog to close.
 */
#include "launcher_stub.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "rex/achievements.h"
#include "rex/cvar.h"
#include "rex/kit_flags.h"
#include "rex/logging.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/ui_event.h"
#include "rex/ui/virtual_key.h"
#include "window_host.h"

namespace cvn {
namespace {

constexpr int32_t kLauncherWidth = 1280;
constexpr int32_t kLauncherHeight = 720;

ImGuiWindowFlags FullWindowFlags() {
  return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
}

// The placeholder launcher: the selected game, its state, Play and Quit.
class LauncherPlaceholder final : public rex::ui::ImGuiDialog {
 public:
  LauncherPlaceholder(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                      GameSettings* settings, LauncherCallbacks&& callbacks)
      : ImGuiDialog(drawer),
        environment_(std::move(environment)),
        catalog_(std::move(catalog)),
        settings_(settings),
        callbacks_(std::move(callbacks)),
        autoplay_frames_(AutoplayFrames(std::getenv("QLX_LAUNCHER_AUTOPLAY"))) {}

  void OnDraw(ImGuiIO& io) override {
    ++frames_;
    const GameState& state = SelectedState();
    const GameDefinition& row = *state.definition;
    // A missing callback counts as no reason against playing. The reason and readiness are worked
    // out again at each draw, so Play gets the answer that belongs to the same frame as the click.
    const std::string reason =
        environment_.runtime_unavailable_reason ? environment_.runtime_unavailable_reason(row) : std::string();
    const bool ready = IsGameReady(state, reason);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##launcher", nullptr, FullWindowFlags());
    ImGui::TextUnformatted("Corvane launcher");
    ImGui::Separator();
    ImGui::Text("Game: %s", std::string(row.title).c_str());
    ImGui::Text("Game files: %s", std::string(GameFilesStatusWord(state.files_check.status)).c_str());
    ImGui::TextUnformatted(ready ? "Ready" : (reason.empty() ? "Not ready to play" : reason.c_str()));
    bool play = ImGui::Button("Play");
    // The count is 1 on the first draw and is compared for equality, so autoplay presses Play
    // once. If the game is not ready on that frame, there is no second try.
    if (autoplay_frames_ && frames_ == *autoplay_frames_) play = true;
    ImGui::SameLine();
    if (ImGui::Button("Quit") && callbacks_.quit) callbacks_.quit();
    if (play) Play(state, ready);
    if (!message_.empty()) ImGui::TextUnformatted(message_.c_str());
    ImGui::End();
  }

 private:
  const GameState& SelectedState() const {
    const GameId id = settings_ != nullptr ? settings_->selected_game : GameId::Cvn1Gold;
    // An id outside the table falls back to Cvn1Gold, which keeps the index in bounds.
    return catalog_.games[ToIndex(id) < kGameCount ? ToIndex(id) : ToIndex(GameId::Cvn1Gold)];
  }

  void Play(const GameState& state, bool ready) {
    if (!ready) {
      message_ = fmt::format("{} is not ready to play.", state.definition->title);
      return;
    }
    // Saving comes before the start, and a failed save stops it. Without a settings object the
    // start goes ahead with nothing saved.
    if (settings_ != nullptr && !settings_->Save()) {
      message_ = "Could not save the settings.";
      return;
    }
    PressPlay(state, callbacks_, message_);
  }

  LauncherEnvironment environment_;
  GameCatalog catalog_;
  GameSettings* settings_;
  LauncherCallbacks callbacks_;
  std::optional<int> autoplay_frames_;
  int frames_ = 0;
  std::string message_;
};

class FrameCounterOverlay final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO& io) override {
    if (!flags::cvn_show_frame_counter) return;
    const GuestFrameStats stats = GetGuestFrameStats();
    ImGui::SetNextWindowPos(ImVec2(8, 8));
    ImGui::Begin("##frame_counter", nullptr,
                 FullWindowFlags() | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs);
    ImGui::Text("%.1f fps  %.2f ms", stats.fps, stats.frame_ms);
    ImGui::End();
  }
};

class SkipIntroNoticeOverlay final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO& io) override {
    SkipIntroNotice& notice = SkipIntroNoticeState();
    const int state = notice.state.load();
    // The notice moves through three states: 0 is idle, 1 is requested and 2 is showing. A request
    // waits at 1 for the first guest frame, then restarts the timer, and the notice returns to 0
    // once its seconds have passed. With a duration of 0 it ends on the frame it would have
    // started, and nothing is drawn.
    if (state == 0) return;
    if (state == 1) {
      // Shown from the first guest frame on, not while the game is still loading.
      if (GetGuestFrameStats().total_frames == 0) return;
      notice.state.store(2);
      shown_seconds_ = 0.0;
    }
    shown_seconds_ += io.DeltaTime;
    if (shown_seconds_ >= notice.seconds) {
      notice.state.store(0);
      return;
    }
    // The pivot (1, 0) pins the window's top right corner 8 pixels from the edge, so the automatic
    // width grows to the left.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - 8, 8), 0, ImVec2(1, 0));
    ImGui::Begin("##skip_intro", nullptr,
                 FullWindowFlags() | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs);
    ImGui::TextUnformatted("Skip intro: On");
    ImGui::End();
  }

 private:
  double shown_seconds_ = 0.0;
};

std::atomic<ModalDialog*> g_open_modal{nullptr};
float g_loaded_font_scale = 1.0f;  // the scale the UI fonts were last loaded at

}  // namespace

// ---- Launcher -------------------------------------------------------------------------------

WindowSize LauncherWindowSize(const std::vector<MonitorInfo>& monitors) {
  const auto index = ExpectedMonitorIndex(monitors, 0);
  // With no monitor found, or one of unknown size, the launcher gets its unscaled 1280 × 720.
  if (!index || monitors[*index].width <= 0 || monitors[*index].height <= 0) {
    return {kLauncherWidth, kLauncherHeight};
  }
  const MonitorInfo& primary = monitors[*index];
  const float scale = primary.scale > 0.0f ? primary.scale : 1.0f;
  // Scales the wanted size, then caps it at nine tenths of the display. On 1920 × 1080 at scale
  // 1.5, the wanted 1920 × 1080 becomes 1728 × 972. Each side is capped on its own, so the shape
  // can change: 1280 × 1024 at scale 1 gives 1152 × 720.
  const auto fit = [scale](int32_t wanted, int32_t display) {
    const int32_t scaled = static_cast<int32_t>(std::lround(wanted * scale));
    const int32_t limit = static_cast<int32_t>(display * 9 / 10);
    return std::max(1, std::min({scaled, limit}));
  };
  return {fit(kLauncherWidth, primary.width), fit(kLauncherHeight, primary.height)};
}

void PrepareLauncherWindow() {
  // The displays are known only once SDL's video runs; the window starts it next anyway.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_InitSubSystem(SDL_INIT_VIDEO);
  const WindowSize size = LauncherWindowSize(ListMonitors());
  REXCVAR_SET(fullscreen, false);
  REXCVAR_SET(window_width, size.width);
  REXCVAR_SET(window_height, size.height);
  // LauncherWindowSize also computes with monitor number 0, so the two must change together.
  REXCVAR_SET(monitor, 0);
  RequestLauncherPlacement(ReadLauncherPlacement(), CollectWorkAreas());
}

// Null, empty text and anything starting with "0" turn autoplay off. Otherwise the leading digits
// are the frame: "30" and "30x" give 30, while "1" and "yes" come out below 2 and give 120. The
// loop stops once the number reaches 1000000, so the result is at most 9999999 and fits an int.
std::optional<int> AutoplayFrames(const char* value) {
  if (value == nullptr || value[0] == '\0' || value[0] == '0') return std::nullopt;
  long number = 0;
  for (const char* c = value; *c >= '0' && *c <= '9' && number < 1000000; ++c) number = number * 10 + (*c - '0');
  return number < 2 ? 120 : static_cast<int>(number);
}

// The dialog keeps the settings pointer as it is, so the settings must outlive it.
void ShowLauncher(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                  GameSettings* settings, LauncherCallbacks&& callbacks) {
  if (drawer == nullptr) return;
  new LauncherPlaceholder(drawer, std::move(environment), std::move(catalog), settings, std::move(callbacks));
}

// True means the game's own program was started. False with an empty message means the game does
// not run in its own program; false with text means that the start failed or no start callback was
// set.
bool PressPlay(const GameState& state, LauncherCallbacks& callbacks, std::string& message) {
  message.clear();
  if (state.definition == nullptr || !callbacks.runs_in_own_program ||
      !callbacks.runs_in_own_program(*state.definition)) {
    return false;
  }
  if (callbacks.start_game_program && callbacks.start_game_program(state)) return true;
  message = kStartFailedText;
  return false;
}

// ---- Fonts ----------------------------------------------------------------------------------

float EffectiveUiScale(float scale) { return scale > 0.0f ? scale : 1.0f; }

void LoadUiFonts(ImFontAtlas* atlas, float scale) {
  if (atlas == nullptr) return;
  const UiFontFiles files = FindUiFontFiles();
  // The scale is recorded even when no font file is found, because RebuildUiFonts compares against
  // it to decide whether to load again.
  g_loaded_font_scale = EffectiveUiScale(scale);
  const float pixels = kUiFontPixels * g_loaded_font_scale;
  for (const std::filesystem::path* file : {&files.regular, &files.semibold, &files.bold}) {
    std::error_code error;
    // A missing file is skipped and later fonts move up: in an empty atlas without the regular
    // file, semibold becomes the first font, which ImGui uses by default.
    if (!std::filesystem::is_regular_file(*file, error)) continue;
    atlas->AddFontFromFileTTF(file->c_str(), pixels);
  }
}

bool RebuildUiFonts(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer* immediate_drawer, float scale) {
  scale = EffectiveUiScale(scale);
  if (imgui_drawer == nullptr || std::fabs(scale - g_loaded_font_scale) < 0.001f) return false;
  ImFontAtlas* atlas = imgui_drawer->GetIO().Fonts;
  // Clearing destroys the loaded fonts, so this must run between ImGui frames, when nothing is
  // drawing with them.
  atlas->Clear();
  LoadUiFonts(atlas, scale);
  if (atlas->Fonts.empty()) atlas->AddFontDefault();
  // Dropping the drawer drops the font texture; giving it back uploads the new atlas.
  imgui_drawer->SetImmediateDrawer(nullptr);
  imgui_drawer->SetImmediateDrawer(immediate_drawer);
  return true;
}

// ---- In-game dialogs ------------------------------------------------------------------------

ModalDialog::ModalDialog(rex::ui::ImGuiDrawer* drawer) : ImGuiDialog(drawer) {
  g_open_modal.store(this);
  NoteModalDialogOpened();
}

ModalDialog::~ModalDialog() {
  ModalDialog* self = this;
  // Clears the pointer only if it still names this dialog; a newer dialog that has replaced it
  // stays reachable for Escape.
  g_open_modal.compare_exchange_strong(self, nullptr);
  NoteModalDialogClosed();
}

ModalDialog* ModalDialog::open_dialog() { return g_open_modal.load(); }

AchievementsOverlay::AchievementsOverlay(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer*,
                                         rex::Runtime*, rex::system::AchievementManager* manager,
                                         std::function<void()> on_close)
    : ModalDialog(imgui_drawer), manager_(manager), on_close_(std::move(on_close)) {}

AchievementsOverlay::~AchievementsOverlay() {
  // Runs before the ModalDialog destructor, so open_dialog() can still return this half-destroyed
  // dialog during the callback.
  if (on_close_) on_close_();
}

void AchievementsOverlay::OnDraw(ImGuiIO& io) {
  // A close request takes effect at the next draw, and the is_closing() test keeps Close from
  // being called again while closing is under way.
  if (close_requested_) {
    if (!is_closing()) Close();
    return;
  }
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), 0, ImVec2(0.5f, 0.5f));
  ImGui::Begin("Achievements", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  if (manager_ != nullptr) {
    // The list is fetched again at each draw, so an achievement unlocked while the overlay is open
    // shows up without reopening it.
    for (const rex::system::AchievementInfo& info : manager_->ListAchievements()) {
      ImGui::Text("%s %s", info.unlocked ? "[x]" : "[ ]", info.name.c_str());
    }
  }
  ImGui::End();
}

// Creates no overlay: it flips the flag that FrameCounterOverlay tests at each draw, so an
// existing overlay appears or disappears at its next frame.
void CreateFrameCounter() {
  rex::cvar::SetFlagByName("cvn_show_frame_counter", flags::cvn_show_frame_counter ? "false" : "true");
}

rex::ui::ImGuiDialog* CreateFrameCounterOverlay(rex::ui::ImGuiDrawer* drawer) {
  return drawer != nullptr ? new FrameCounterOverlay(drawer) : nullptr;
}

// One instance serves the whole process and is built on the first call. Code that raises the
// notice must go through here to reach the state the overlay reads.
SkipIntroNotice& SkipIntroNoticeState() {
  static SkipIntroNotice notice;
  return notice;
}

rex::ui::ImGuiDialog* CreateSkipIntroNoticeOverlay(rex::ui::ImGuiDrawer* drawer) {
  return drawer != nullptr ? new SkipIntroNoticeOverlay(drawer) : nullptr;
}

void EscapeKey::OnKeyDown(rex::ui::KeyEvent& e) {
  if (e.virtual_key() != rex::ui::VirtualKey::kEscape) return;
  ModalDialog* dialog = ModalDialog::open_dialog();
  // With no modal dialog open, Escape is left unhandled and can go on to other listeners.
  if (dialog == nullptr) return;
  dialog->RequestClose();
  e.set_handled(true);
}

}  // namespace cvn
