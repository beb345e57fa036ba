/*
 * Turns an achievement manager's list into sorted rows, totals and overlay scroll values, and
 * reads that list for a game that is not running. ListAchievementRows pairs each entry with its
 * unlocked state, and its rows feed SummarizeAchievements, whose totals feed AchievementFraction.
 * The sizing and scrolling functions keep no state and depend on their arguments alone.
 * LauncherAchievements does its work in the constructor: it sets up a kernel-only runtime, loads
 * the executable, copies out the rows and keeps the runtime alive for the icon cache that points
 * at it.
 */
#include "launcher/launcher_achievements.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "rex/kernel.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/runtime.h"

namespace cvn {

std::vector<AchievementRow> SortAchievementRows(std::vector<AchievementRow> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AchievementRow& a, const AchievementRow& b) { return a.info.id < b.info.id; });
  return rows;
}

std::vector<AchievementRow> ListAchievementRows(const rex::system::AchievementManager* manager) {
  if (manager == nullptr) return {};
  std::vector<AchievementRow> rows;
  for (rex::system::AchievementInfo& info : manager->ListAchievements()) {
    // Asked before the info is moved into the row on the next line.
    const bool unlocked = manager->IsUnlocked(info.id);
    rows.push_back({std::move(info), unlocked});
  }
  return SortAchievementRows(std::move(rows));
}

AchievementSummary SummarizeAchievements(const std::vector<AchievementRow>& rows) {
  AchievementSummary summary;
  for (const AchievementRow& row : rows) {
    ++summary.total;
    summary.total_gamerscore += static_cast<int32_t>(row.info.gamerscore);
    if (!row.unlocked) continue;
    ++summary.unlocked;
    summary.unlocked_gamerscore += static_cast<int32_t>(row.info.gamerscore);
  }
  return summary;
}

// The casts come before the division because both counts are integers: 3 of 12 gives 0.25 instead
// of 0.
float AchievementFraction(const AchievementSummary& summary) {
  return summary.total > 0 ? static_cast<float>(summary.unlocked) / static_cast<float>(summary.total) : 0.0f;
}

// The reference points into the row, so the row must outlive its use.
const std::string& ShownDescription(const AchievementRow& row) {
  return !row.unlocked && !row.info.locked_description.empty() ? row.info.locked_description : row.info.description;
}

ImVec2 AchievementsOverlaySize(ImVec2 display) {
  // For a 1280×720 display, 896 and 504 are cut to 550×450. A width of 400 wants 280, is raised to
  // 420 and then cut to 368, so the margin wins over the minimum.
  auto fit = [](float display_extent, float low, float high) {
    const float wanted = std::clamp(display_extent * 0.7f, low, high);
    return std::max(0.0f, std::min(wanted, display_extent - 32.0f));
  };
  return ImVec2(fit(display.x, 420.0f, 550.0f), fit(display.y, 320.0f, 450.0f));
}

float ScrollDirection(const ScrollInput& input) {
  const bool up = input.dpad_up || input.arrow_up;
  const bool down = input.dpad_down || input.arrow_down;
  // Opposite directions held together cancel out, and the stick decides instead.
  if (up != down) return up ? -1.0f : 1.0f;
  const float d = input.stick_up - input.stick_down;
  if (std::fabs(d) <= kOverlayStickDeadZone) return 0.0f;
  // Rescaled so that motion starts from 0 at the edge of the dead zone: a stick at 0.625 gives
  // (0.625 - 0.25) / 0.75 = 0.5.
  const float t = std::min((std::fabs(d) - kOverlayStickDeadZone) / (1.0f - kOverlayStickDeadZone), 1.0f);
  return d > 0.0f ? -t : t;
}

float NextScroll(float scroll, float max_scroll, float direction, float delta_time) {
  // A negative max_scroll is raised to 0 because std::clamp needs its upper bound at or above its
  // lower one.
  return std::clamp(scroll + direction * kOverlayScrollSpeed * delta_time, 0.0f, std::max(0.0f, max_scroll));
}

// ---- The launcher's list ------------------------------------------------------------------------

struct LauncherAchievements::TemporaryRuntime {
  // Declared before the icons, which hold a plain pointer to it, so default destruction also drops
  // the icons first.
  std::unique_ptr<rex::Runtime> runtime;
  std::unique_ptr<rex::ui::AchievementIconCache> icons;
};

namespace {

void WarnLauncherAchievements(const char* text) {
  REXLOG_IN("core", spdlog::level::warn, "cvn::LauncherAchievements::LauncherAchievements", "{}", text);
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

LauncherAchievements::LauncherAchievements(const std::filesystem::path& game_folder,
                                           const std::filesystem::path& user_data_folder,
                                           rex::ui::ImmediateDrawer* immediate_drawer) {
  auto runtime = std::make_unique<rex::Runtime>(Absolute(game_folder), Absolute(user_data_folder));
  rex::RuntimeConfig config;
  config.kernel_initializer = &rex::kernel::InitializeKernel;
  config.kernel_only = true;
  // Setting up publishes the runtime's kernel state and MMIO handler process-wide; the program's
  // own runtime, if any, keeps them.
  rex::system::KernelState* previous_kernel = rex::system::kernel_state();
  rex::runtime::MMIOHandler* previous_mmio = rex::runtime::MMIOHandler::global_handler();
  const uint32_t status = runtime->Setup(config);
  // Restored before the status is checked, so a failed setup also gives the globals back.
  if (previous_kernel != nullptr) rex::system::SetKernelState(previous_kernel);
  if (previous_mmio != nullptr) rex::runtime::MMIOHandler::SetGlobalHandler(previous_mmio);
  if (!rex::IsSuccess(status)) {
    WarnLauncherAchievements("Launcher achievements: runtime setup failed");
    return;
  }
  if (!rex::IsSuccess(runtime->LoadXexImage("game:\\default.xex"))) {
    WarnLauncherAchievements("Launcher achievements: default.xex could not be loaded");
    return;
  }
  rows = ListAchievementRows(runtime->kernel_state()->achievement_manager());
  temporary_runtime = std::make_unique<TemporaryRuntime>();
  temporary_runtime->icons = std::make_unique<rex::ui::AchievementIconCache>(immediate_drawer, runtime.get());
  temporary_runtime->runtime = std::move(runtime);
  // A game without achievements leaves this false although icons() is not null.
  loaded = !rows.empty();
  const AchievementSummary summary = SummarizeAchievements(rows);
  REXLOG_IN("core", spdlog::level::info, "cvn::LauncherAchievements::LauncherAchievements",
            "Launcher achievements: listed={} unlocked={}", summary.total, summary.unlocked);
}

LauncherAchievements::~LauncherAchievements() {
  // Torn down from user to owner: the icon cache was built on the runtime's pointer and must go
  // while the runtime still exists.
  rows.clear();
  if (temporary_runtime) temporary_runtime->icons.reset();
  temporary_runtime.reset();
}

rex::ui::AchievementIconCache* LauncherAchievements::icons() const {
  return temporary_runtime ? temporary_runtime->icons.get() : nullptr;
}

}  // namespace cvn
