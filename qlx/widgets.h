#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "qlx/fonts.h"
#include "qlx/link_text.h"
#include "qlx/open_watch.h"
#include "qlx/setting_key.h"
#include "qlx/text_wrap.h"
#include "qlx/theme.h"

namespace qlx {

class SettingsStore;
class ShellOpen;
class Task;

// A notice in the launcher's bottom bar: news in the ordinary text colour, a failure or a
// refusal in the warning colour.
enum class ToastKind { kNotice, kFailure };

// How the status card reads: ready, needing attention, or busy (a turning mark).
enum class CardState { kReady, kAttention, kBusy };

struct ChoiceOption {
  std::string value;  // written to the setting
  std::string label;  // shown
};

struct AchievementView {
  ImTextureID icon = nullptr;  // none when null
  std::string name;
  std::string description;
  std::string locked_description;
  int gamerscore = 0;
  bool unlocked = false;
};

// Rows at scale 1: the padding above and below a row's content, and the gap between a label and
// its help text. Tighter than the window's spacing, so the smallest launcher window shows four
// whole rows of any page, the tallest ones included.
inline constexpr float kRowPaddingY = 10.0f;
inline constexpr float kLabelToHelpGap = 4.0f;

// ---- Decisions behind the widgets (pure) ------------------------------------------------

// The id of the rows table numbered `counter` within a page: "##rows%d".
std::string RowsTableId(int counter);
// Index of the option whose value equals `current` (the last such), -1 when none does.
int SelectedOptionIndex(const std::vector<ChoiceOption>& options, std::string_view current);
// Whether a choice of `option_count` options is drawn as a combo rather than segments.
bool ChoiceUsesCombo(size_t option_count, int max_segments);
// The integer slider's stored value: `value` snapped to the step grid from `min` (halves
// round up) and kept within min..max; steps below 2 keep the value as dragged.
int SnapSliderValue(int value, int min, int max, int step);
// The segment pressed (`pressed`, -1 for none) turned into the segmented result.
int SegmentedResult(int pressed, int selected);
// Columns of the achievement grid for the available width.
int AchievementColumns(float available_width, float scale, int max_columns);
// The progress bar text of a task: "%s %.0f%%" with a known progress, else the status.
std::string TaskProgressText(const std::string& status, float progress);

// What a key capture does with this frame's input, in order of precedence.
struct KeyCaptureInput {
  int frame = 0;          // ImGui frame count now
  int capture_frame = 0;  // frame in which capturing began
  bool escape_pressed = false;
  std::optional<ImGuiKey> first_pressed;  // lowest capturable key pressed this frame
};
enum class KeyCaptureStep { kWait, kCancel, kTake };
KeyCaptureStep DecideKeyCapture(const KeyCaptureInput& input);

// What the widgets read and write of the window that holds them, in place of the window: its
// look and settings, what it does at a widget's request, and what it reads back after the frame.
struct UiContext {
  const qlx::Theme* theme = nullptr;  // never null once the window has set it up
  const qlx::Fonts* fonts = nullptr;
  SettingsStore* settings = nullptr;  // none when null
  std::function<void(std::string text, double seconds, ToastKind kind)> show_toast;
  std::function<void()> after_reset;                   // after the settings were reset
  std::function<void(const std::string&)> log_warning;  // a problem the user was shown
  // Written by the widgets during the frame: something moves, and when the next frame is due.
  bool animating = false;
  double frame_wanted_at = std::numeric_limits<double>::infinity();
};

// The page-building widget kit. One per launcher; the launcher sets `scale` every frame and
// resets the rows state before each page draw. Sizes below are unscaled pixels × scale.
class Ui {
 public:
  UiContext context;

  const qlx::Theme& Theme() const { return *context.theme; }
  const qlx::Fonts& Fonts() const { return *context.fonts; }
  SettingsStore* Settings() const { return context.settings; }
  void ShowToast(std::string text, double seconds, ToastKind kind = ToastKind::kNotice);
  // The file manager `open` started for `path` from the button just drawn: when it fails, the
  // failure and the path are shown under that button and reported to the owner's log.
  enum class Opened { kFolder, kLink };
  void WatchOpen(std::string path, std::shared_ptr<const ShellOpen> open, Opened what = Opened::kFolder);
  // The failure to show under `item` (the last watched open's, started from it); null when none.
  const std::string* OpenFailureOf(ImGuiID item) const;
  // DrawLinkText for the launcher's own links: a press opens the link with the shell as a
  // watched open (a failure is shown by the caller under OpenFailureOf the link's item, and
  // logged), and the link takes the keyboard and controller focus with the ring of the launcher's
  // controls. The link's item is the last item after it when `link` is non-empty.
  float LinkText(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                 const char* text, const std::string& link);
  // Once a frame, before the pages: picks up how a watched open ended.
  void PollOpen(double now);

  // Rows: a two-column table line (label and help | control).
  void BeginRow(const char* label, const char* help);
  void EndRows();
  void ResetRows();

  int Segmented(const char* id, const std::vector<std::string>& labels, int selected);
  bool AccentButton(const char* label, ImVec2 size);
  bool Choice(const char* label, const char* help, std::string_view key, std::string_view fallback,
              const std::vector<ChoiceOption>& options, int max_segments);
  bool ChoiceCombo(const char* label, const char* help, std::string_view key, std::string_view fallback,
                   const std::vector<ChoiceOption>& options);
  bool Toggle(const char* label, const char* help, std::string_view key, bool fallback, const char* off_label,
              const char* on_label);
  bool SliderInt(const char* label, const char* help, std::string_view key, int fallback, int min, int max,
                 const char* format, int step);
  bool SliderFloat(const char* label, const char* help, std::string_view key, float fallback, float min, float max,
                   const char* format);
  bool TextField(const char* label, const char* help, std::string_view key, const char* hint);
  // The rows above for a typed key, whose default is the fallback.
  template <typename T>
  bool Choice(const char* label, const char* help, const SettingKey<T>& key, const std::vector<ChoiceOption>& options,
              int max_segments) {
    return Choice(label, help, key.name, DefaultText(key), options, max_segments);
  }
  template <typename T>
  bool ChoiceCombo(const char* label, const char* help, const SettingKey<T>& key,
                   const std::vector<ChoiceOption>& options) {
    return ChoiceCombo(label, help, key.name, DefaultText(key), options);
  }
  bool Toggle(const char* label, const char* help, const BoolSettingKey& key, const char* off_label,
              const char* on_label) {
    return Toggle(label, help, key.name, key.default_value, off_label, on_label);
  }
  void ValueRow(const char* label, const char* value);
  bool ButtonRow(const char* label, const char* help, const char* button_label, bool accent);
  bool ConfirmButtonRow(const char* label, const char* help, const char* button_label, const char* question,
                        const char* confirm_label, const char* cancel_label);
  void OpenFolderRow(const char* label, const char* help, const char* button_label, const std::string& path);
  std::optional<ImGuiKey> KeyRow(const char* label, const char* help, const std::string& key_name);

  bool ShowLauncherRow(const BoolSettingKey& key);
  void ResetSettingsRow();

  std::optional<ImGuiKey> KeyButton(const char* id, const std::string& key_name, float width);
  // Progress below 0 draws no bar.
  void StatusCard(CardState state, const char* title, const char* detail, float progress);
  bool TaskProgress(Task& task);

  void Heading(const char* text);
  void Note(const char* text);
  void Caption(const char* text);
  // A caption that says what is wrong, in the theme's warning colour.
  void WarningCaption(const char* text);
  void CaptionLink(const char* text, const std::string& link);
  void Gap(float height);
  bool Section(const char* title, bool default_open);

  void AchievementSummary(int unlocked, int total, int score, int total_score);
  void AchievementTile(const AchievementView& view, float width);
  void AchievementGrid(const std::vector<AchievementView>& views, int max_columns);

  bool IsCapturingKey() const { return !capture_id.empty(); }
  // The choices of the question open now, for the hint of what Enter or A answers: the item
  // just drawn answers it with `label`; Escape or B gives `back`. Forgotten once no question is open.
  void NoteAnswer(const std::string& label);
  void NoteBackAnswer(const std::string& back) { back_answer_ = back; }
  const std::string* AnswerOf(ImGuiID item) const;
  const std::string& BackAnswer() const { return back_answer_; }
  void ForgetAnswers();
  // Whether a widget used up this frame's key press (a capture ended by a key, a confirmation
  // closed by Escape): the launcher's own keys must not act on the same press.
  bool KeyPressConsumedThisFrame() const;

#if defined(CVN_TEST_SEAMS)
  // The screen rectangles of the rows drawn in the current page draw (label, help and control,
  // with the cell padding), for the tests of what a window size shows.
  std::vector<ImRect> drawn_rows;
  // The label and help text of each row begun in it, in order.
  std::vector<std::pair<std::string, std::string>> drawn_labels;
#endif
  float scale = 1.0f;
  bool rows_open = false;
  int rows_counter = 0;
  std::string capture_id;
  int capture_frame = 0;
  int key_consumed_frame = -1;

 private:
  float S(float pixels) const { return pixels * scale; }
  // The key button's capture; KeyButton first ends an open rows table, KeyRow draws it in its
  // row's control cell.
  std::optional<ImGuiKey> CaptureKeyButton(const char* id, const std::string& key_name, float width);
  void CaptionIn(const ImVec4& colour, const char* text);
  void ConsumeKeyPress();
  // Focuses the item just drawn when it is the one a capture or a question handed back to.
  void RefocusWhenAsked();

  void DrawOpenFailureUnderButton();
  void FocusableText(const char* id);
#if defined(CVN_TEST_SEAMS)
  void NoteRowStart();
#endif

  ImGuiID refocus_id_ = 0;
  std::vector<std::pair<ImGuiID, std::string>> answers_;
  std::string back_answer_;
  std::shared_ptr<const ShellOpen> watched_open_;
  std::string watched_path_;
  Opened watched_what_ = Opened::kFolder;
  ImGuiID watched_button_ = 0;
  double watched_since_ = -1.0;
  ImGuiID open_failure_button_ = 0;
  std::string open_failure_text_;
  bool open_failure_fresh_ = false;
  void KeepAnimating();
};

}  // namespace qlx
