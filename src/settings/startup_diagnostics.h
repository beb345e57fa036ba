// The "Runtime configuration:" block a game program logs at launch, the four context texts of
// its crash reports, and the descriptions of the system and the session's uptime. Gathering the
// system's facts is kept apart from building the record, so the record is a pure function of
// the settings and the facts.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/session_report.h"
#include "games/game_profiles.h"
#include "qlx/settings_store.h"
#include "settings/gpu_adapters.h"

namespace cvn {


// The display the game window uses, as far as the diagnostics need it.
struct StartupDisplayInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t refresh_hz = 0;  // 0: not reported
  float scale = 1.0f;
  int32_t display_count = 0;  // displays connected; 0: not known
};

// The monitor setting as the log shows it: the display used, and the one asked for when it does
// not exist (the primary display is used then).
std::string MonitorChoiceText(int32_t monitor_setting, int32_t display_count);

// The launch window record.
struct StartupWindowInfo {
  int32_t window_width_setting = -1;  // the window_width setting; -1 before it is read
  int32_t window_height_setting = -1;
  int32_t width = 0;  // the window's size, or the two settings without a window
  int32_t height = 0;
  int32_t client_width = 0;
  int32_t client_height = 0;
  bool fullscreen = false;
  std::string controllers;  // names of the connected controllers, joined with ", "
};

// What the record needs of the machine and the runtime; gathered by GatherStartupFacts.
struct StartupFacts {
  std::string os;
  std::string cpu;
  uint32_t logical_processors = 0;
  std::vector<GraphicsAdapter> adapters;
  AdapterChoice resolved_adapter;  // DescribeGraphicsAdapter of d3d12_adapter
  bool host_render_targets = true;
  GameFilesCheck game_files;  // the game-data root against the three profiles
  // Text of a kit flag by name (rex::cvar::GetFlagByName); empty for an unknown flag.
  std::function<std::string(std::string_view)> flag_text;
};

StartupFacts GatherStartupFacts(const std::filesystem::path& game_data_root);

RuntimeConfigurationInfo BuildStartupDiagnostics(const qlx::SettingsStore& store, const StartupFacts& facts,
                                                  const StartupDisplayInfo& display, int32_t monitor_setting,
                                                  const StartupWindowInfo& window);

// The four context texts the crash report carries: gpu, display, timing and renderer.
struct CrashContextTexts {
  std::string gpu, display, timing, renderer;
};
CrashContextTexts CrashContextsFor(const RuntimeConfigurationInfo& diagnostics);

// Gathers, builds, logs each line of the block ("core", source src/settings) and fills the crash
// report's context texts.
void LogStartupDiagnostics(const qlx::SettingsStore& store, const StartupDisplayInfo& display,
                           int32_t monitor_setting, const std::filesystem::path& game_data_root,
                           const StartupWindowInfo& window);

// This machine: the kernel's name and release with the word size ("Linux 6.1.0 64-bit").
std::string DescribeOperatingSystem();
std::string DescribeLinuxSystem(std::string_view sysname, std::string_view release,
                                std::string_view machine);

// The processor brand from the CPUID words of leaves 0x80000002-4; "unknown" when the highest
// extended leaf is below 0x80000004 or the text is blank.
std::string ProcessorBrandFromCpuid(uint32_t highest_extended_leaf,
                                    const std::array<uint32_t, 12>& brand_words);
std::string DescribeProcessor();
uint32_t LogicalProcessorCount();

// Steady-clock nanoseconds at program start; set again when logging is up.
extern std::atomic<int64_t> SessionStart;
int64_t SteadyNowNs();
void MarkSessionStart();
// "%02lld:%02lld:%02lld"; hours are not wrapped at 24.
std::string FormatUptime(int64_t elapsed_ns);
std::string FormatSessionUptime();

}  // namespace cvn
