// The toolkit's ImGui launcher window: its configuration, its pure layout and decisions, and the
// window that draws the pages with the widget kit.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "qlx/fonts.h"
#include "qlx/keys.h"
#include "qlx/tab_navigation.h"
#include "qlx/theme.h"
#include "qlx/widgets.h"

namespace qlx {

class SettingsStore;

struct LinkSegment {
  std::string text;
  std::string link;  // a link when non-empty
};

struct Page {
  std::string title;
  std::string subtitle;
  std::function<void(Ui&)> draw;
  std::function<bool()> badge;    // dot beside the title while true
  std::function<bool()> visible;  // empty: visible
};

struct TabEntry {
  std::string label;
  std::string short_label;  // used when the label does not fit
};

struct TabStrip {
  std::vector<TabEntry> tabs;
  std::function<int()> selected;   // empty: tab 0
  std::function<void(int)> select;  // called for a click on a tab other than the selected one
};

struct HeaderContext {
  ImDrawList* draw_list = nullptr;
  ImVec2 min;
  ImVec2 max;
  float time = 0.0f;
  float scale = 1.0f;
  const Theme* theme = nullptr;
};

struct PlayCheck {
  bool ok = true;
  std::string message;
  int page = -1;  // page to show when not ok; -1 none
};

struct PromptButton {
  std::string label;
  bool primary = false;
  bool plays = false;  // the game starts when pressed
  std::function<void()> action;
};

struct Prompt {
  std::string title;
  std::vector<std::string> lines;
  std::string footnote;
  std::vector<PromptButton> buttons;
};

struct LauncherConfig {
  std::string title;
  std::string subtitle = "PC PORT   \xC2\xB7   LAUNCHER";
  std::vector<LinkSegment> subtitle_segments;
  ImTextureID header_art = nullptr;
  std::function<void(const HeaderContext&)> header_painter;
  bool left_shade = true;
  bool bottom_shade = true;
  ImVec4 subtitle_color = ImVec4(0, 0, 0, 0);
  bool has_subtitle_color = false;
  ImU32 title_shadow_color = IM_COL32(0, 0, 0, 150);
  qlx::Theme theme = DefaultTheme();
  qlx::Fonts fonts;
  SettingsStore* settings = nullptr;  // not owned; outlives the launcher
  std::vector<Page> pages;
  int start_page = 0;
  std::function<PlayCheck()> play_check;
  std::function<bool()> extra_save;
  std::function<void()> after_reset;
  std::function<void()> extra_action;
  std::function<std::optional<Prompt>()> pre_play_prompt;
  // Problems the user was shown that the owner's log should keep (a folder that did not open).
  std::function<void(const std::string&)> log_warning;
  std::vector<std::string> tracked_keys;
  std::string hint = "Enter  Play        Esc  Quit        Ctrl+S  Save";
  std::string note = "Settings are saved when you press Play.";
  // What a key capture takes Enter as, for the hint while a capture waits: the owner's name of
  // the key, as its key rows show it.
  std::string enter_key_name = "Enter";
  bool save_on_play = false;
  TabStrip tabs;
  float header_height = 0.0f;  // at scale 1; 0 or less derives it from the window
  // At scale 1, the smallest page and page body the window keeps: room for the pages' widest
  // control and their first rows.
  float minimum_page_width = 440.0f;
  float minimum_body_height = 260.0f;
};

// ---- Layout and decisions (pure) ----------------------------------------------------------

// The launcher's rectangles for a viewport of `width` × `height` at `scale`, in window
// coordinates (the launcher window covers the viewport).
struct LauncherLayout {
  float margin = 0;
  float header_height = 0;
  bool has_tabs = false;
  ImVec2 tabs_pos;  // offset from the viewport's position
  ImVec2 tabs_size;
  float body_top = 0;
  float bottom_bar_height = 0;
  float body_height = 0;
  float sidebar_width = 0;
  ImVec2 sidebar_pos;
  ImVec2 page_pos;
  ImVec2 page_size;
  ImVec2 bottom_bar_pos;  // offset from the viewport's position
  ImVec2 bottom_bar_size;
};
LauncherLayout ComputeLauncherLayout(float width, float height, float scale, float configured_header_height,
                                     bool has_tabs);
// The smallest viewport at which that layout holds: the bottom bar's texts (the widest measures
// `bottom_text_width`) end left of its buttons, the page list and the page keep a usable width,
// and the body keeps room for a few rows.
// `page_width` and `body_height` (at scale 1) are what the owner's pages need.
ImVec2 MinimumLauncherSize(float scale, float configured_header_height, bool has_tabs, float bottom_text_width,
                           float page_width = 440.0f, float body_height = 260.0f);
// Left edge of the first bottom-bar button (Quit, Save, then Play) relative to the bar.
float BottomBarButtonsX(float bar_width, float scale);

int ClampStartPage(int start_page, size_t page_count);
// The autoplay frame count from QLX_LAUNCHER_AUTOPLAY's value; -1 for off (unset, empty, or
// starting with 0); values below 2 give 120.
int AutoplayFramesFromEnv(const char* value);
// Tab label shown for a tab `tab_width` wide whose label measures `label_width`.
const std::string& TabLabelFor(const TabEntry& tab, float label_width, float tab_width, float scale);
// The prompt's buttons as shown: "Back" appended when every button plays (or there are none).
void AddBackButtonWhenAllPlay(Prompt& prompt);
// The button Escape chooses: the first that does not play; -1 when all play.
int EscapeButtonIndex(const Prompt& prompt);

// What the launcher's keys do this frame (HandleKeys' decision).
struct LauncherKeyInput {
  bool capturing_key = false;
  bool key_consumed_by_widget = false;  // a capture or popup ended on this press
  bool wants_text_input = false;
  bool popup_open = false;
  bool nav_cursor_visible = false;
  bool item_active = false;
  bool gamepad_start = false;
  bool enter = false;  // Enter or keypad Enter, pressed this frame
  bool escape = false;
};
enum class LauncherKeyAction { kNone, kPlay, kQuit };
LauncherKeyAction DecideLauncherKeys(const LauncherKeyInput& input);

// What Enter (or the controller's A) does now: Play while no control shows the focus ring (or
// Play has it), else it presses the control with the ring: Quit (which leaves without saving),
// Save, or another. While a key capture waits, Enter is the key it takes; while a question is
// open, Enter answers it with the focused choice.
enum class EnterTarget { kPlay, kQuit, kSave, kOther, kCapture, kAnswer };
// Whose words the hint speaks: the keyboard's keys, or the controller's buttons while the last
// press came from a controller.
enum class HintInput { kKeyboard, kController };
struct HintContext {
  EnterTarget target = EnterTarget::kPlay;
  HintInput input = HintInput::kKeyboard;
  std::string answer;      // kAnswer: the focused choice; empty while Enter answers nothing
  std::string back;        // kAnswer: the choice Escape or B makes; empty for none
  std::string enter_name;  // kCapture: what a capture takes Enter as ("Return")
};
// The bottom bar's hint as shown: a hint that begins with "Enter  Play" says instead what Enter,
// or a controller's buttons, do where the focus is; any other hint is shown as it is.
std::string HintFor(const std::string& hint, const HintContext& context);
// The input the hint speaks of after a frame with these presses: a key or the mouse gives the
// keyboard's words, a controller's button or stick alone the controller's; none keeps the last.
HintInput NextHintInput(HintInput last, bool controller_used, bool keyboard_or_mouse_used);

// Idle pacing: seconds the message loop may wait for input before the next frame is due.
// Frames run at the display rate while something moves (a task's progress, a busy mark, a held
// controller button); otherwise only at the next deadline. The frames that show an input's
// effect are the window's to draw (it draws on until its picture stops changing), so input
// itself asks for none here: each press costs a few frames, not seconds of them.
inline constexpr double kLauncherFrameInterval = 1.0 / 60.0;
double SecondsUntilNextFrame(bool animating, double seconds_to_deadline);
// The ready Play button's pulse moves by the time between frames only while something else
// keeps the frames coming at the display rate (`animating`, asked for in the frame before) and
// they do come at about that rate: a pulse that moved in the frames after an input would make
// each a new picture, so the picture would never settle, and an idle launcher's frames come a
// second or more apart (a software renderer's presented frame costs about 10 ms of CPU). The
// pulse's clock after a frame that came `frame_gap` seconds after the last.
inline constexpr double kPulseLongestStep = 0.1;
double AdvancePulseClock(double pulse_clock, double frame_gap, bool animating);
// The colour of a bottom-bar notice of this kind.
const ImVec4& ToastColour(const Theme& theme, ToastKind kind);

// ---- The launcher window ------------------------------------------------------------------

// What one frame of the launcher asks of its owner.
enum class FrameResult { kShowing, kPlay, kQuit };

class Launcher {
 public:
  explicit Launcher(LauncherConfig config);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // One ImGui frame: keep showing, start the game, or quit.
  FrameResult Frame();
  void ShowToast(std::string text, double seconds, ToastKind kind = ToastKind::kNotice);
  bool SaveSettings();
  void ShowPrompt(Prompt prompt);

  int FindPage(std::string_view title) const;
  bool IsPageVisible(int index) const;
  void EnsureVisiblePage();
  void SelectPage(int index);
  bool SettingsChanged() const;
  void RunExtraAction();

  // The bottom bar's hint as this frame shows it.
  std::string ShownHint() const { return HintFor(config.hint, HintNow()); }
  // The hint the last frame's bottom bar drew.
  const std::string& drawn_hint() const { return drawn_hint_; }
  bool IsCapturingKey() const { return ui_.IsCapturingKey(); }
  int current_page() const { return current_page_; }
  float scale() const { return scale_; }
  const std::string& toast() const { return toast_; }
  ToastKind toast_kind() const { return toast_kind_; }
  double toast_until() const { return toast_until_; }
  bool has_prompt() const { return prompt_.has_value(); }
  int autoplay_frames() const { return autoplay_frames_; }
  Ui& ui() { return ui_; }

  // The smallest window (viewport) size at which the layout holds, as of the last frame; the
  // owner makes it the window's minimum.
  ImVec2 MinimumSize() const { return minimum_size_; }

  // Gives Play the keyboard and controller focus as it is drawn next (in this frame when asked
  // before the bottom bar), with its ring showing as it showed before: for the owner's control
  // that went away with the focus on it.
  void FocusPlay() { play_focus_pending_ = true; }

  // Idle pacing for the owner's loop. Something that animates calls KeepAnimating during the
  // frame; a timed change the owner waits for (a delayed start) asks for a frame at that time.
  void KeepAnimating() { animating_ = true; }
  void RequestFrameAt(double imgui_time);
  // Asked after a frame: how long the window may go unpainted without input (the seconds since
  // the last input are the window's pacing's argument; what follows an input is the window's).
  double SecondsUntilNextFrame(double seconds_since_input) const;

  LauncherConfig config;

 private:
  void SetUpWidgetContext();
  void PushStyle();
  void DrawHeader(ImVec2 pos, float width, float height);
  void DrawTabStrip(ImVec2 pos, float width, float height);
  void DrawSidebar(ImVec2 size);
  void DrawPage(ImVec2 size);
  void DrawBottomBar(ImVec2 pos, float width, float height);
  bool DrawPlayButton(ImVec2 size, bool ready);
  void HandleKeys();
  void DrawPrompt();
  FrameResult Play();
  bool PlayReady();
  EnterTarget EnterTargetNow() const;
  HintContext HintNow() const;
  bool QuestionOpen() const;
  // The focused choice of the open question, when the focus ring is on one.
  const std::string* FocusedAnswer() const;
  void NoteInputDevice();
  void UpdateKeyboardNavigation();
  bool RunSaves();
  void EndKeyCapture();
  void TakePendingPlayFocus();
  void DrawFocusRing(ImVec2 min, ImVec2 max, float rounding);
  void KeepDimColourForModal(const ImGuiStyle& outer);
  void NoteCurrentEntry(ImGuiWindow* sidebar);
  void EnterPageOnRight(ImGuiWindow* sidebar, int focused_page);
  void TakePendingPageEntry(ImGuiWindow* page_body);
  void RingAPageWithNothingFocused(ImGuiWindow* page_body);
  void LeavePageOnLeft(ImGuiWindow* page_body);
  void NotePageFrame(ImGuiWindow* page_body);
  void EnterPageOnUpFromTheBottomBar();
  void ScrollPastTheControls(ImGuiWindow* page_body);
  void PutBackOuterDimColour();

  Ui ui_;
  ImGuiWindow* window_ = nullptr;  // "##qlx_launcher" of the current frame
  TabNavigation tab_navigation_;
  float scale_ = 1.0f;
  int current_page_ = 0;
  bool play_requested_ = false;
  bool quit_requested_ = false;
  std::string toast_;
  double toast_until_ = 0.0;
  ToastKind toast_kind_ = ToastKind::kNotice;
  bool nav_suspended_ = false;
  int saved_nav_flag_ = 0;
  std::optional<Prompt> prompt_;
  bool prompt_pending_open_ = false;
  bool skip_pre_play_prompt_ = false;
  std::vector<std::string> settings_snapshot_;
  int autoplay_frames_ = -1;
  // Keyboard and controller navigation start on the Play button, with its ring showing.
  bool initial_focus_pending_ = true;
  bool play_focus_pending_ = false;  // the owner's FocusPlay
  // ImGui's navigation closes a popup on Escape before the frame's widgets run: a popup open at
  // the end of the last frame means this frame's Escape was the popup's.
  bool popup_open_at_frame_end_ = false;
  // ImGui dims behind a modal when it renders, after Frame: the launcher's dim colour stays in
  // the style until then, and the outer value is put back at the next frame.
  bool dim_colour_kept_ = false;
  ImVec4 outer_dim_colour_;
  ImVec2 minimum_size_;

  HintInput hint_input_ = HintInput::kKeyboard;
  std::string drawn_hint_;
  ImGuiID quit_button_ = 0;
  ImGuiID save_button_ = 0;
  ImGuiID play_button_ = 0;
  bool animating_ = false;
  // Right from the page list asked for the page's first control, taken as the page draws.
  bool enter_page_pending_ = false;
  // The page's frame as this frame drew it, where Up from the bottom bar goes: its body window,
  // and the item ImGui made of it in the page's window (0 for a page with nothing to focus).
  ImGuiWindow* page_body_ = nullptr;
  ImGuiWindow* page_frame_window_ = nullptr;
  ImGuiID page_frame_item_ = 0;
  ImGuiID page_frame_scope_ = 0;
  ImRect page_frame_rect_;
  // The current page's entry in the page list, where Left from the page goes.
  ImGuiWindow* sidebar_ = nullptr;
  ImGuiID current_entry_ = 0;
  ImGuiID current_entry_scope_ = 0;
  ImRect current_entry_rect_;
  double last_frame_time_ = 0.0;
  double pulse_clock_ = 0.0;
  double requested_frame_time_ = std::numeric_limits<double>::infinity();
};

// Whether the launcher shows at start: always unless it may be skipped; Shift brings it
// back; otherwise the store's answer for `key` (default on).
bool ShouldShowLauncher(const SettingsStore& store, std::string_view key, bool can_skip, bool force_show);
// The notice after a failed save, with the store's reason when it gave one.
std::string SaveFailureNotice(const SettingsStore* store);

}  // namespace qlx
