// The in-game achievements dialog: the summary, the scrolling list and the close controls.
#include <algorithm>

#include "launcher/launcher_achievements.h"
#include "platform/game_routing.h"

namespace cvn {
namespace {

namespace compat = rex::imgui_compat;

// Moves each channel the fraction f of the way to 1 and keeps alpha: 0.5 with f = 0.2 gives 0.5 +
// 0.5 * 0.2 = 0.6.
ImVec4 Lighten(ImVec4 c, float f) { return ImVec4(c.x + (1 - c.x) * f, c.y + (1 - c.y) * f, c.z + (1 - c.z) * f, c.w); }
// f is the share that remains, so a smaller f is darker: 0.8 with f = 0.45 gives 0.36.
ImVec4 Darken(ImVec4 c, float f) { return ImVec4(c.x * f, c.y * f, c.z * f, c.w); }
ImVec4 WithAlpha(ImVec4 c, float a) { return ImVec4(c.x, c.y, c.z, a); }

struct OverlayColours {
  ImVec4 accent, hovered, border;
  ImVec4 summary, gamerscore, grey, bright;
};

// Falls back to the colours of Cvn1 while no game is set as running. The summary colour is mixed
// from hovered, so hovered has to be filled in first.
OverlayColours ColoursOfRunningGame() {
  const GameColours game = GameColoursFor(running_game.value_or(GameId::Cvn1));
  OverlayColours c;
  c.accent = ColourFromRgb(game.accent);
  c.hovered = ColourFromRgb(game.accent_hovered);
  c.border = ColourFromRgb(game.panel_border);
  c.summary = Lighten(c.hovered, 0.2f);
  c.gamerscore = ImVec4(1.0f, 0.82f, 0.3f, 1.0f);
  c.grey = ImVec4(0.66f, 0.68f, 0.72f, 1.0f);
  c.bright = ImVec4(0.78f, 0.80f, 0.84f, 1.0f);
  return c;
}

// The D-pad and arrow keys are read as held or not, the stick as an analog amount in each
// direction.
ScrollInput ReadScrollInput() {
  ScrollInput input;
  input.dpad_up = compat::IsKeyDown(compat::Key_GamepadDpadUp);
  input.dpad_down = compat::IsKeyDown(compat::Key_GamepadDpadDown);
  input.arrow_up = compat::IsKeyDown(compat::Key_UpArrow);
  input.arrow_down = compat::IsKeyDown(compat::Key_DownArrow);
  input.stick_up = compat::GetKeyTable().AnalogValue(compat::Key_GamepadLStickUp);
  input.stick_down = compat::GetKeyTable().AnalogValue(compat::Key_GamepadLStickDown);
  return input;
}

}  // namespace

// The manager is held as a plain pointer and read again on each drawn frame, so it has to outlive
// the dialog.
AchievementsOverlay::AchievementsOverlay(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer* immediate_drawer,
                                         rex::Runtime* runtime, rex::system::AchievementManager* manager,
                                         std::function<void()> on_close, std::unique_ptr<GamepadBackend> backend)
    : ModalDialog(imgui_drawer, std::move(backend)),
      manager(manager),
      icons(immediate_drawer, runtime),
      on_close(std::move(on_close)) {}

// The callback runs on destruction, whichever way the dialog came to be closed. The members still
// exist at this point, as they are destroyed after this body.
AchievementsOverlay::~AchievementsOverlay() {
  if (on_close) on_close();
  on_close = nullptr;
}

void AchievementsOverlay::DrawContent(ImGuiIO& io) {
  const UiFonts& fonts = CurrentUiFonts();
  ImFont* body = fonts.regular;
  ImFont* title = fonts.semibold != nullptr ? fonts.semibold : fonts.regular;
  const float d = fonts.regular != nullptr ? fonts.regular->FontSize : ImGui::GetFontSize();
  const OverlayColours c = ColoursOfRunningGame();

  // The pivot of (0.5, 0.5) puts the window's centre, not its corner, at the middle of the
  // display. Setting it each frame follows a change of display size.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(AchievementsOverlaySize(io.DisplaySize), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.92f);
  // Focus is requested on the first frame alone; asking each frame would keep pulling it back from
  // other windows.
  if (!focused_once) {
    focused_once = true;
    ImGui::SetNextWindowFocus();
  }
  // Pushed before Begin so that the title bar uses this font too; its pop comes after End.
  compat::PushFont(title, 1.05f * d);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  ImGui::PushStyleColor(ImGuiCol_Border, c.border);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, c.border);
  ImGui::PushStyleColor(ImGuiCol_TitleBg, Darken(c.accent, 0.45f));
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, Darken(c.accent, 0.45f));
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, c.hovered);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, c.hovered);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, c.accent);
  // Has to equal the number of PushStyleColor calls above, or the style stack is left unbalanced.
  constexpr int kColours = 7;
  const bool visible = ImGui::Begin("Achievements##overlay", nullptr,
                                    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings);
  if (visible) {
    compat::PushFont(body, d);
    const std::vector<AchievementRow> rows = ListAchievementRows(manager);
    const float y0 = ImGui::GetCursorPosY();
    const AchievementSummary summary = SummarizeAchievements(rows);

    compat::PushFont(title, 1.05f * d);
    ImGui::TextColored(c.summary, "%d / %d unlocked", summary.unlocked, summary.total);
    ImGui::SameLine();
    ImGui::TextColored(c.gamerscore, "%dG / %dG", summary.unlocked_gamerscore, summary.total_gamerscore);
    compat::PopFont();
    // A width of -1 stretches the bar to the right edge, and the empty label suppresses the
    // default percentage text.
    ImGui::ProgressBar(AchievementFraction(summary), ImVec2(-1.0f, 6.0f), "");
    ImGui::TextColored(c.grey, "Unlock progress is saved automatically");
    ImGui::Separator();
    ImGui::Spacing();

    // The close button is drawn after the summary but placed back up beside it, so the cursor is
    // saved here and restored before the list.
    const ImVec2 resume = ImGui::GetCursorPos();
    compat::PushFont(title, 1.05f * d);
    const float line = ImGui::GetTextLineHeight();
    const float n = line + 4.0f;
    // Right-aligned inside the 14 pixel padding and centred on the summary line: a line height of
    // 20 gives a 24 pixel button that starts 2 pixels above y0.
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowWidth() - 14.0f - n, y0 + (line - n) / 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, c.accent);
    ImGui::PushStyleColor(ImGuiCol_Border, c.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, WithAlpha(c.accent, 0.3f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, WithAlpha(c.accent, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (ImGui::Button("X##close_achievements", ImVec2(n, n))) RequestClose();
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar();
    compat::PopFont();
    ImGui::SetCursorPos(resume);

    // Leaves room for the footer: two item gaps of 6, one title line and the 3 pixel spacer. With
    // d = 20 that is 12 + 21 + 3 = 36 pixels.
    const float list_height = ImGui::GetContentRegionAvail().y - (2 * 6 + 1.05f * d + 3);
    DrawList(io, rows, list_height, d);

    ImGui::Dummy(ImVec2(0, 3));
    compat::PushFont(title, 1.05f * d);
    ImGui::TextColored(c.summary, "B  Back");
    compat::PopFont();
    compat::PopFont();
  }
  // ImGui needs End even when Begin returned false, so this and the pops below stay outside the
  // visible branch.
  ImGui::End();
  ImGui::PopStyleColor(kColours);
  ImGui::PopStyleVar(2);
  compat::PopFont();
}

void AchievementsOverlay::DrawList(ImGuiIO& io, const std::vector<AchievementRow>& rows, float height,
                                   float base_size) {
  const OverlayColours c = ColoursOfRunningGame();
  const UiFonts& fonts = CurrentUiFonts();
  ImFont* title = fonts.semibold != nullptr ? fonts.semibold : fonts.regular;
  // ImGui reads a child height of zero or less as relative to the remaining space, so a window too
  // short for the list gets 1 pixel instead.
  ImGui::BeginChild("##achlist", ImVec2(-1.0f, std::max(height, 1.0f)));
  const float direction = ScrollDirection(ReadScrollInput());
  // Without a direction the position is left alone, so mouse wheel and scrollbar scrolling are not
  // overwritten.
  if (direction != 0.0f) ImGui::SetScrollY(NextScroll(ImGui::GetScrollY(), ImGui::GetScrollMaxY(), direction, io.DeltaTime));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const AchievementRow& row : rows) {
    ImTextureID icon = icons.GetIcon(row.info);
    ImGui::PushID(static_cast<int>(row.info.id));
    // The background of an unlocked row must lie behind its content, yet its height is known only
    // once the content is laid out. Content therefore goes to channel 1 and the background, drawn
    // later, to channel 0; merging puts channel 0 underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::Dummy(ImVec2(0, 2));
    if (icon != nullptr) {
      const ImVec4 tint = row.unlocked ? ImVec4(1, 1, 1, 1) : ImVec4(0.45f, 0.45f, 0.45f, 0.8f);
      ImGui::Image(icon, ImVec2(44, 44), ImVec2(0, 0), ImVec2(1, 1), tint, ImVec4(0, 0, 0, 0));
    } else {
      // An empty box of the icon's size keeps the text column aligned.
      ImGui::Dummy(ImVec2(44, 44));
    }
    ImGui::SameLine();
    // Grouping keeps the title line and the wrapped description stacked to the right of the icon.
    ImGui::BeginGroup();
    const ImVec4 title_colour = row.unlocked ? Lighten(c.accent, 0.45f) : c.bright;
    compat::PushFont(title, base_size);
    ImGui::TextColored(title_colour, "%s", row.unlocked ? "[*]" : "[ ]");
    ImGui::SameLine();
    ImGui::TextColored(c.gamerscore, "%dG", static_cast<int>(row.info.gamerscore));
    ImGui::SameLine();
    ImGui::TextColored(title_colour, "%s", row.info.name.c_str());
    compat::PopFont();
    ImGui::PushStyleColor(ImGuiCol_Text, row.unlocked ? c.bright : c.grey);
    // Passed through "%s" so that a percent sign in the text is not taken as a format.
    ImGui::TextWrapped("%s", ShownDescription(row).c_str());
    ImGui::PopStyleColor();
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 2));
    if (row.unlocked) {
      draw->ChannelsSetCurrent(0);
      const ImVec2 window_pos = ImGui::GetWindowPos();
      const float right = window_pos.x + ImGui::GetWindowWidth() - 2.0f;
      // The last item is the 2 pixel spacer, so the rectangle runs from above the upper spacer to
      // the end of the lower one.
      draw->AddRectFilled(ImVec2(window_pos.x + 2.0f, top), ImVec2(right, ImGui::GetItemRectMax().y),
                          ImGui::GetColorU32(WithAlpha(Darken(c.accent, 0.3f), 0.55f)), 3.0f);
    }
    // Runs for locked rows too, since each split needs its merge before the next row splits again.
    draw->ChannelsMerge();
    ImGui::Separator();
    ImGui::PopID();
  }
  ImGui::EndChild();
}

}  // namespace cvn
