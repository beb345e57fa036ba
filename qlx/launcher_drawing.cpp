// The launcher window's drawing: its style, header, game tabs, page list, page, bottom bar, Play
// button and focus rings.
#include "qlx/launcher_window.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "qlx/draw_helpers.h"
#include "rex/imgui_compat.h"

namespace qlx {
namespace compat = rex::imgui_compat;
using draw::Add;
using draw::CurrentFontPixels;
using draw::NavCursorVisible;
using draw::Sub;

namespace {

// Shared by PushStyle and KeepDimColourForModal, so a modal's backdrop looks the same whichever of
// the two set it.
const ImVec4 kModalDimColour(0, 0, 0, 0.6f);

// The theme's panel border for the child window begun next; false, and nothing pushed, when the
// theme draws panels without one.
bool PushPanelBorder(const Theme& theme, float scale) {
  // An alpha of zero in the theme means no border. The result goes both to BeginChild as its
  // border flag and to PopPanelBorder.
  if (theme.panel_border.w <= 0) return false;
  ImGui::PushStyleColor(ImGuiCol_Border, theme.panel_border);
  // Whole pixels and at least one, so the line stays sharp and does not vanish: scale 1.5 gives 2,
  // scale 0.4 gives 1.
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, std::max(1.0f, std::round(scale)));
  return true;
}

// Belongs after EndChild: the pushes were made before BeginChild, and ImGui expects its style
// stacks at the end of a window as they were at its start.
void PopPanelBorder(bool pushed) {
  if (!pushed) return;
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

}  // namespace

// Overwrites the live ImGui style in place. Nothing goes onto ImGui's push stacks, so no Pop
// undoes it; whoever needs the earlier style must hold a copy. Each size is worked out from a
// constant and the scale, not from the present value, so repeated calls do not add up.
void Launcher::PushStyle() {
  const float s = scale_;
  const Theme& t = config.theme;
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(14 * s, 12 * s);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildRounding = 12 * s;
  // Child windows have no border by default; the panels get theirs from PushPanelBorder.
  style.ChildBorderSize = 0;
  style.PopupRounding = 8 * s;
  style.PopupBorderSize = 0;
  style.FramePadding = ImVec2(12 * s, 8 * s);
  style.FrameRounding = 7 * s;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(10 * s, 10 * s);
  style.ItemInnerSpacing = ImVec2(8 * s, 6 * s);
  style.CellPadding = ImVec2(0, 12 * s);
  style.ScrollbarSize = 10 * s;
  style.ScrollbarRounding = 8 * s;
  style.GrabMinSize = 14 * s;
  style.GrabRounding = 7 * s;
  style.TabRounding = 7 * s;
  style.SelectableTextAlign = ImVec2(0, 0.5f);

  ImVec4* c = style.Colors;
  const ImVec4 clear(0, 0, 0, 0);
  c[ImGuiCol_Text] = t.text;
  c[ImGuiCol_TextDisabled] = t.text_muted;
  c[ImGuiCol_WindowBg] = t.background;
  c[ImGuiCol_ChildBg] = t.panel;
  c[ImGuiCol_PopupBg] = t.popup;
  // Frames, buttons and headers share one colour per state, so text boxes, buttons and selectable
  // rows look alike at rest, hovered and pressed.
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = c[ImGuiCol_Header] = t.control;
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrab] =
      t.control_hovered;
  c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] =
      c[ImGuiCol_ScrollbarGrabHovered] = c[ImGuiCol_ScrollbarGrabActive] = t.control_active;
  c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = c[ImGuiCol_PlotHistogram] = c[ImGuiCol_NavHighlight] = t.accent;
  c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_PlotHistogramHovered] = t.accent_hovered;
  // The accent at 35 percent of its own alpha, so that selected text stays readable through it.
  c[ImGuiCol_TextSelectedBg] = ImVec4(t.accent.x, t.accent.y, t.accent.z, t.accent.w * 0.35f);
  c[ImGuiCol_ScrollbarBg] = c[ImGuiCol_TableRowBg] = c[ImGuiCol_TableRowBgAlt] = clear;
  // Faint white rather than a theme colour: it lightens whatever lies beneath.
  c[ImGuiCol_Separator] = ImVec4(1, 1, 1, 0.07f);
  c[ImGuiCol_TableBorderStrong] = ImVec4(1, 1, 1, 0.08f);
  c[ImGuiCol_TableBorderLight] = ImVec4(1, 1, 1, 0.06f);
  c[ImGuiCol_ModalWindowDimBg] = kModalDimColour;
}

// Paints in layers, each over the one before: the background, the two shades, the art, the title
// and the subtitle. `p` is the top left corner in screen coordinates and `hh` the header's height;
// everything is placed by hand from these, without ImGui's layout.
void Launcher::DrawHeader(ImVec2 p, float width, float hh) {
  const float s = scale_;
  const Theme& theme = config.theme;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 max = Add(p, ImVec2(width, hh));
  // Intersected with the clip already in force, so a painter's shapes or a long title end at the
  // header's edge. The PopClipRect at the end pairs with it.
  draw_list->PushClipRect(p, max, true);
  if (config.header_painter) {
    HeaderContext context;
    context.draw_list = draw_list;
    context.min = p;
    context.max = max;
    context.time = static_cast<float>(ImGui::GetTime());
    context.scale = s;
    context.theme = &config.theme;
    config.header_painter(context);
  } else {
    const ImU32 left = ImGui::GetColorU32(theme.panel);
    const ImU32 right = ImGui::GetColorU32(theme.background);
    // The corner colours run clockwise from the top left, so this order gives a gradient from left
    // to right.
    draw_list->AddRectFilledMultiColor(p, max, left, right, right, left);
  }
  if (config.left_shade) {
    const ImU32 dark = ColorWithAlpha(theme.background, 0.82f);
    const ImU32 clear = ColorWithAlpha(theme.background, 0.0f);
    // Darkens the left 65 percent of the header, fading out to the right, so the title stands out
    // from the picture.
    draw_list->AddRectFilledMultiColor(p, ImVec2(p.x + 0.65f * width, max.y), dark, clear, clear, dark);
  }
  if (config.bottom_shade) {
    const ImU32 clear = ColorWithAlpha(theme.background, 0.0f);
    const ImU32 dark = ColorWithAlpha(theme.background, 1.0f);
    // The lowest 35 percent fades to the full background colour, so the header has no hard lower
    // edge.
    draw_list->AddRectFilledMultiColor(ImVec2(p.x, max.y - 0.35f * hh), max, clear, clear, dark, dark);
  }
  float x = p.x + 30 * s;
  if (config.header_art != nullptr) {
    const float a = 0.46f * hh;
    // Takes 45 percent of the spare height above the art, so it sits a little over the middle: at
    // a height of 200 the art is 92 and starts at 48.6, not 54.
    const ImVec2 art(x, p.y + (hh - a) * 0.45f);
    draw_list->AddImageRounded(config.header_art, art, Add(art, ImVec2(a, a)), ImVec2(0, 0), ImVec2(1, 1),
                               IM_COL32_WHITE, 10 * s);
    x += a + 20 * s;
  }
  // Follows the header's height between 30 and 46 units: at scale 1 a height of 140 gives 37.8,
  // and one of 200 would give 54 and is held at 46.
  const float ts = std::min(46 * s, std::max(30 * s, 0.27f * hh));
  const float y = p.y + 0.5f * hh - 0.85f * ts;
  // The shadow is drawn first, a little down and to the right, so the title covers it.
  draw_list->AddText(config.fonts.bold, ts, ImVec2(x + 2 * s, y + 3 * s), config.title_shadow_color,
                     config.title.c_str());
  draw_list->AddText(config.fonts.bold, ts, ImVec2(x, y), IM_COL32_WHITE, config.title.c_str());

  const ImVec2 sub(x + 2 * s, y + 1.15f * ts);
  const ImU32 sub_colour = ImGui::GetColorU32(config.has_subtitle_color ? config.subtitle_color : theme.accent);
  // Segments take precedence over the plain subtitle, which is drawn only when there are none.
  if (!config.subtitle_segments.empty()) {
    ImGui::PushID("##subtitle");
    float sx = sub.x;
    const std::string* failure = nullptr;
    for (size_t i = 0; i < config.subtitle_segments.size(); ++i) {
      const LinkSegment& segment = config.subtitle_segments[i];
      // The segments share the id "##segment"; the index on the id stack tells them apart.
      ImGui::PushID(static_cast<int>(i));
      // LinkText returns how far to move on, so the segments follow one another on one line.
      sx += ui_.LinkText(draw_list, "##segment", ImVec2(sx, sub.y), config.fonts.semibold, 16 * s, sub_colour,
                         segment.text.c_str(), segment.link);
      // Read straight after LinkText, since GetItemID names the item submitted last. The first
      // failure found is the one shown.
      if (!segment.link.empty() && failure == nullptr) failure = ui_.OpenFailureOf(ImGui::GetItemID());
      ImGui::PopID();
    }
    ImGui::PopID();
    // A link that did not open says so under the subtitle, as a folder button does under itself;
    // small enough to stay inside the lowest header.
    if (failure != nullptr) {
      draw_list->AddText(config.fonts.regular, 0.8f * config.fonts.size * s, ImVec2(sub.x, sub.y + 19 * s),
                         ImGui::GetColorU32(theme.attention_mark), failure->c_str());
    }
  } else if (!config.subtitle.empty()) {
    draw_list->AddText(config.fonts.semibold, 16 * s, sub, sub_colour, config.subtitle.c_str());
  }
  draw_list->PopClipRect();
}

// Splits the width evenly among the tabs and reports a click through config.tabs.select. It draws
// tabs from the selection as it was at the start, and expects at least one tab, as the width is
// divided by their number.
void Launcher::DrawTabStrip(ImVec2 p, float width, float th) {
  const float s = scale_;
  const Theme& theme = config.theme;
  const int selected = config.tabs.selected ? config.tabs.selected() : 0;
  const int n = static_cast<int>(config.tabs.tabs.size());
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  compat::PushFont(config.fonts.semibold, CurrentFontPixels());
  // n tabs have n - 1 gaps: three tabs in 616 at scale 1 get (616 - 16) / 3 = 200 each. The lower
  // bound of 1 matters because ImGui does not accept an invisible button of size zero.
  const float tw = std::max((width - float(n - 1) * 8 * s) / float(n), 1.0f);
  // Navigating up from below lands on the selected tab; along the strip every tab is reachable.
  const bool others_navigable = tab_navigation_.BeginTabs();
  // Kept until the loop is over, so the callback cannot change the tabs or the selection while
  // they are being drawn.
  int clicked = -1;
  for (int i = 0; i < n; ++i) {
    const TabEntry& tab = config.tabs.tabs[i];
    const ImVec2 min(p.x + float(i) * (tw + 8 * s), p.y);
    const ImVec2 max(min.x + tw, p.y + std::max(th, 1.0f));
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID(i);
    // The selected tab can always be reached; the others only when BeginTabs allowed it.
    const bool off_navigation = i != selected && !others_navigable;
    if (off_navigation) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    if (ImGui::InvisibleButton("##tab", Sub(max, min))) clicked = i;
    if (off_navigation) ImGui::PopItemFlag();
    tab_navigation_.NoteTab(i == selected);
    const bool hovered = ImGui::IsItemHovered();
    // Has to come before another item is submitted, as the ring looks at ImGui's last item.
    DrawFocusRing(min, max, 8 * s);
    ImGui::PopID();
    const ImVec4& fill = i == selected ? theme.accent : hovered ? theme.control_hovered : theme.control;
    draw_list->AddRectFilled(min, max, ImGui::GetColorU32(fill), 8 * s);
    const std::string& label = TabLabelFor(tab, ImGui::CalcTextSize(tab.label.c_str()).x, tw, s);
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    // Centred, but never closer than 8 units to the left edge: in a tab of 200 a text of 120
    // starts at 40, and one of 190 at 8, its end cut by the clip.
    const ImVec2 at(min.x + std::max((tw - text.x) / 2, 8 * s), min.y + (th - text.y) / 2);
    draw_list->PushClipRect(min, max, true);
    draw_list->AddText(at, ImGui::GetColorU32(i == selected ? theme.on_accent : theme.text), label.c_str());
    draw_list->PopClipRect();
  }
  compat::PopFont();
  tab_navigation_.EndTabs(window_);
  // A press on the tab already selected does nothing.
  if (clicked >= 0 && clicked != selected && config.tabs.select) config.tabs.select(clicked);
}

// Lists the visible pages as buttons and switches current_page_ after the list is closed. The
// navigation helpers after EndChild need the sidebar's window pointer, which is why it is taken at
// the start.
void Launcher::DrawSidebar(ImVec2 size) {
  const float s = scale_;
  const Theme& theme = config.theme;
  const bool border = PushPanelBorder(theme, s);
  // Scrolls when the pages do not fit the body's height.
  ImGui::BeginChild("##sidebar", size, border);
  ImGuiWindow* sidebar = ImGui::GetCurrentWindow();
  // Visibility is read once, before any entry is drawn, so a badge callback cannot alter the list
  // halfway through.
  std::vector<bool> visible(config.pages.size());
  for (size_t i = 0; i < config.pages.size(); ++i) visible[i] = IsPageVisible(static_cast<int>(i));
  ImGui::SetCursorPos(ImVec2(10 * s, 10 * s));
  compat::PushFont(config.fonts.semibold, CurrentFontPixels());
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  // Narrower by the scroll bar while one shows, so the entries never run under it.
  const ImVec2 entry(size.x - 20 * s - ImGui::GetCurrentWindow()->ScrollbarSizes.x, 46 * s);
  int clicked = -1;
  int focused = -1;  // the entry with the keyboard or controller focus
  for (size_t i = 0; i < config.pages.size(); ++i) {
    // Hidden pages are skipped but keep their index, so ids, clicks and current_page_ all count in
    // config.pages.
    if (!visible[i]) continue;
    const Page& page = config.pages[i];
    // Needed for each entry, because ImGui puts the cursor back at the window's left padding after
    // an item.
    ImGui::SetCursorPosX(10 * s);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max = Add(min, entry);
    ImGui::PushID(static_cast<int>(i));
    // Entering the list lands on the entry of the page shown.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNavDefaultFocus, static_cast<int>(i) != current_page_);
    if (ImGui::InvisibleButton("##page", ImVec2(std::max(entry.x, 1.0f), entry.y))) clicked = static_cast<int>(i);
    ImGui::PopItemFlag();
    if (static_cast<int>(i) == current_page_) NoteCurrentEntry(sidebar);
    if (ImGui::GetItemID() == ImGui::GetCurrentContext()->NavId) focused = static_cast<int>(i);
    const bool hovered = ImGui::IsItemHovered();
    DrawFocusRing(min, max, 8 * s);
    ImGui::PopID();
    const bool current = static_cast<int>(i) == current_page_;
    if (current || hovered) {
      draw_list->AddRectFilled(min, max, ImGui::GetColorU32(current ? theme.accent : theme.control), 8 * s);
    }
    draw_list->AddText(ImVec2(min.x + 16 * s, min.y + (46 * s - ImGui::GetFontSize()) / 2),
                       ImGui::GetColorU32(current ? theme.on_accent : theme.text), page.title.c_str());
    // A badge is a dot without a number; on the current entry it takes the text's colour, as the
    // entry is filled with the accent.
    if (page.badge && page.badge()) {
      draw_list->AddCircleFilled(ImVec2(max.x - 18 * s, min.y + 23 * s), 4.5f * s,
                                 ImGui::GetColorU32(current ? theme.on_accent : theme.attention_mark));
    }
    // Adds to the item spacing on both sides of it: with PushStyle's spacing the gap between
    // entries is 10 + 2 + 10 = 22 at scale 1.
    ImGui::Dummy(ImVec2(0, 2 * s));
  }
  compat::PopFont();
  ImGui::EndChild();
  EnterPageOnRight(sidebar, focused);
  tab_navigation_.EndPanel(sidebar, window_);
  PopPanelBorder(border);
  // Visibility is asked again, since callbacks ran after the first reading. Choosing an entry,
  // even the current one, also ends a key capture, so that no hidden button goes on waiting for a
  // key.
  if (clicked >= 0 && IsPageVisible(clicked)) {
    current_page_ = clicked;
    EndKeyCapture();
  }
}

// Nests two child windows: a fixed panel with the title and subtitle, and below them a body that
// scrolls and in which the page draws itself. The steps after the inner EndChild work on the
// finished body through the pointer taken while it was current.
void Launcher::DrawPage(ImVec2 size) {
  const float s = scale_;
  const Theme& theme = config.theme;
  const bool border = PushPanelBorder(theme, s);
  // It never scrolls, so navigation may pass through it: the page's body is one step from the
  // page list and the bottom bar.
  ImGui::BeginChild("##content", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), border,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened);
  // Cleared first, so it does not keep a window of an earlier frame when current_page_ is out of
  // range.
  page_body_ = nullptr;
  if (current_page_ >= 0 && current_page_ < static_cast<int>(config.pages.size())) {
    const Page& page = config.pages[current_page_];
    const float pad = 26 * s;
    ImGui::SetCursorPos(ImVec2(pad, 0.8f * pad));
    ImGui::BeginGroup();
    compat::PushFont(config.fonts.semibold, 1.45f * config.fonts.size);
    ImGui::TextUnformatted(page.title.c_str());
    compat::PopFont();
    if (!page.subtitle.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, theme.text_muted);
      ImGui::TextUnformatted(page.subtitle.c_str());
      ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    ImGui::SetCursorPos(ImVec2(pad, ImGui::GetCursorPosY() + 8 * s));
    // What the title block leaves, less a bottom margin: with a panel 500 high, the cursor at 90
    // and a pad of 26, the body gets 500 - 90 - 15.6 = 394.4.
    const ImVec2 body(std::max(size.x - 2 * pad, 1.0f), std::max(size.y - ImGui::GetCursorPosY() - 0.6f * pad, 1.0f));
    // Without this the panel colour would be painted twice and a translucent theme would look
    // denser here. It is popped right after BeginChild has used it, so child windows the page
    // opens get the theme's colour.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // A body window per page: each page keeps its own scroll position.
    ImGui::PushID(current_page_);
    ImGui::BeginChild("##page_body", body, false);
    ImGuiWindow* page_body = ImGui::GetCurrentWindow();
    ImGui::PopStyleColor();
    TakePendingPageEntry(page_body);
    // ResetRows and EndRows enclose the page's drawing, so a row left open by the page is closed
    // before the spacing below it.
    ui_.ResetRows();
    if (page.draw) page.draw(ui_);
    ui_.EndRows();
    ImGui::Dummy(ImVec2(0, 8 * s));
    ImGui::EndChild();
    NotePageFrame(page_body);
    RingAPageWithNothingFocused(page_body);
    LeavePageOnLeft(page_body);
    ScrollPastTheControls(page_body);
    tab_navigation_.EndPanel(page_body, window_);
    ImGui::PopID();
  }
  ImGui::EndChild();
  PopPanelBorder(border);
}

// Lays out two lines of text on the left and three buttons on the right, and works out
// minimum_size_ on the way. The upper line is the hint; the lower is a toast while one is live,
// otherwise the note.
void Launcher::DrawBottomBar(ImVec2 p, float width, float bh) {
  const float s = scale_;
  const Theme& theme = config.theme;
  const float mid = p.y + bh / 2;
  const float text_size = 0.84f * config.fonts.size * s;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const auto width_of = [&](ImFont* font, const std::string& text) {
    // A font that is not set counts as no width instead of being dereferenced.
    return font != nullptr ? font->CalcTextSizeA(text_size, FLT_MAX, 0, text.c_str()).x : 0.0f;
  };
  float text_width = width_of(config.fonts.regular, config.note);
  // The room the hint may need wherever the focus goes, so the smallest window stays the same.
  for (const HintInput input : {HintInput::kKeyboard, HintInput::kController}) {
    for (const EnterTarget target :
         {EnterTarget::kPlay, EnterTarget::kQuit, EnterTarget::kSave, EnterTarget::kOther, EnterTarget::kCapture}) {
      HintContext context;
      context.target = target;
      context.input = input;
      context.enter_name = config.enter_key_name;
      // Ends as the widest of the note and the ten hints, two inputs times five targets.
      text_width = std::max(text_width, width_of(config.fonts.regular, HintFor(config.hint, context)));
    }
  }
  minimum_size_ = MinimumLauncherSize(s, config.header_height, !config.tabs.tabs.empty(), text_width,
                                      config.minimum_page_width, config.minimum_body_height);
  // Texts never run under the buttons, even in a window below its minimum (a small fullscreen).
  const float buttons_x = p.x + BottomBarButtonsX(width, s);
  draw_list->PushClipRect(ImVec2(p.x, p.y), ImVec2(std::max(p.x, buttons_x - 12 * s), p.y + bh), true);
  // At the body text's size: a notice is read, not glanced at.
  const bool toast_shown = !toast_.empty() && ImGui::GetTime() < toast_until_;
  ImFont* toast_font = config.fonts.semibold;
  const float toast_size = config.fonts.size * s;
  const float room = std::max(0.0f, buttons_x - 12 * s - p.x);
  // True without a toast as well, so the hint is hidden only by a toast too wide for one line.
  // `room` is the width that the clip above leaves.
  const bool toast_fits = !toast_shown || toast_font == nullptr ||
                          toast_font->CalcTextSizeA(toast_size, FLT_MAX, 0, toast_.c_str()).x <= room;
  // Stored even when a long toast takes the hint's place and it is not drawn.
  drawn_hint_ = ShownHint();
  if (toast_fits) {
    draw_list->AddText(config.fonts.regular, text_size, ImVec2(p.x, mid - 20 * s),
                       ImGui::GetColorU32(theme.text_muted), drawn_hint_.c_str());
  }
  // toast_font is not null in this branch, since a null font makes toast_fits true.
  if (toast_shown && !toast_fits) {
    // A long notice (a failed save's file and cause) takes the hint's line too, wrapped, so its
    // end is read rather than cut off by the buttons.
    const float height = toast_font->CalcTextSizeA(toast_size, FLT_MAX, room, toast_.c_str()).y;
    // Centred on the bar's middle but not above its top: in a bar 72 high a text of 60 starts 6
    // below the top, while one of 90 starts at the top and loses its end to the clip.
    draw_list->AddText(toast_font, toast_size, ImVec2(p.x, std::max(p.y, mid - height / 2)),
                       ImGui::GetColorU32(ToastColour(theme, toast_kind_)), toast_.c_str(), nullptr, room);
  } else if (toast_shown) {
    draw_list->AddText(toast_font, toast_size, ImVec2(p.x, mid + 2 * s),
                       ImGui::GetColorU32(ToastColour(theme, toast_kind_)), toast_.c_str());
  } else {
    draw_list->AddText(config.fonts.regular, text_size, ImVec2(p.x, mid + 2 * s),
                       ImGui::GetColorU32(theme.text_muted), config.note.c_str());
  }
  draw_list->PopClipRect();
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 12 * s);
  // The same BottomBarButtonsX that bounds the texts places the buttons. Together they take 130 +
  // 12 + 130 + 12 + 210 = 494 units.
  ImGui::SetCursorScreenPos(ImVec2(p.x + BottomBarButtonsX(width, s), mid - 24 * s));
  // Quit and Play only set a flag here, while Save does its work at once.
  if (ImGui::Button("Quit", ImVec2(130 * s, 48 * s))) quit_requested_ = true;
  // The id must be read before the next button is submitted; the same goes for save_button_.
  quit_button_ = ImGui::GetItemID();
  ImGui::SameLine(0, 12 * s);
  if (ImGui::Button("Save", ImVec2(130 * s, 48 * s))) SaveSettings();
  save_button_ = ImGui::GetItemID();
  ImGui::SameLine(0, 12 * s);
  if (DrawPlayButton(ImVec2(210 * s, 48 * s), PlayReady())) play_requested_ = true;
  ImGui::PopStyleVar();
}

// Without a play_check the game counts as ready. The bar asks on every draw, so the callback
// should be quick.
bool Launcher::PlayReady() { return !config.play_check || config.play_check().ok; }

// Draws a pill with the word PLAY and a triangle over an invisible button. `ready` changes only
// the look: a press is returned either way, and the caller decides what comes of it.
bool Launcher::DrawPlayButton(ImVec2 size, bool ready) {
  const float s = scale_;
  const Theme& theme = config.theme;
  const ImVec2 q = ImGui::GetCursorScreenPos();
  const float r = size.y / 2;
  const float t = static_cast<float>(pulse_clock_);
  const bool pressed = ImGui::InvisibleButton("##play", size);
  play_button_ = ImGui::GetItemID();
  // Follows the button directly, while that is still ImGui's last item.
  TakePendingPlayFocus();
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImVec2 end = Add(q, size);
  DrawFocusRing(q, end, r);
  ImU32 fill;
  if (ready) {
    const ImVec2 glow(3 * s, 3 * s);
    draw_list->AddRectFilled(Sub(q, glow), Add(end, glow), ColorWithAlpha(theme.accent, hovered ? 0.35f : 0.18f),
                             r + 3 * s);
    // Runs between 0 and 1. The ring grows from 3 to 7 units outside the button while its alpha
    // falls from 0.45 to 0; halfway it is at 5 with 0.225.
    const float e = 0.5f * std::sin(3 * t) + 0.5f;
    const float g = (4 * e + 3) * s;
    draw_list->AddRect(Sub(q, ImVec2(g, g)), Add(end, ImVec2(g, g)), ColorWithAlpha(theme.accent, 0.45f * (1 - e)),
                       r + g, 0, 2 * s);
    // No frame is asked for the pulse: it moves only while something else animates.
    fill = ImGui::GetColorU32(hovered ? theme.accent_hovered : theme.accent);
  } else {
    fill = ImGui::GetColorU32(hovered ? theme.control_hovered : theme.control);
  }
  // Drawn after the glow and the pulse, so it covers their middle and leaves only the rim to be
  // seen.
  draw_list->AddRectFilled(q, end, fill, r);
  // The font is used through its pointer below, so an unset one is replaced by ImGui's current
  // font.
  ImFont* font = config.fonts.bold != nullptr ? config.fonts.bold : ImGui::GetFont();
  const float font_size = 22 * s;
  const ImVec2 text = font->CalcTextSizeA(font_size, FLT_MAX, 0, "PLAY");
  const float k = 11 * s;
  // Centres word, gap and triangle as one: at scale 1 a word 60 wide needs 60 + 12 + 11 = 83, so
  // it starts (210 - 83) / 2 = 63.5 from the left.
  const ImVec2 start(q.x + (size.x - (text.x + 12 * s + k)) / 2, q.y + (size.y - text.y) / 2);
  const ImU32 colour = ImGui::GetColorU32(ready ? theme.on_accent : theme.text_muted);
  draw_list->AddText(font, font_size, start, colour, "PLAY");
  const float left = start.x + text.x + 12 * s;
  const float cy = q.y + size.y / 2;
  draw_list->AddTriangleFilled(ImVec2(left, cy - 0.6f * k), ImVec2(left, cy + 0.6f * k), ImVec2(left + k, cy),
                               colour);
  return pressed;
}

// Works on ImGui's last item, so call it right after submitting the control that `min` and `max`
// describe. The gap is added to the rounding too, which keeps the ring's corners parallel to the
// control's.
void Launcher::DrawFocusRing(ImVec2 min, ImVec2 max, float rounding) {
  if (!ImGui::IsItemFocused() || !NavCursorVisible()) return;
  const float s = scale_;
  const float gap = 4 * s;
  ImGui::GetWindowDrawList()->AddRect(Sub(min, ImVec2(gap, gap)), Add(max, ImVec2(gap, gap)),
                                      ImGui::GetColorU32(config.theme.accent), rounding + gap, 0,
                                      std::max(2.0f, 2.5f * s));
}

// ImGui paints a modal's backdrop when the frame is rendered, with the style in force then, so the
// colour has to be in the live style after the launcher has finished drawing. A later write of
// `outer` into the style would undo it. The colour to return to comes from `outer`, because the
// live style may hold the launcher's own.
void Launcher::KeepDimColourForModal(const ImGuiStyle& outer) {
  if (ImGui::GetTopMostPopupModal() == nullptr) return;
  outer_dim_colour_ = outer.Colors[ImGuiCol_ModalWindowDimBg];
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = kModalDimColour;
  dim_colour_kept_ = true;
}

// Does nothing unless a colour was kept, and clears the flag, so a second call cannot write an
// outdated colour over a newer one.
void Launcher::PutBackOuterDimColour() {
  if (!dim_colour_kept_) return;
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = outer_dim_colour_;
  dim_colour_kept_ = false;
}

}  // namespace qlx
