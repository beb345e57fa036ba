// Fixed-format report lines of the session log: the build banner, the runtime configuration
// block written at a game's launch, and the clean-exit line. Each starts with a prefix that the
// minimal log sink keeps, so they survive with detailed logging off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/game_table.h"

namespace cvn {

// The same in all four programs; the title names the system, not the game a program runs.
struct BuildInfo {
  std::string title = "Corvane";
  std::string version = PortVersion();
  std::string build_kind = "Release";
  std::string architecture = "x86-64";
  std::string sdk_version = "0.10.0";
  std::string graphics_backend = "Direct3D 12";
};

// What the runtime configuration lines show; filled by the start-up diagnostics.
struct RuntimeConfigurationInfo {
  // The launcher's choices, as shown to the user.
  std::string display_mode;
  std::string window_size;
  std::string monitor;
  std::string aspect_ratio;  // label, "16:9 Original"
  std::string vsync;
  std::string render_resolution_in_title;
  std::string graphics_card;
  std::string render_resolution;
  std::string anti_aliasing;
  std::string multisampling;
  std::string texture_filtering;
  std::string upscaling;  // may be empty

  std::string os;
  std::string cpu;
  int32_t logical_processors = 0;

  std::string gpu_selected;
  std::string gpu_resolved_name;
  int32_t gpu_adapter_index = -1;  // negative: none
  uint32_t gpu_vendor_id = 0;      // 0: unknown
  uint32_t gpu_device_id = 0;
  bool gpu_resolved = false;

  int32_t monitor_index = 0;  // below 1: the primary monitor
  int32_t display_width = 0;
  int32_t display_height = 0;
  int32_t refresh_hz = 0;  // 0 or less: unknown
  int32_t scale_percent = 100;
  bool fullscreen = false;
  int32_t window_width = 0;  // 0 or less: unknown
  int32_t window_height = 0;
  int32_t output_width = 0;
  int32_t output_height = 0;
  std::string aspect;  // key, "16:9"; may be empty

  uint32_t title_id = 0;
  std::string executable_path;
  uint64_t executable_size = 0;  // 0: unknown
  std::string sha256;            // may be empty
  std::string fingerprint;       // may be empty
  std::string status;            // may be empty

  std::string frame_rate;
  std::string present;

  int32_t render_width = 0;
  int32_t render_height = 0;
  int32_t internal_width = 0;  // 0: not applicable
  int32_t internal_height = 0;
  int32_t fsr_input_width = 0;  // 0: no upscaler runs
  int32_t fsr_input_height = 0;
  std::string presenter;
  std::string upscaler;
  int32_t guest_width = 0;
  int32_t guest_height = 0;
  std::string msaa;
  std::string renderer_anti_aliasing;
  std::string renderer_texture_filtering;
  std::string allow_invalid_fetch_constants;
  std::string render_target_path;
  std::string keyboard_mode;
  std::string controller;  // may be empty
};

// "Corvane port 0.1.0"
std::string BannerVersionLine(const BuildInfo& info);
// "Build: Release x86-64 | ReXGlue SDK 0.10.0 | Direct3D 12"
std::string BannerBuildLine(const BuildInfo& info);

// 12 lines, or 11 when `sha256` is empty; each is one log record.
std::vector<std::string> RuntimeConfigurationLines(const RuntimeConfigurationInfo& info);

// The last component of a path with either separator, trailing separators dropped first.
std::string_view LastPathComponent(std::string_view path);

// "Execution complete: clean exit, uptime " + uptime.
std::string CleanExitLine(std::string_view uptime);

}  // namespace cvn
