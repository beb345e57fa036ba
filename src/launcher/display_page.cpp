// The Display page: windowed or borderless fullscreen, the window size, the display, the aspect
// ratio and VSync.
#include <cmath>
#include <cstdlib>

#include "launcher/launcher.h"
#include "launcher/settings_pages.h"
#include "qlx/settings_store.h"
#include "settings/settings.h"

namespace cvn {

namespace {

constexpr const char* kTimes = "\xC3\x97";  // U+00D7

// Rounds to the nearest pixel instead of truncating: 1280 at a scale of 1.25 gives 1600.
int32_t OnScreen(int32_t pixels, float scale) {
  return static_cast<int32_t>(std::lround(static_cast<float>(pixels) * scale));
}

// The result can be null; the window size code then assumes a scale of 1 and leaves out the fit
// test.
const MonitorInfo* ReferenceMonitor(const std::vector<MonitorInfo>& monitors, const qlx::SettingsStore& store) {
  return FitMonitor(monitors, store.Value(keys::kMonitor));
}

}  // namespace

uint32_t StoredAspectRatio(const qlx::SettingsStore& store) {
  return FindAspectRatio(store.Value(keys::kAspectRatio));
}

std::string FormatWindowSize(int32_t width, int32_t height) {
  return std::to_string(width) + " " + kTimes + " " + std::to_string(height);
}

// A width or height of zero or less means that no size was chosen. The on-screen size is added
// only on a scaled monitor: 1280 by 720 at a scale of 1.5 also shows 1920 by 1080.
std::string WindowSizeLabel(float scale, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return "Default";
  std::string label = FormatWindowSize(width, height);
  if (scale != 1.0f) {
    label += "   (" + FormatWindowSize(OnScreen(width, scale), OnScreen(height, scale)) + " on screen)";
  }
  return label;
}

// Monitor numbers start at 1, so number 1 reads monitors[0] and anything below 1 is the default.
// The size check has to come before the index: number 3 with two monitors gives "Display 3 (not
// connected)".
std::string MonitorLabel(int32_t number, const std::vector<MonitorInfo>& monitors) {
  if (number <= 0) return "Default";
  const std::string name = "Display " + std::to_string(number);
  if (static_cast<size_t>(number) > monitors.size()) return name + " (not connected)";
  const MonitorInfo& monitor = monitors[number - 1];
  return name + (monitor.primary ? " (primary)" : "") + "   " + FormatWindowSize(monitor.width, monitor.height);
}

// Lists the table sizes of one aspect ratio that fit the reference monitor. The current size is
// kept even if it does not fit, so the open list can still mark it, but a current size of another
// ratio is left out.
std::vector<WindowSizeEntry> WindowSizeEntries(int32_t width, int32_t height, uint32_t aspect,
                                               const MonitorInfo* reference) {
  std::vector<WindowSizeEntry> entries;
  const float scale = reference != nullptr ? reference->scale : 1.0f;
  for (const WindowSizeRow& row : WindowSizeChoice) {
    if (row.aspect != aspect) continue;
    const bool current = row.width == width && row.height == height;
    // The comparison is strict, so a window must be smaller than the monitor both ways. A 1280 by
    // 720 row at a scale of 1.5 becomes 1920 by 1080 and does not fit a 1920 by 1080 monitor.
    // Without a reference every size passes.
    const bool fits = reference == nullptr ||
                      (static_cast<float>(row.width) * scale < static_cast<float>(reference->width) &&
                       static_cast<float>(row.height) * scale < static_cast<float>(reference->height));
    if (current || fits) entries.push_back({row.width, row.height, current});
  }
  return entries;
}

void SettingsPages::DrawDisplay(qlx::Ui& ui) {
  ui.Toggle("Display mode", "How the game starts. Borderless Fullscreen fills the monitor. F11 switches while playing.",
            keys::kFullscreen, "Windowed", "Borderless Fullscreen");
  DrawWindowSizeRow(ui);
  DrawMonitorRow(ui);
  std::vector<qlx::ChoiceOption> aspects;
  for (const AspectRatioInfo& row : AspectRatioChoice) aspects.push_back({std::string(row.key), std::string(row.label)});
  // The window size list depends on the stored ratio, so a new ratio can leave the stored size
  // outside it. The optional hook therefore runs only when the combo reports a change.
  if (ui.ChoiceCombo("Aspect Ratio", "Sets the game's target rendering format and the Window size choices.",
                     keys::kAspectRatio, aspects) &&
      sources_.fit_window_size) {
    sources_.fit_window_size();
  }
  DrawVsyncRow(ui);
  ui.EndRows();
}

void SettingsPages::DrawWindowSizeRow(qlx::Ui& ui) {
  ui.BeginRow("Window size", "The game window's size in Windowed mode.");
  qlx::SettingsStore* store = ui.Settings();
  if (store == nullptr) return;
  const int32_t width = store->GetInt(keys::kWindowWidth, 0);
  const int32_t height = store->GetInt(keys::kWindowHeight, 0);
  const uint32_t aspect = StoredAspectRatio(*store);
  const MonitorInfo* reference = ReferenceMonitor(sources_.monitors, *store);
  const float scale = reference != nullptr ? reference->scale : 1.0f;
  // ImGui wants EndCombo only after BeginCombo returned true, so a closed combo returns here.
  if (!ImGui::BeginCombo("##window_size", WindowSizeLabel(scale, width, height).c_str())) return;
  for (const WindowSizeEntry& entry : WindowSizeEntries(width, height, aspect, reference)) {
    const std::string label = WindowSizeLabel(scale, entry.width, entry.height);
    // Choosing the entry that is already current writes nothing to the store.
    if (ImGui::Selectable(label.c_str(), entry.selected) && !entry.selected) {
      store->Set(keys::kWindowWidth, std::to_string(entry.width));
      store->Set(keys::kWindowHeight, std::to_string(entry.height));
    }
    if (entry.selected) ImGui::SetItemDefaultFocus();
  }
  ImGui::EndCombo();
}

void SettingsPages::DrawMonitorRow(qlx::Ui& ui) {
  ui.BeginRow("Monitor", "The display the game opens on.");
  qlx::SettingsStore* store = ui.Settings();
  if (store == nullptr) return;
  const int32_t current = store->Value(keys::kMonitor);
  if (!ImGui::BeginCombo("##monitor", MonitorLabel(current, sources_.monitors).c_str())) return;
  // Offers only connected monitors, numbered from 1 as in the stored value. "Default" and a
  // monitor that is not connected can appear as the closed combo's text but not as entries.
  for (int32_t number = 1; static_cast<size_t>(number) <= sources_.monitors.size(); ++number) {
    const bool selected = number == current;
    if (ImGui::Selectable(MonitorLabel(number, sources_.monitors).c_str(), selected) && !selected) {
      store->Set(keys::kMonitor, std::to_string(number));
    }
    if (selected) ImGui::SetItemDefaultFocus();
  }
  ImGui::EndCombo();
}

// The row shows the inverse of the stored flag: tearing allowed is VSync off.
void SettingsPages::DrawVsyncRow(qlx::Ui& ui) {
  constexpr qlx::BoolSettingKey kKey = keys::kAllowTearing;
  ui.BeginRow("VSync", "On prevents tearing. Off allows it, for the lowest latency and G-Sync/FreeSync.");
  qlx::SettingsStore* store = ui.Settings();
  if (store == nullptr) return;
  const bool tearing = store->Value(kKey);
  // Segment 0 is "Off" and stands for tearing allowed, so a true flag selects index 0. Any result
  // other than 0 or 1 leaves the setting alone.
  const int pressed = ui.Segmented("vsync", {"Off", "On"}, tearing ? 0 : 1);
  if (pressed == 0) store->Set(kKey, store->true_text);
  if (pressed == 1) store->Set(kKey, store->false_text);
}

}  // namespace cvn
