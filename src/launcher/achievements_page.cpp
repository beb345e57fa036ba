/*
 * Draws the achievements page in stages: a note while the game files are not valid, one attempt to
 * build the achievement data held in the page state, then the totals, a progress bar and the grid.
 * The loaded data stays in the state between calls, while the grid views are rebuilt from its rows
 * each time.
 */
#include <algorithm>

#include "core/game_table.h"
#include "launcher/info_pages.h"

namespace cvn {

void DrawAchievementsPage(qlx::Ui& ui, const GameState& game, const LauncherEnvironment& environment,
                          AchievementsPageState& state) {
  if (game.files_check.status != GameFilesStatus::Valid) {
    ui.Note(kInstallToSeeAchievements);
    return;
  }
  // The flag is set before loading, so a failed load is not repeated on every frame while this
  // state lives.
  if (!state.achievements && !state.achievements_tried) {
    state.achievements_tried = true;
    state.achievements = std::make_unique<LauncherAchievements>(
        game.folder, GameFolder(environment.user_data_root, *game.definition), environment.immediate_drawer);
  }
  if (!state.achievements || !state.achievements->loaded) {
    ui.Note(kAchievementsUnreadable);
    return;
  }
  const std::vector<AchievementRow>& rows = state.achievements->rows;
  const AchievementSummary summary = SummarizeAchievements(rows);
  // Falling back to the current font keeps PushFont and PopFont paired when there is no semibold
  // font.
  ImGui::PushFont(ui.Fonts().semibold != nullptr ? ui.Fonts().semibold : ImGui::GetFont());
  ImGui::Text("%d / %d unlocked", summary.unlocked, summary.total);
  ImGui::SameLine();
  ImGui::TextColored(ui.Theme().Slot(6), "%dG / %dG", summary.unlocked_gamerscore, summary.total_gamerscore);
  ImGui::PopFont();
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui.Theme().Slot(6));
  // The empty overlay text suppresses ImGui's default percentage.
  ImGui::ProgressBar(AchievementFraction(summary), ImVec2(-1.0f, 6.0f * ui.scale), "");
  ImGui::PopStyleColor();
  ui.Gap(8);
  rex::ui::AchievementIconCache* icons = state.achievements->icons();
  std::vector<qlx::AchievementView> views;
  for (const AchievementRow& row : rows) {
    qlx::AchievementView view;
    view.icon = icons != nullptr ? icons->GetIcon(row.info) : nullptr;
    view.name = row.info.name;
    view.description = ShownDescription(row);
    view.gamerscore = static_cast<int>(row.info.gamerscore);
    view.unlocked = row.unlocked;
    views.push_back(std::move(view));
  }
  ui.AchievementGrid(views, 1);
}

}  // namespace cvn
