// The page-building widget kit: rows, controls, key capture, status, progress and text; the
// achievement widgets are achievement_widgets.cpp.
#include "qlx/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "qlx/keys.h"
#include "qlx/launcher.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"
#include "qlx/task.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::Add;
using draw::BackOutPressed;
using draw::CurrentFontPixels;
using draw::KeyPressed;
using draw::Sub;

namespace {

// A fixed colour, unlike the card's fill and mark, which come from the theme.
const ImVec4 kCardTextColour(0.88f, 0.92f, 0.96f, 1.0f);

// Each call needs one PopAccentColours after the button. The number of pushes here and the count
// given to PopStyleColor must change together, or the style stack goes out of balance.
void PushAccentColours(const qlx::Theme& theme) {
  ImGui::PushStyleColor(ImGuiCol_Button, theme.accent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.accent_hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.accent_hovered);
  ImGui::PushStyleColor(ImGuiCol_Text, theme.on_accent);
}
void PopAccentColours() { ImGui::PopStyleColor(4); }

// Takes begin and end because the key may be a slice of a longer string without a terminator.
void PushKeyId(std::string_view key) { ImGui::PushID(key.data(), key.data() + key.size()); }

// Puts the keyboard and controller focus on the last item, with its ring showing.
void FocusLastItem() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  // Set after SetFocusID, which can itself hide the ring when the last activation did not come
  // from navigation. Ignoring the hover keeps a resting pointer from competing with the focus
  // until the mouse moves.
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

// Scans in key order, so of two keys pressed in the same frame the one with the lower code is
// returned. Escape is left out because it cancels a capture.
std::optional<ImGuiKey> FirstCapturableKeyPressed() {
  for (ImGuiKey key = kFirstCapturableKey; key <= kLastCapturableKey; ++key) {
    if (key != kKeyEscape && KeyPressed(key)) return key;
  }
  return std::nullopt;
}

// A screen x as the window-local position ImGui's text wrapping expects.
float WrapPosFromScreenX(float screen_x) {
  // Takes off the window's position and adds the scroll: screen x 500 in a window at 100, scrolled
  // by 20, gives 420. The floor of 1 is needed because ImGui reads 0 as the edge of the content
  // and a negative value as no wrapping.
  return std::max(screen_x - ImGui::GetWindowPos().x + ImGui::GetScrollX(), 1.0f);
}

// Bytes of the UTF-8 character that starts at `at` (1 for a stray continuation byte).
size_t CharLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Held to the bytes that are left, so a character cut off at the end of the text cannot lead
  // past it. The caller must pass a position inside the text.
  return std::min(length, text.size() - at);
}

// Fills each line with as many words as fit and appends the result to out. With one unit per
// character and a width of 5, "aa bb cc" finds blanks at 2 and 5, takes "aa bb", continues at 6
// and ends with "cc". The text must hold no line break of its own; WrapAtBlanks splits at those
// first.
void WrapParagraph(std::string_view text, float width, const TextMeasure& measure, std::string& out) {
  size_t start = 0;
  // As soon as the whole remainder fits, the loop ends and it is appended unchanged, blanks
  // included. Each pass moves start forward by at least one byte, so the loop ends for any width.
  while (start < text.size() && measure(text.substr(start)) > width) {
    size_t line_end = std::string_view::npos;
    // The search begins one past the start, so a blank in the first position cannot make a line of
    // no length. The last blank whose line still fits stays in line_end.
    for (size_t blank = text.find(' ', start + 1); blank != std::string_view::npos; blank = text.find(' ', blank + 1)) {
      if (measure(text.substr(start, blank - start)) > width) break;
      line_end = blank;
    }
    size_t next = 0;
    if (line_end != std::string_view::npos) {
      next = line_end;
      while (next < text.size() && text[next] == ' ') ++next;
      while (line_end > start && text[line_end - 1] == ' ') --line_end;
    } else {
      // Not even the first word fits: it is cut, at least one character to a line.
      line_end = start + CharLength(text, start);
      // The first character was taken without measuring; more follow while they fit. A width of 4
      // turns "abcdef" into "abcd" and "ef". Stepping by CharLength keeps a character's bytes on
      // one line.
      while (line_end < text.size() && text[line_end] != ' ' &&
             measure(text.substr(start, line_end + CharLength(text, line_end) - start)) <= width) {
        line_end += CharLength(text, line_end);
      }
      next = line_end;
      while (next < text.size() && text[next] == ' ') ++next;
    }
    out.append(text.substr(start, line_end - start));
    // Only blanks were left after this line, so no break is added and the text does not end in an
    // empty line.
    if (next >= text.size()) return;
    out.push_back('\n');
    start = next;
  }
  out.append(text.substr(start));
}

}  // namespace

// ---- Pure decisions -----------------------------------------------------------------------

std::string RowsTableId(int counter) {
  // The longest result is the prefix of 6, an int of up to 11 characters and the terminator, which
  // fits in 32 bytes.
  char id[32];
  std::snprintf(id, sizeof(id), "##rows%d", counter);
  return id;
}

// Compares values, not labels. A result of -1 means the stored text is none of the options:
// Segmented then highlights nothing, and ChoiceCombo shows the raw text.
int SelectedOptionIndex(const std::vector<ChoiceOption>& options, std::string_view current) {
  int selected = -1;
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].value == current) selected = static_cast<int>(i);
  }
  return selected;
}

// Decides how Choice draws itself: as segments when all options fit within max_segments, else as a
// combo. The sign is checked before the conversion to size_t, where -1 would pass for a very large
// limit. A limit of 0 sends any non-empty list to the combo.
bool ChoiceUsesCombo(size_t option_count, int max_segments) {
  return max_segments < 0 || static_cast<size_t>(max_segments) < option_count;
}

// Adds half a step and drops the remainder, so the halfway point rounds up: with min 10, max 30
// and step 4, 16 has offset 6 + 2 = 8 and stays 18 only from there on. Steps are counted from min,
// and results outside the range go to its nearer end.
int SnapSliderValue(int value, int min, int max, int step) {
  if (step < 2) return value;
  // Widened before the subtraction, because value - min can exceed an int when min is far below
  // zero.
  const int64_t offset = int64_t(value) - min + step / 2;
  const int64_t snapped = offset - offset % step;
  if (min + snapped > max) return max;
  if (snapped < 0) return min;
  return static_cast<int>(min + snapped);
}

// Filters what Segmented reports to its callers: -1 for no press and for a press on the current
// segment, so neither leads to a write in the store.
int SegmentedResult(int pressed, int selected) { return pressed >= 0 && pressed != selected ? pressed : -1; }

// A negative progress means unknown and leaves out the percentage; 0.426 with the status Loading
// gives "Loading 43%".
std::string TaskProgressText(const std::string& status, float progress) {
  char text[160];
  if (progress >= 0.0f) {
    // snprintf cuts at 159 bytes, so a very long status loses its end and the percentage, but
    // never overruns the buffer.
    std::snprintf(text, sizeof(text), "%s %.0f%%", status.c_str(), progress * 100.0f);
  } else {
    std::snprintf(text, sizeof(text), "%s", status.c_str());
  }
  return text;
}

// Decides from its input alone, without asking ImGui. A capture begun in frame 100 waits in frame
// 100 and can take or cancel from 101 on. kWait keeps the capture going, also after a key outside
// the capturable range.
KeyCaptureStep DecideKeyCapture(const KeyCaptureInput& input) {
  // The press that started the capture must not be taken as the key.
  if (input.frame <= input.capture_frame) return KeyCaptureStep::kWait;
  // Tested before the pressed key, so Escape together with another key cancels.
  if (input.escape_pressed) return KeyCaptureStep::kCancel;
  if (input.first_pressed && *input.first_pressed != kKeyEscape && *input.first_pressed >= kFirstCapturableKey &&
      *input.first_pressed <= kLastCapturableKey) {
    return KeyCaptureStep::kTake;
  }
  return KeyCaptureStep::kWait;
}

// Keeps the line breaks of the text and wraps each stretch between them by itself, so empty lines
// survive. The measure function sets the unit of width.
std::string WrapAtBlanks(std::string_view text, float width, const TextMeasure& measure) {
  // Written as a negation so that NaN is caught as well as zero and negative widths; the text then
  // comes back unwrapped.
  if (!(width > 0.0f)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    WrapParagraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), width,
                  measure, out);
    // The last stretch has no line break after it and ends the loop. A text that ends in a break
    // has an empty last stretch and so keeps that break.
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    start = end + 1;
  }
}

// Measures with the font and size in force, so callers push those first. A wrap_pos_x of 0 means
// the right edge of the content, a positive one a position local to the window. The wrapped text
// is drawn as a single item, which lets FocusableText read the rectangle of the whole block
// afterwards.
void TextWrappedAtBlanks(const char* text, float wrap_pos_x) {
  if (text == nullptr) text = "";
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos_x);
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const std::string wrapped = WrapAtBlanks(text, width, [&](std::string_view part) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.data(), part.data() + part.size()).x;
  });
  // Turns off ImGui's own wrapping, which could otherwise break the finished lines a second time.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(wrapped.c_str(), wrapped.c_str() + wrapped.size());
  ImGui::PopTextWrapPos();
}

// ---- Link text ----------------------------------------------------------------------------

namespace {

// What one drawn link reports: the text's width, for callers that lay out around it, and whether
// it was pressed in this frame.
struct LinkDrawn {
  float width = 0.0f;
  bool pressed = false;
};

// Paints the text through the draw list and lays an invisible button over it, which takes the
// clicks and the focus. That button stays the last item on return, and LinkText relies on it. With
// an empty link the text is painted plain, without button or underline.
LinkDrawn DrawLink(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link) {
  if (font == nullptr) font = ImGui::GetFont();
  if (text == nullptr) text = "";
  const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  LinkDrawn drawn;
  drawn.width = text_size.x;
  bool hovered = false;
  // The size is checked because ImGui does not accept an invisible button without width or height.
  if (!link.empty() && text_size.x > 0.0f && text_size.y > 0.0f) {
    ImGui::PushID(id);
    // The button is an overlay: the layout cursor stays where the caller had it.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(pos);
    drawn.pressed = ImGui::InvisibleButton("##link", text_size);
    hovered = ImGui::IsItemHovered();
    // The pointer's hover only: a tooltip shown for the focus ring would stay on screen after the
    // pointer left, and the ring already says where the focus is.
    const bool pointer_on = hovered && ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (pointer_on) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", link.c_str());
    }
    ImGui::SetCursorScreenPos(cursor);
    ImGui::PopID();
  }
  draw_list->AddText(font, size, pos, colour, text);
  // The underline disappears while the link is hovered. It lies inside the text's height and is at
  // least one pixel thick; a height of 50 gives 0.06 * 50 = 3.
  if (!link.empty() && !hovered) {
    const float thickness = std::max(1.0f, 0.06f * text_size.y);
    const float y = pos.y + text_size.y - thickness;
    draw_list->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + text_size.x, y), colour, thickness);
  }
  return drawn;
}

}  // namespace

// The variant without a Ui: it draws no focus ring and does not watch how the opening ends. The
// returned width lets the caller advance, as the layout cursor has not moved.
float DrawLinkText(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link) {
  const LinkDrawn drawn = DrawLink(draw_list, id, pos, font, size, colour, text, link);
  if (drawn.pressed) {
    try {
      OpenWithShell(link);
    } catch (const std::exception&) {
      // A link that is not valid text opens nothing.
    }
  }
  return drawn.width;
}

float Ui::LinkText(ImDrawList* draw_list, const char* id, ImVec2 pos, ImFont* font, float size, ImU32 colour,
                   const char* text, const std::string& link) {
  const LinkDrawn drawn = DrawLink(draw_list, id, pos, font, size, colour, text, link);
  // Without a link no button was submitted, so the last item would be one of somebody else's and
  // must not be asked for focus.
  if (link.empty()) return drawn.width;
  // The invisible button paints nothing, so the ring is drawn here, and only while ImGui shows the
  // focus at all.
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight) {
    const float gap = S(4);
    draw_list->AddRect(Sub(ImGui::GetItemRectMin(), ImVec2(gap, gap)), Add(ImGui::GetItemRectMax(), ImVec2(gap, gap)),
                       ImGui::GetColorU32(Theme().accent), S(6), 0, std::max(2.0f, S(2.5f)));
  }
  if (drawn.pressed) {
    // A null result leaves nothing to watch. WatchOpen notes the last item, which is still the
    // link's button, so a later failure can be shown next to this link.
    if (std::shared_ptr<const ShellOpen> open = OpenLinkWatched(link)) WatchOpen(link, std::move(open), Opened::kLink);
  }
  return drawn.width;
}

// ---- Ui: owner access -----------------------------------------------------------------------

const qlx::Theme& Ui::Theme() const { return owner->config.theme; }
// Theme, Fonts and ShowToast read the owner without a test, so drawing needs one. Settings alone
// among these answers null without an owner, and the controls then show their fallbacks.
const qlx::Fonts& Ui::Fonts() const { return owner->config.fonts; }
SettingsStore* Ui::Settings() const { return owner != nullptr ? owner->config.settings : nullptr; }
void Ui::ShowToast(std::string text, double seconds, ToastKind kind) {
  owner->ShowToast(std::move(text), seconds, kind);
}

// ---- Opening folders ------------------------------------------------------------------------

std::string OpenFailureText(const std::string& path, const std::string& why) {
  return "Could not open the folder (" + why + "). Open it in your file manager: " + path;
}

std::string LinkOpenFailureText(const std::string& link, const std::string& why) {
  return "Could not open the link (" + why + "). Open it in your web browser: " + link;
}

// Call this right after the button or link was submitted, as the last item's id is kept as the
// place for a failure text. There is one watch at a time: a new one replaces the old and clears
// the failure shown before.
void Ui::WatchOpen(std::string path, std::shared_ptr<const ShellOpen> open, Opened what) {
  watched_open_ = std::move(open);
  watched_path_ = std::move(path);
  watched_what_ = what;
  watched_button_ = ImGui::GetItemID();
  // A negative time means the clock has not started; the first PollOpen sets it.
  watched_since_ = -1.0;
  open_failure_button_ = 0;
  open_failure_text_.clear();
}

// Advances the watch and does nothing without one. While the opener runs it asks for another
// frame, so the result is noticed without user input; once kOpenWatchSeconds have passed it gives
// up without a message. Success ends the watch quietly, failure leaves a text for the button that
// started it.
void Ui::PollOpen(double now) {
  if (!watched_open_) return;
  if (watched_since_ < 0) watched_since_ = now;
  switch (watched_open_->state()) {
    case ShellOpen::State::kRunning:
      // An opener that has not ended by then has shown something (or waits on the user).
      if (now - watched_since_ < kOpenWatchSeconds && owner != nullptr) owner->RequestFrameAt(now + kOpenPollSeconds);
      if (now - watched_since_ >= kOpenWatchSeconds) watched_open_.reset();
      return;
    case ShellOpen::State::kOpened:
      watched_open_.reset();
      return;
    case ShellOpen::State::kFailed:
      // The failure moves into members of its own because the watch is dropped below, and the text
      // stays until the next WatchOpen. It must be built before the reset, as the reason is read
      // from the watched object.
      open_failure_button_ = watched_button_;
      open_failure_text_ = watched_what_ == Opened::kLink ? LinkOpenFailureText(watched_path_, watched_open_->failure())
                                                           : OpenFailureText(watched_path_, watched_open_->failure());
      open_failure_fresh_ = true;
      if (owner != nullptr && owner->config.log_warning) owner->config.log_warning(open_failure_text_);
      watched_open_.reset();
      return;
  }
}

const std::string* Ui::OpenFailureOf(ImGuiID item) const {
  // Zero stands for no failure and is also the id ImGui gives plain text, so without the first
  // test such an item would match. The pointer refers to a member that the next WatchOpen clears.
  return open_failure_button_ != 0 && item == open_failure_button_ ? &open_failure_text_ : nullptr;
}

void Ui::DrawOpenFailureUnderButton() {
  // Compares with the last item, so the call has to follow its button directly. Other buttons on
  // the page draw nothing here.
  if (open_failure_button_ == 0 || ImGui::GetItemID() != open_failure_button_) return;
  // Read before the caption is drawn, since the caption becomes the last item. The area scrolled
  // to then reaches from the top of the button to the end of the message.
  const ImVec2 button_top = ImGui::GetItemRectMin();
  WarningCaption(open_failure_text_.c_str());
  // It arrives after the press, maybe below the visible page: it is scrolled into view once.
  if (std::exchange(open_failure_fresh_, false)) {
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(button_top, ImGui::GetItemRectMax()),
                        ImGuiScrollFlags_KeepVisibleEdgeY);
  }
}

// The mark is a frame number, so it lapses by itself in the next frame and needs no clearing. Code
// that reacts to the same key must ask after the widget has run.
bool Ui::KeyPressConsumedThisFrame() const { return key_consumed_frame == ImGui::GetFrameCount(); }
void Ui::ConsumeKeyPress() { key_consumed_frame = ImGui::GetFrameCount(); }
void Ui::KeepAnimating() {
  if (owner != nullptr) owner->KeepAnimating();
}

// ---- Rows -----------------------------------------------------------------------------------

void Ui::BeginRow(const char* label, const char* help) {
  // Consecutive rows share one table, until EndRows closes it. The counter advances even if
  // BeginTable returns false, and the next row then tries again under the next id.
  if (!rows_open) {
    const std::string id = RowsTableId(rows_counter++);
    // The table keeps the padding it began with.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, S(kRowPaddingY)));
    const bool begun = ImGui::BeginTable(id.c_str(), 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH,
                                         ImVec2(0.0f, 0.0f));
    ImGui::PopStyleVar();
    if (begun) {
      // Columns have to be set up before the first row begins. The weights share the stretchable
      // width, so of 500 pixels about 230 go to the label and 270 to the control.
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthStretch, 0.46f);
      ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch, 0.54f);
      rows_open = true;
    }
  }
  if (rows_open) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
#if defined(CVN_TEST_SEAMS)
    NoteRowStart();
#endif
  }
#if defined(CVN_TEST_SEAMS)
  drawn_labels.emplace_back(label != nullptr ? label : "", help != nullptr ? help : "");
#endif
  // Decides both the tighter gap after the label and whether the second text is drawn; an empty
  // string counts as no help.
  const bool has_help = help != nullptr && help[0] != '\0';
  if (label != nullptr && label[0] != '\0') {
    compat::PushFont(Fonts().semibold, CurrentFontPixels());
    // A label and its help text read as one block.
    if (has_help) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, S(kLabelToHelpGap)));
    ImGui::TextUnformatted(label);
    if (has_help) ImGui::PopStyleVar();
    compat::PopFont();
  }
  if (has_help) {
    ImGui::PushStyleColor(ImGuiCol_Text, Theme().text_muted);
    compat::PushFont(nullptr, 0.84f * Fonts().size);
    // Help text is smaller and stops short of the column's edge. The position is computed from the
    // cursor because the wrapping expects window coordinates, not a width.
    TextWrappedAtBlanks(help, ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - S(24));
    compat::PopFont();
    ImGui::PopStyleColor();
  }
  // Without a table the control simply follows below the label.
  if (rows_open) ImGui::TableSetColumnIndex(1);
  ImGui::SetNextItemWidth(-FLT_MIN);
}

// Safe to repeat, because the flag falls with the first call. Widgets that need the full width
// call it before drawing; the next BeginRow starts a new table.
void Ui::EndRows() {
  if (!rows_open) return;
  ImGui::EndTable();
  rows_open = false;
#if defined(CVN_TEST_SEAMS)
  // Closes the last row of the table, whose Max.y still lies above its Min.y. With the cursor at
  // 208 and a spacing of 8, the row ends at 200.
  if (!drawn_rows.empty() && drawn_rows.back().Max.y < drawn_rows.back().Min.y) {
    drawn_rows.back().Max.y = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  }
#endif
}

// Starts the numbering of tables again. It calls no EndTable, so it belongs outside an open table.
void Ui::ResetRows() {
  rows_open = false;
  rows_counter = 0;
#if defined(CVN_TEST_SEAMS)
  drawn_rows.clear();
  drawn_labels.clear();
#endif
}

#if defined(CVN_TEST_SEAMS)
// A row ends where the next one of its table starts; the last one where the table ends.
void Ui::NoteRowStart() {
  // BeginRow calls this after TableNextRow, so RowPosY1 is already the top of the new row and also
  // the end of the one before.
  const ImGuiTable* table = ImGui::GetCurrentTable();
  if (table == nullptr) return;
  if (!drawn_rows.empty() && drawn_rows.back().Max.y < drawn_rows.back().Min.y) {
    drawn_rows.back().Max.y = table->RowPosY1;
  }
  drawn_rows.push_back(ImRect(ImVec2(table->OuterRect.Min.x, table->RowPosY1), ImVec2(table->OuterRect.Max.x, -FLT_MAX)));
}
#endif

// ---- Controls -------------------------------------------------------------------------------

int Ui::Segmented(const char* id, const std::vector<std::string>& labels, int selected) {
  // An empty list draws nothing and reports no press; the width below divides by the number of
  // labels.
  if (labels.empty()) return -1;
  ImGui::PushID(id);
  const float spacing = S(6);
  const float n = static_cast<float>(labels.size());
  // Shares the free width equally after taking off one gap less than there are labels: 206 pixels,
  // two labels and a gap of 6 give 100 each. It never falls below 1, since ImGui gives 0 and
  // negative widths other meanings.
  const float width = std::max((ImGui::GetContentRegionAvail().x - (n - 1.0f) * spacing) / n, 1.0f);
  int pressed = -1;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) ImGui::SameLine(0.0f, spacing);
    ImGui::PushID(static_cast<int>(i));
    const bool is_selected = static_cast<int>(i) == selected;
    // Push and pop hang on the same constant, so they stay paired whatever the button returns.
    if (is_selected) PushAccentColours(Theme());
    if (ImGui::Button(labels[i].c_str(), ImVec2(width, 0.0f))) pressed = static_cast<int>(i);
    if (is_selected) PopAccentColours();
    ImGui::PopID();
  }
  ImGui::PopID();
  return SegmentedResult(pressed, selected);
}

bool Ui::AccentButton(const char* label, ImVec2 size) {
  PushAccentColours(Theme());
  const bool pressed = ImGui::Button(label, size);
  PopAccentColours();
  return pressed;
}

bool Ui::Choice(const char* label, const char* help, std::string_view key, std::string_view fallback,
                const std::vector<ChoiceOption>& options, int max_segments) {
  // Handed over before a row is begun, since the combo version begins one itself.
  if (ChoiceUsesCombo(options.size(), max_segments)) return ChoiceCombo(label, help, key, fallback, options);
  BeginRow(label, help);
  SettingsStore* store = Settings();
  const std::string current = store != nullptr ? store->Get(key, fallback) : std::string(fallback);
  std::vector<std::string> labels;
  labels.reserve(options.size());
  for (const ChoiceOption& option : options) labels.push_back(option.label);
  const int pressed = Segmented(std::string(key).c_str(), labels, SelectedOptionIndex(options, current));
  // Without a store a press has nowhere to go and is not reported as a change. An index of -1 must
  // not reach the options below.
  if (pressed < 0 || store == nullptr) return false;
  store->Set(key, options[pressed].value);
  return true;
}

bool Ui::ChoiceCombo(const char* label, const char* help, std::string_view key, std::string_view fallback,
                     const std::vector<ChoiceOption>& options) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  const std::string current = store != nullptr ? store->Get(key, fallback) : std::string(fallback);
  const int selected = SelectedOptionIndex(options, current);
  // Refers to either the option's label or the local copy of the setting, and both live until the
  // combo is drawn.
  const std::string& preview = selected >= 0 ? options[selected].label : current;
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::BeginCombo("##combo", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
    for (size_t i = 0; i < options.size(); ++i) {
      // Compared with the value read at the start, so storing a new one within the loop does not
      // change the marks of the entries that follow in this frame.
      const bool is_current = options[i].value == current;
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(options[i].label.c_str(), is_current) && !is_current && store != nullptr) {
        store->Set(key, options[i].value);
        changed = true;
      }
      if (is_current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    // Belongs inside the branch: EndCombo may be called only when BeginCombo returned true.
    ImGui::EndCombo();
  }
  ImGui::PopID();
  return changed;
}

bool Ui::Toggle(const char* label, const char* help, std::string_view key, bool fallback, const char* off_label,
                const char* on_label) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  const bool value = store != nullptr ? store->GetBool(key, fallback) : fallback;
  // The key is copied to a std::string because Segmented wants a terminated id. The value picks
  // the highlighted side, and pressing that side again returns -1.
  const int pressed = Segmented(std::string(key).c_str(), {off_label != nullptr ? off_label : "",
                                                           on_label != nullptr ? on_label : ""},
                                value ? 1 : 0);
  if (pressed < 0 || store == nullptr) return false;
  store->Set(key, pressed == 1 ? store->true_text : store->false_text);
  return true;
}

bool Ui::SliderInt(const char* label, const char* help, std::string_view key, int fallback, int min, int max,
                   const char* format, int step) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  int value = store != nullptr ? store->GetInt(key, fallback) : fallback;
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The slider is the first operand, so it is drawn even without a store. The value is written in
  // each frame in which it changes, that is, during the drag and not just at its end.
  if (ImGui::SliderInt("##slider", &value, min, max, format, ImGuiSliderFlags_AlwaysClamp) && store != nullptr) {
    // With min 0 and step 10, 14 is stored as 10 and 15 as 20. The next frame reads the stored
    // number, so the handle jumps from step to step.
    store->Set(key, std::to_string(SnapSliderValue(value, min, max, step)));
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

bool Ui::SliderFloat(const char* label, const char* help, std::string_view key, float fallback, float min,
                     float max, const char* format) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  float value = store != nullptr ? store->GetFloat(key, fallback) : fallback;
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // No snapping here: the clamped value goes to the store as it is. True is returned for each
  // frame in which it changed.
  if (ImGui::SliderFloat("##slider", &value, min, max, format, ImGuiSliderFlags_AlwaysClamp) && store != nullptr) {
    store->SetFloat(key, value, 2);
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

bool Ui::TextField(const char* label, const char* help, std::string_view key, const char* hint) {
  BeginRow(label, help);
  SettingsStore* store = Settings();
  char buffer[2048];
  const std::string text = store != nullptr ? store->Get(key, "") : std::string();
  const size_t length = std::min(text.size(), sizeof(buffer) - 1);
  // Copies the bytes without a terminator, which the next line adds at the place left free for it.
  text.copy(buffer, length);
  buffer[length] = '\0';
  bool changed = false;
  PushKeyId(key);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::InputTextWithHint("##text", hint != nullptr ? hint : "", buffer, sizeof(buffer)) && store != nullptr) {
    store->Set(key, buffer);
    changed = true;
  }
  ImGui::PopID();
  return changed;
}

void Ui::ValueRow(const char* label, const char* value) {
  BeginRow(label, nullptr);
  ImGui::PushStyleColor(ImGuiCol_Text, Theme().text_muted);
  // The value wraps at the right edge of its cell. It is the last item when FocusableText takes
  // its rectangle.
  TextWrappedAtBlanks(value, 0.0f);
  ImGui::PopStyleColor();
  FocusableText(label);
}

// The text just drawn takes the keyboard and controller focus as a stop of its own (the page
// scrolls to it). A page that begins with one is entered on it, as on any first row: a press
// there changes nothing, where the first control below it would change at once.
void Ui::FocusableText(const char* id) {
  const ImRect text(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // An empty id would hash to the surrounding scope's own id, so a hidden name stands in for it.
  const ImGuiID item = ImGui::GetID(id != nullptr && id[0] != '\0' ? id : "##text");
  // Registers the rectangle of the text with navigation under this id. When the text is clipped,
  // the ring is left out.
  if (!ImGui::ItemAdd(text, item)) return;
  const ImVec2 margin(S(6), S(4));
  ImGui::RenderNavHighlight(ImRect(ImVec2(text.Min.x - margin.x, text.Min.y - margin.y),
                                   ImVec2(text.Max.x + margin.x, text.Max.y + margin.y)),
                            item);
}

bool Ui::ButtonRow(const char* label, const char* help, const char* button_label, bool accent) {
  BeginRow(label, help);
  if (accent) PushAccentColours(Theme());
  const bool pressed = ImGui::Button(button_label, ImVec2(-FLT_MIN, 0.0f));
  if (accent) PopAccentColours();
  // The message of an earlier failed opening is tied to the button by id. In the frame of a press
  // it is left out, which also keeps the button as the last item for a WatchOpen by the caller.
  if (!pressed) DrawOpenFailureUnderButton();
  return pressed;
}

bool Ui::ConfirmButtonRow(const char* label, const char* help, const char* button_label, const char* question,
                          const char* confirm_label, const char* cancel_label) {
  BeginRow(label, help);
  // Makes the fixed ids "###open" and "##confirm" unique to the row. OpenPopup and BeginPopupModal
  // must both run inside this scope, or they would name different popups.
  ImGui::PushID(label);
  // A stable id, whatever the label says: the focus comes back to it when the question closes.
  const std::string button_id = std::string(button_label) + "###open";
  if (ImGui::Button(button_id.c_str(), ImVec2(-FLT_MIN, 0.0f))) ImGui::OpenPopup("##confirm");
  RefocusWhenAsked();
  // Remembered here because the items of the question replace it as the last item. It is used when
  // the question closes.
  const ImGuiID open_id = ImGui::GetItemID();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(S(24), S(20)));
  // Returns true in each frame while the question is open, and only then may EndPopup be called.
  // No close flag is passed, so the question ends through the answers below.
  const bool open = ImGui::BeginPopupModal(
      "##confirm", nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  bool confirmed = false;
  if (open) {
    compat::PushFont(Fonts().semibold, CurrentFontPixels());
    ImGui::TextUnformatted(question);
    compat::PopFont();
    ImGui::Dummy(ImVec2(S(320), S(6)));
    // CloseCurrentPopup does not stop the drawing, so the remaining widgets of the question are
    // still submitted in this frame. The caller sees true just once.
    if (AccentButton(confirm_label, ImVec2(S(150), 0.0f))) {
      ImGui::CloseCurrentPopup();
      confirmed = true;
    }
    NoteAnswer(confirm_label);
    ImGui::SameLine();
    // Must remain the last item up to the default focus below, which would otherwise go to another
    // one.
    const bool cancelled = ImGui::Button(cancel_label, ImVec2(S(150), 0.0f));
    NoteAnswer(cancel_label);
    NoteBackAnswer(cancel_label);
    // A question opens on its harmless answer: one Enter or A must not confirm it.
    ImGui::SetItemDefaultFocus();
    if (cancelled) {
      ImGui::CloseCurrentPopup();
    }
    // Read only when neither button was pressed, so a frame never yields two answers.
    const bool backed_out = !confirmed && !cancelled && BackOutPressed();
    if (backed_out) {
      ImGui::CloseCurrentPopup();
      // The Escape that closed the question must not also quit the launcher.
      ConsumeKeyPress();
    }
    // Answered by keys or a controller, the focus goes back to the button that asked.
    if ((confirmed || cancelled || backed_out) && (backed_out || !GImGui->NavDisableHighlight)) refocus_id_ = open_id;
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return confirmed;
}

// Starts the opening on a press and otherwise shows what an earlier one ended with. The press
// itself returns nothing to the caller.
void Ui::OpenFolderRow(const char* label, const char* help, const char* button_label, const std::string& path) {
  BeginRow(label, help);
  if (!ImGui::Button(button_label, ImVec2(-FLT_MIN, 0.0f))) {
    DrawOpenFailureUnderButton();
    return;
  }
  try {
    // ShowInExplorer runs before the body of WatchOpen, so if it throws, the previous watch and
    // its message stay as they were.
    WatchOpen(path, ShowInExplorer(path));
  } catch (const std::exception&) {
    // A path that is not valid text names no folder to show.
  }
}

std::optional<ImGuiKey> Ui::KeyRow(const char* label, const char* help, const std::string& key_name) {
  BeginRow(label, help);
  // Calls the inner function, because KeyButton would end the rows and take the button out of its
  // cell.
  return CaptureKeyButton(label, key_name, -FLT_MIN);
}

bool Ui::ShowLauncherRow(std::string_view key) {
  // The fallback is true, so a store without this key shows "At startup" as selected.
  return Toggle("Show this launcher", "Off starts the game directly. Hold Shift while starting to bring it back.",
                key, true, "Off", "At startup");
}

void Ui::ResetSettingsRow() {
  if (!ConfirmButtonRow("Reset settings", "Put every setting back to its default.", "Reset all settings",
                        "Put every setting back to its default?", "Reset", "Cancel")) {
    return;
  }
  // Order matters: the callback may read the settings and must find the defaults. A missing store
  // or callback is skipped, and the toast appears in either case.
  if (SettingsStore* store = Settings()) store->ResetToDefaults();
  if (owner != nullptr && owner->config.after_reset) owner->config.after_reset();
  ShowToast("Settings reset to defaults.", 4.0);
}

// ---- Key capture ----------------------------------------------------------------------------

std::optional<ImGuiKey> Ui::KeyButton(const char* id, const std::string& key_name, float width) {
  // Outside a row the button gets a line of its own, so an open table is ended first.
  EndRows();
  return CaptureKeyButton(id, key_name, width);
}

// Shows the current key until pressed, then waits for a key and returns it once, in the frame it
// was pressed. The function stores nothing, so the caller must save the result. capture_id names
// the one button that is waiting; pressing another button moves the capture there.
std::optional<ImGuiKey> Ui::CaptureKeyButton(const char* id, const std::string& key_name, float width) {
  ImGui::PushID(id);
  std::optional<ImGuiKey> result;
  // One id for both looks of the button, so the focus stays on it through a capture.
  constexpr const char* kButtonId = "###capture";
  if (capture_id != id) {
    const std::string label = (key_name.empty() ? std::string("(none)") : key_name) + kButtonId;
    if (ImGui::Button(label.c_str(), ImVec2(width, 0.0f))) {
      capture_id = id;
      // DecideKeyCapture compares with this frame and ignores keys until a later one.
      capture_frame = ImGui::GetFrameCount();
    }
    RefocusWhenAsked();
  } else if (AccentButton((std::string("Press a key...  (Esc cancels)") + kButtonId).c_str(), ImVec2(width, 0.0f))) {
    // A press on the waiting button itself also cancels, without a key.
    capture_id.clear();
  } else {
    KeyCaptureInput input;
    input.frame = ImGui::GetFrameCount();
    input.capture_frame = capture_frame;
    // In the frame of the start no key is read at all, so the input stays empty and the decision
    // is to wait.
    if (input.frame > input.capture_frame) {
      input.escape_pressed = BackOutPressed();
      if (!input.escape_pressed) input.first_pressed = FirstCapturableKeyPressed();
    }
    const KeyCaptureStep step = DecideKeyCapture(input);
    if (step == KeyCaptureStep::kTake) result = input.first_pressed;
    // Taken and cancelled captures end alike. The press is marked as used, so code that checks
    // KeyPressConsumedThisFrame does not act on the same key.
    if (step != KeyCaptureStep::kWait) {
      capture_id.clear();
      ConsumeKeyPress();
      // The next Enter or A presses this button again, as on any focused control.
      refocus_id_ = ImGui::GetID(kButtonId);
    }
  }
  ImGui::PopID();
  return result;
}

void Ui::RefocusWhenAsked() {
  // Called after a button that may be due the focus; it acts when the last item is the one asked
  // for. Zero means nothing is asked.
  if (refocus_id_ == 0 || ImGui::GetItemID() != refocus_id_) return;
  // Navigation comes back after the frame that ended the capture, and takes a key still held
  // (Space taken as the new key) as a fresh press of the focused item when the ring shows: the
  // ring comes back in the frame after navigation has read its keys.
  if ((ImGui::GetIO().ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad)) == 0) {
    return;
  }
  // Cleared so that the focus is set once and the user can move on. The return above leaves the
  // request standing while navigation is off, and a later frame tries again.
  refocus_id_ = 0;
  FocusLastItem();
}

// ---- Status and progress --------------------------------------------------------------------

void Ui::StatusCard(int state, const char* title, const char* detail, float progress) {
  EndRows();
  const qlx::Theme& theme = Theme();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec4& fill = state == 0 ? theme.ready_fill : state == 2 ? theme.control : theme.attention_fill;
  // Painted before the text, because the draw list stacks in the order of the calls.
  draw_list->AddRectFilled(p, Add(p, ImVec2(w, S(76))), ImGui::GetColorU32(fill), S(12));
  const ImVec2 mark = Add(p, ImVec2(S(34), S(38)));
  if (state == 2) {
    const float t = static_cast<float>(ImGui::GetTime());
    // An arc of 4.2 radians, about 240 degrees, whose start turns by 5 radians a second.
    draw_list->PathArcTo(mark, S(11), 5.0f * t, 5.0f * t + 4.2f, 24);
    draw_list->PathStroke(ImGui::GetColorU32(theme.accent), 0, S(3.5f));
    // The angle follows the clock, so the arc turns only as long as new frames are drawn.
    KeepAnimating();
  } else {
    draw_list->AddCircleFilled(mark, S(12), ImGui::GetColorU32(state == 0 ? theme.ready_mark : theme.attention_mark),
                               24);
  }
  ImGui::SetCursorScreenPos(Add(p, ImVec2(S(64), S(14))));
  // The group joins title and detail into one item, whose rectangle gives the lower end of both
  // further down.
  ImGui::BeginGroup();
  compat::PushFont(Fonts().semibold, CurrentFontPixels());
  ImGui::TextUnformatted(title != nullptr ? title : "");
  compat::PopFont();
  ImGui::PushStyleColor(ImGuiCol_Text, kCardTextColour);
  if (progress >= 0.0f) {
    // The empty text keeps ImGui from writing its own percentage on the thin bar.
    ImGui::ProgressBar(progress, ImVec2(std::max(w - S(100), 1.0f), S(6)), "");
  } else if (detail != nullptr && detail[0] != '\0') {
    TextWrappedAtBlanks(detail, WrapPosFromScreenX(p.x + w - S(16)));
  }
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y;
  // The next content starts below the card or below the text, whichever reaches lower. With the
  // card from 100 to 176 and margins of 10 and 14, text ending at 150 gives 176 + 14 = 190, and
  // text ending at 190 gives 200 + 14 = 214.
  ImGui::SetCursorScreenPos(ImVec2(p.x, std::max(bottom + S(10), p.y + S(76)) + S(14)));
  // ImGui counts a moved cursor towards the content size only once an item follows.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// Returns whether the task is running. Otherwise nothing is drawn, though an open table has been
// ended.
bool Ui::TaskProgress(Task& task) {
  EndRows();
  if (task.state.load() != static_cast<int32_t>(Task::State::Running)) return false;
  // The progress changes without any user input, so frames must keep coming to show it.
  KeepAnimating();
  const float progress = task.Progress();
  const std::string text = TaskProgressText(task.Status(), progress);
  // Leaves room for the Cancel button and the spacing before it.
  const float width = std::max(ImGui::GetContentRegionAvail().x - S(120) - ImGui::GetStyle().ItemSpacing.x, 1.0f);
  ImGui::ProgressBar(progress >= 0.0f ? progress : 0.0f, ImVec2(width, 0.0f), text.c_str());
  if (progress < 0.0f) {
    // This ImGui has no indeterminate bar: a band sweeps the empty bar instead.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float span = max.x - min.x;
    const float band = span * 0.25f;
    // Runs from 0 to 1 in 1 / 0.8 = 1.25 seconds and starts over.
    const float phase = std::fmod(static_cast<float>(ImGui::GetTime()) * 0.8f, 1.0f);
    // The band enters from the left and leaves on the right: with a span of 200 and a band of 50,
    // its left edge goes from -50 over 75 at half time to 200. The clip rectangle hides what lies
    // outside the bar.
    const float x0 = min.x + phase * (span + band) - band;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->PushClipRect(min, max, true);
    draw_list->AddRectFilled(ImVec2(x0, min.y), ImVec2(x0 + band, max.y),
                             ImGui::GetColorU32(ImGuiCol_PlotHistogram), ImGui::GetStyle().FrameRounding);
    draw_list->PopClipRect();
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    // The band was painted over the bar's text, so the text is drawn once more on top, centred.
    draw_list->AddText(ImVec2(min.x + (span - text_size.x) * 0.5f, min.y + (max.y - min.y - text_size.y) * 0.5f),
                       ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  }
  ImGui::SameLine();
  const bool cancelled = task.cancel.load();
  ImGui::BeginDisabled(cancelled);
  // Only sets a flag; the task stays in its running state until its own code reacts. Meanwhile the
  // button is disabled, so the request is made once.
  if (ImGui::Button("Cancel##task", ImVec2(-FLT_MIN, 0.0f))) task.cancel.store(true);
  ImGui::EndDisabled();
  return true;
}

// ---- Text -----------------------------------------------------------------------------------

void Ui::Heading(const char* text) {
  // A heading spans the page, so the rows end here and later ones get a new table.
  EndRows();
  ImGui::Dummy(ImVec2(0.0f, S(4)));
  compat::PushFont(Fonts().semibold, 1.1f * Fonts().size);
  ImGui::TextUnformatted(text != nullptr ? text : "");
  compat::PopFont();
}

void Ui::Note(const char* text) {
  EndRows();
  ImGui::PushStyleColor(ImGuiCol_Text, Theme().text_muted);
  // Null text is accepted here and in the captions, as TextWrappedAtBlanks turns it into an empty
  // one.
  TextWrappedAtBlanks(text, 0.0f);
  ImGui::PopStyleColor();
}

void Ui::Caption(const char* text) { CaptionIn(Theme().text_muted, text); }

void Ui::WarningCaption(const char* text) { CaptionIn(Theme().attention_mark, text); }

// Leaves the table open, so captions can stand under a control in its cell;
// DrawOpenFailureUnderButton depends on this. The font is pushed before the wrapping, which
// measures with it.
void Ui::CaptionIn(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  compat::PushFont(nullptr, 0.84f * Fonts().size);
  TextWrappedAtBlanks(text, 0.0f);
  compat::PopFont();
  ImGui::PopStyleColor();
}

void Ui::CaptionLink(const char* text, const std::string& link) {
  // AddText takes this size as final, so the scale is part of it: 0.84 * 25 * 2 = 42.
  const float size = 0.84f * Fonts().size * scale;
  ImFont* font = ImGui::GetFont();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = LinkText(ImGui::GetWindowDrawList(), "##caption_link", pos, font, size,
                               ImGui::GetColorU32(Theme().text_muted), text, link);
  const ImGuiID item = ImGui::GetItemID();
  // The link was painted without using up any layout space, so its size is reserved here. The id
  // was taken before, since Dummy replaces the last item.
  ImGui::Dummy(ImVec2(width, size));
  if (const std::string* failure = OpenFailureOf(item)) WarningCaption(failure->c_str());
}

void Ui::Gap(float height) {
  // Ends the rows so that the space lies between two tables and not inside a cell.
  EndRows();
  ImGui::Dummy(ImVec2(0.0f, S(height)));
}

bool Ui::Section(const char* title, bool default_open) {
  EndRows();
  ImGui::Dummy(ImVec2(0.0f, S(4)));
  compat::PushFont(Fonts().semibold, CurrentFontPixels());
  // ImGui remembers the state by id, so the default counts only until the user or an earlier frame
  // has set one. The caller draws the content on true and has nothing to close afterwards.
  const bool open = ImGui::CollapsingHeader(title, default_open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
  compat::PopFont();
  return open;
}

}  // namespace qlx
