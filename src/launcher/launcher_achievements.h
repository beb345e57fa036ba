// The game's achievements in two places: the in-game overlay over a running game, and the
// launcher's list read from the installed game files through a temporary kit runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "launcher/modal_dialog.h"
#include "rex/achievements.h"
#include "rex/ui/achievement_icons.h"

namespace rex {
class Runtime;
}
namespace rex::ui {
class ImmediateDrawer;
}

namespace cvn {

struct AchievementRow {
  rex::system::AchievementInfo info;  // whole, so the icon cache can look the row up
  bool unlocked = false;
};

struct AchievementSummary {
  int32_t unlocked = 0;
  int32_t total = 0;
  int32_t unlocked_gamerscore = 0;
  int32_t total_gamerscore = 0;
  bool operator==(const AchievementSummary&) const = default;
};

// The manager's list with its unlocked states, stably sorted by unsigned id. Null: none.
std::vector<AchievementRow> ListAchievementRows(const rex::system::AchievementManager* manager);
std::vector<AchievementRow> SortAchievementRows(std::vector<AchievementRow> rows);
AchievementSummary SummarizeAchievements(const std::vector<AchievementRow>& rows);
// Unlocked over total, 0 for an empty list.
float AchievementFraction(const AchievementSummary& summary);
// The locked description when the row is locked and has one, else the description.
const std::string& ShownDescription(const AchievementRow& row);

// ---- Overlay decisions (pure) -------------------------------------------------------------------

// 0.7 × the display, within 420×320 … 550×450, then within the display − 32 (and not below 0).
ImVec2 AchievementsOverlaySize(ImVec2 display);

// What the list scrolls by this frame.
struct ScrollInput {
  bool dpad_up = false;
  bool dpad_down = false;
  bool arrow_up = false;
  bool arrow_down = false;
  float stick_up = 0.0f;  // analog values of the left stick's up and down keys
  float stick_down = 0.0f;
};
inline constexpr float kOverlayScrollSpeed = 480.0f;
inline constexpr float kOverlayStickDeadZone = 0.25f;
// -1 … 1: the held direction (up negative), else the left stick beyond its dead zone.
float ScrollDirection(const ScrollInput& input);
// The new scroll position, within 0 … max_scroll.
float NextScroll(float scroll, float max_scroll, float direction, float delta_time);

// ---- In-game overlay ------------------------------------------------------------------------

class AchievementsOverlay final : public ModalDialog {
 public:
  AchievementsOverlay(rex::ui::ImGuiDrawer* imgui_drawer, rex::ui::ImmediateDrawer* immediate_drawer,
                      rex::Runtime* runtime, rex::system::AchievementManager* manager, std::function<void()> on_close,
                      std::unique_ptr<GamepadBackend> backend = nullptr);
  ~AchievementsOverlay() override;

 protected:
  void DrawContent(ImGuiIO& io) override;

 private:
  void DrawList(ImGuiIO& io, const std::vector<AchievementRow>& rows, float height, float base_size);

  rex::system::AchievementManager* manager;
  rex::ui::AchievementIconCache icons;
  std::function<void()> on_close;
  bool focused_once = false;
};

// ---- The launcher's list ----------------------------------------------------------------------

class LauncherAchievements {
 public:
  // Loads "game:\default.xex" of `game_folder` into a temporary runtime on `user_data_folder`;
  // all the work is done here, once per selection.
  LauncherAchievements(const std::filesystem::path& game_folder, const std::filesystem::path& user_data_folder,
                       rex::ui::ImmediateDrawer* immediate_drawer);
  ~LauncherAchievements();
  LauncherAchievements(const LauncherAchievements&) = delete;
  LauncherAchievements& operator=(const LauncherAchievements&) = delete;

  // Null when the list was not read.
  rex::ui::AchievementIconCache* icons() const;

  struct TemporaryRuntime;
  std::unique_ptr<TemporaryRuntime> temporary_runtime;
  std::vector<AchievementRow> rows;
  bool loaded = false;
};

}  // namespace cvn
