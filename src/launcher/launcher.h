// The bundle launcher's dialog: the game tabs and pages of the toolkit's launcher window, the Play
// page with installing from a disc image, starting the chosen game, the window's placement and
// its own fullscreen, the per-game colours and header art, controller navigation and the UI fonts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/game_table.h"
#include "games/game_catalog.h"
#include "games/game_install.h"
#include "platform/game_routing.h"
#include "platform/platform.h"
#include "qlx/fonts.h"
#include "qlx/launcher_window.h"
#include "qlx/task.h"
#include "qlx/theme.h"
#include "rex/imgui_compat.h"
#include "settings/settings.h"

namespace rex::ui {
class ImGuiDrawer;
class ImmediateDrawer;
}  // namespace rex::ui

namespace cvn {

// ---- Entry points ---------------------------------------------------------------------------

// Before the launcher window exists: its first size, windowed on the primary display, and the
// saved placement requested for its first showing.
void PrepareLauncherWindow();

// Creates the launcher dialog on the drawer, which owns it from then on.
void ShowLauncher(rex::ui::ImGuiDrawer* drawer, LauncherEnvironment&& environment, GameCatalog catalog,
                        LauncherCallbacks&& callbacks, GameSettings* settings);

enum class LauncherPage : int32_t {
  Play = 0,
  Display = 1,
  Graphics = 2,
  Gameplay = 3,
  Achievements = 4,
  Controls = 5,
  About = 6,
};
inline constexpr int kLauncherPageCount = 7;
inline constexpr float kLauncherHeaderHeight = 92.0f;
// At scale 1: a page wide enough for two segments of "Borderless Fullscreen", and a body tall
// enough for the title and four whole rows (label, help text and control) of any page, the
// Graphics page's with AMD FSR 1 on being the tallest.
inline constexpr float kLauncherMinimumPageWidth = 880.0f;
inline constexpr float kLauncherMinimumBodyHeight = 480.0f;

inline constexpr const char* kLauncherHint = "Enter  Play     Alt+F4  Quit     Ctrl+S  Save";
inline constexpr const char* kLauncherNote = "Play applies the changes. Save keeps them without starting.";
inline constexpr const char* kStartingGameText = "Settings saved. Starting game...";
inline constexpr const char* kChooseInDialogText = "Choose the disc image in the file dialog.";
// How often an open file dialog is asked whether it has ended.
inline constexpr double kFileDialogPollSeconds = 0.1;
inline constexpr const char* kWaitForInstallText = "Wait for the install to finish.";
inline constexpr const char* kWaitForInstallUpdateText = "Wait for the current install to finish.";
inline constexpr const char* kProgramStartFailedText = "Could not start the game's program. Press Play to try again.";
inline constexpr const char* kNewWindowStartFailedText =
    "Could not start the game in a new window. Press Play to try again.";

struct PageInfo {
  const char* title;
  const char* subtitle;
};
extern const PageInfo kLauncherPages[kLauncherPageCount];

// Whether page `page` is shown for a game with these `launcher_pages` bits.
bool PageBitSet(uint32_t launcher_pages, LauncherPage page);

// ---- Readiness and Play (pure) ----------------------------------------------------------------

// Why Play cannot go ahead for a game that is not ready.
std::string NotReadyMessage(const GameDefinition& game, GameFilesStatus status, std::string_view reason);

// "Game files ({}): {} (profile {}, default.xex {} bytes, SHA-256 {})".
std::string GameFilesLogText(const GameState& state);

// The seconds Play waits after "Settings saved" before starting, and the longest wait for the
// window to leave its fullscreen.
inline constexpr double kPlayStartDelay = 0.4;
inline constexpr double kFullscreenSettleSeconds = 1.5;

// Ctrl+S saves only when nothing else may own the key press.
struct SaveKeyInput {
  bool s_pressed = false;  // this frame, key repeat ignored
  bool ctrl_held = false;
  bool wants_text_input = false;
  bool popup_open = false;
  bool play_pending = false;
  bool capturing_key = false;
};
bool ShouldSaveOnCtrlS(const SaveKeyInput& input);

// F11 switches the launcher's fullscreen only when no one else owns the press: a key capture
// takes every key, and the file dialog has the launcher's input while it is open.
struct FullscreenKeyInput {
  bool f11_pressed = false;  // this frame, key repeat ignored
  bool play_pending = false;
  bool request_pending = false;  // an earlier switch has not settled yet
  bool dialog_open = false;
  bool capturing_key = false;
};
bool ShouldToggleFullscreenOnF11(const FullscreenKeyInput& input);

// The toolkit reports Quit; Escape never quits the launcher, and nothing quits while Play waits.
bool ShouldQuit(int frame_result, bool play_pending, bool escape_pressed);

// ---- Play page (pure) ---------------------------------------------------------------------------

struct StatusCardText {
  int state = 1;  // 0 ready, 1 attention, 2 busy
  std::string title;
  std::string detail;
  float progress = -1.0f;  // below 0: no bar
};
StatusCardText PlayStatusCard(const GameState& state, std::string_view reason, bool install_running,
                              float task_progress);

// "{source_label} · Title ID {:08X}".
std::string GamePackageHelp(const GameDefinition& game);

// What the dialog reports once an install task has ended.
struct InstallReport {
  bool warning = false;      // log level: warning, else info
  std::string log_text;
  std::string toast;
  double toast_seconds = 6.0;
  std::string message_title;   // shown on the Play page; empty: none
  std::string message_detail;
  bool installed = false;
};
// `task_state` is the task's final state and `task_result` its result text. An outcome that the
// job never wrote (the job ended by an exception) is a failure with the task's text.
InstallReport ReportFinishedInstall(const InstallOutcome& outcome, int32_t task_state, std::string_view task_result);

// The install task's body: installs outcome.target_game from `image` into `games_root`, with the
// task's status text, counters and cancel flag; copies the result into `outcome`. Empty text when
// installed, else the failure title. `verify` replaces the files check of the copy when set.
std::string RunLauncherInstall(qlx::Task& task, InstallOutcome& outcome, const std::filesystem::path& image,
                               const std::filesystem::path& games_root, const FolderCheck& verify);

// ---- Window size, placement and fullscreen (pure) ---------------------------------------------

struct LauncherSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const LauncherSize&) const = default;
};

// 90% of the first display's work area over its scale, at most 1280 x 720; 1280 x 720 without one.
LauncherSize FirstLauncherWindowSize(const std::vector<MonitorInfo>& monitors);

// At least 320 x 240 and overlapping a work area by more than 99 px across and 49 px down.
bool IsUsableLauncherPlacement(const WindowPlacement& placement, const std::vector<WorkArea>& areas);
bool IsLargeEnoughPlacement(const WindowPlacement& placement);

struct WindowSizeRow {
  int32_t width;
  int32_t height;
  uint32_t aspect;
};
extern const WindowSizeRow WindowSizeChoice[22];

// The monitor the `monitor` setting names (1-based), else the first primary, else the first.
const MonitorInfo* FitMonitor(const std::vector<MonitorInfo>& monitors, int32_t setting);
// The window size that suits aspect row `aspect` on `monitor`; none when (w, h) already has the
// ratio's shape.
std::optional<LauncherSize> FittedWindowSize(int32_t w, int32_t h, uint32_t aspect, const MonitorInfo* monitor);

// A fullscreen request and how it settled this frame.
struct FullscreenRequest {
  bool target = false;
  bool pending = false;
  double request_time = 0.0;
  bool timer_started = false;
};
struct FullscreenSettle {
  bool left_fullscreen = false;   // a windowed request was met this frame
  bool settled_windowed = false;  // windowed and not waiting for a request
  bool waiting = false;
};
FullscreenSettle SettleFullscreen(FullscreenRequest& request, bool fullscreen, double now);

// The launcher's remembered placement: the last written one and the current normal one.
struct PlacementTrack {
  std::optional<WindowPlacement> saved;
  std::optional<WindowPlacement> normal;
  double last_change = 0.0;
};
bool SamePlacement(const WindowPlacement& a, const WindowPlacement& b);
// One observation of the window; returns the placement to write now, if any.
std::optional<WindowPlacement> TrackPlacement(PlacementTrack& track, const WindowPlacement& observed,
                                              bool minimized, bool fullscreen, double now);
// What Finish and the update hand-off write: the normal placement when it differs from the saved
// one and is large enough (it becomes the saved one).
std::optional<WindowPlacement> PlacementToSaveOnClose(PlacementTrack& track);
inline constexpr double kPlacementStillSeconds = 0.5;

// The five placement keys of a placement.
SettingsMap PlacementEntries(const WindowPlacement& placement);

// ---- Game colours and header art ----------------------------------------------------------------

struct GameColours {
  uint32_t accent;  // 0xRRGGBB
  uint32_t accent_hovered;
  uint32_t panel_border;
};
GameColours GameColoursFor(GameId id);
ImVec4 ColourFromRgb(uint32_t rgb);
qlx::Theme GameTheme(GameId id);

// The header gradient's corners: top left, top right, bottom right, bottom left.
struct HeaderGradient {
  ImU32 top_left;
  ImU32 top_right;
  ImU32 bottom_right;
  ImU32 bottom_left;
};
HeaderGradient HeaderGradientFor(const ImVec4& accent);
// The header art file of a game below the program's folder.
std::filesystem::path HeaderArtPath(const std::filesystem::path& exe_folder, GameId id);
// The painter: the gradient and, for a non-null texture, the picture right-aligned.
std::function<void(const qlx::HeaderContext&)> LauncherHeader(ImTextureID texture, float aspect);
inline constexpr float kNoArtAspect = 80.0f / 9.0f;

// The three games' header pictures, each loaded at most once per launcher (successful or not).
class HeaderArtCache {
 public:
  using Decoder = std::function<std::vector<uint8_t>(const uint8_t*, size_t, int*, int*)>;
  // No drawer: no picture is ever loaded. An empty decoder takes the kit's.
  HeaderArtCache(rex::ui::ImmediateDrawer* drawer, std::filesystem::path exe_folder, Decoder decoder = {});
  ~HeaderArtCache();
  HeaderArtCache(const HeaderArtCache&) = delete;
  HeaderArtCache& operator=(const HeaderArtCache&) = delete;

  // Loads the game's picture when its slot is new, then returns its painter.
  std::function<void(const qlx::HeaderContext&)> LoadHeaderArt(GameId id);
  int decode_count() const { return decode_count_; }

 private:
  struct Slot;
  void Load(GameId id, Slot& slot);

  rex::ui::ImmediateDrawer* drawer_;
  std::filesystem::path exe_folder_;
  Decoder decoder_;
  std::vector<std::unique_ptr<Slot>> slots_;
  int decode_count_ = 0;
};

// ---- Controller navigation ----------------------------------------------------------------------

// The gamepads as the navigation sees them; the SDL one is the default.
class GamepadBackend {
 public:
  virtual ~GamepadBackend() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual std::vector<int32_t> Connected() = 0;
  // An opaque handle, null when the pad cannot be opened.
  virtual void* Open(int32_t id) = 0;
  virtual void Close(void* pad) = 0;
  virtual int32_t IdOf(void* pad) = 0;
  virtual bool Button(void* pad, int button) = 0;  // rex::gamepad::Button
  virtual int16_t Axis(void* pad, int axis) = 0;   // rex::gamepad::Axis
  struct Event {
    enum class Type { kAdded, kRemoved, kOther };
    Type type = Type::kOther;
    int32_t id = -1;
  };
  // Controller-device events only; the windows' events stay in their queue.
  virtual bool Poll(Event* event) = 0;
};
std::unique_ptr<GamepadBackend> MakeSdlGamepadBackend();

// Where the navigation's key events go; ImGui's key table by default.
class NavigationEventSink {
 public:
  virtual ~NavigationEventSink() = default;
  virtual void Key(rex::imgui_compat::Key key, bool down) = 0;
  virtual void Analog(rex::imgui_compat::Key key, bool down, float value) = 0;
};

// A stick value in 0..1 beyond the dead zone; `negative` for the left or up direction.
float StickDirectionValue(int16_t axis_value, bool negative);
inline constexpr float kStickDownThreshold = 0.1f;

class GamepadNavigation {
 public:
  // Null arguments take the SDL backend and ImGui's key table.
  explicit GamepadNavigation(std::unique_ptr<GamepadBackend> backend = nullptr,
                             NavigationEventSink* sink = nullptr);
  ~GamepadNavigation();
  GamepadNavigation(const GamepadNavigation&) = delete;
  GamepadNavigation& operator=(const GamepadNavigation&) = delete;

  void Update(ImGuiIO& io);
  void Release();
  void Close();
  // A button or a stick direction was down at the last Update.
  bool AnyInputHeld() const { return input_held_; }

  std::vector<void*> pads;
  bool started = false;

 private:
  void OpenPad(int32_t id);
  void ClosePad(int32_t id);
  bool IsOpen(int32_t id);
  void Report(rex::imgui_compat::Key key, bool down);
  void ReportAnalog(rex::imgui_compat::Key key, bool down, float value);

  std::unique_ptr<GamepadBackend> backend_;
  NavigationEventSink* sink_;
  bool input_held_ = false;
};

// ---- UI fonts -----------------------------------------------------------------------------------

struct UiFonts {
  float scale = 1.0f;
  ImFont* regular = nullptr;
  ImFont* semibold = nullptr;
  ImFont* bold = nullptr;
  float pixel_size = 18.0f;
};
UiFonts& CurrentUiFonts();
// Glyph ranges of the three faces: U+0020-U+00FF and U+2010-U+205E.
const ImWchar* UiFontGlyphRanges();
// The faces from FindUiFontFiles, rasterised at the scale (not above 0: 1); a missing file
// leaves its face null.
void LoadUiFonts(ImFontAtlas* atlas, float scale);
// Rebuilds the faces for a new scale (changes under 0.001 are ignored); true when it did.
bool RebuildUiFonts(rex::ui::ImGuiDrawer* drawer, rex::ui::ImmediateDrawer* immediate, float scale);
// Whether a scale change from `current` to `wanted` rebuilds the fonts.
bool UiScaleChanged(float current, float wanted);

// ---- Update banner ------------------------------------------------------------------------------

// The update client as the launcher drives it. Until the update client exists, no factory is set
// and the launcher shows no banner.
class LauncherUpdateClient {
 public:
  static constexpr int kFailed = 7;
  enum class Action { kCheck = 0, kDownload = 1, kInstall = 2 };
  virtual ~LauncherUpdateClient() = default;
  virtual void StartCheck(bool user_asked) = 0;
  virtual void StartDownload() = 0;
  virtual bool StartInstall() = 0;  // true: the updater runs and the program must end
  virtual bool Retry() = 0;
  virtual void Poll() = 0;
  virtual int state() const = 0;
  virtual Action failed_action() const = 0;
  virtual qlx::Task& job() = 0;
  // 0 nothing, 1 "UPDATE NOW", 2 "RETRY", 3 "RESTART TO UPDATE".
  virtual int DrawBanner(const qlx::Theme& theme, const qlx::Fonts& fonts, float header_height) = 0;
};
using UpdateClientFactory = std::function<std::unique_ptr<LauncherUpdateClient>(const std::filesystem::path&)>;
void SetUpdateClientFactory(UpdateClientFactory factory);

#if defined(CVN_TEST_SEAMS)
namespace testing {
// What the live launcher dialog shows, for tests.
struct LauncherDialogView {
  bool exists = false;
  GameId selected = GameId::Cvn1Gold;
  bool play_pending = false;
  bool finished = false;
  bool install_running = false;
  std::string toast;
  std::string play_notice;  // shown while Play is pending
  std::string card_title;
  std::string card_detail;
  std::string message_title;
  std::string message_detail;
  int current_page = 0;
  std::optional<WindowPlacement> saved_placement;
  std::optional<WindowPlacement> normal_placement;
  bool tracking = false;
  bool capturing_key = false;
  std::string hint;  // the bottom bar's first line, as the last frame drew it
  // The seconds the window may wait for the next frame once the last input is long past
  // (infinite when nothing is due): what keeps an idle launcher painting.
  double idle_frame_wait = 0.0;
};
LauncherDialogView ViewLauncherDialog();
// Presses the Play page's install button at the next frame.
void PressInstallButton();
// Calls the tab strip's select function of the live dialog.
void SelectLauncherTab(int index);
// The backend the next dialog's controller navigation uses (null: SDL's).
void SetGamepadBackendFactory(std::function<std::unique_ptr<GamepadBackend>()> factory);
// Free space every install of this process reports (none: ask the file system).
void SetInstallFreeSpace(std::optional<uint64_t> bytes);

// A scripted run of the program (CVN_TEST_LAUNCHER_SCRIPT): "action@frame" items separated by
// commas. Actions: "install" presses the install button, "tabN" selects tab N, "pageN" shows page
// N of the sidebar, "pad-NAME" presses
// the SDL game controller button NAME ("start", "a", "dpdown", ...) on a virtual joystick for a
// few frames. Items that do not parse are skipped.
struct ScriptStep {
  int frame = 0;
  std::string action;
};
std::vector<ScriptStep> ParseLauncherScript(std::string_view text);

// A virtual SDL game controller, attached while it lives.
class VirtualGamepad {
 public:
  VirtualGamepad();
  ~VirtualGamepad();
  VirtualGamepad(const VirtualGamepad&) = delete;
  VirtualGamepad& operator=(const VirtualGamepad&) = delete;
  bool attached() const { return joystick_ != nullptr; }
  // False for a name SDL does not know.
  bool SetButton(std::string_view name, bool down);

 private:
  void* joystick_ = nullptr;
  int device_ = -1;
  bool started_ = false;
};
}  // namespace testing
#endif

}  // namespace cvn
