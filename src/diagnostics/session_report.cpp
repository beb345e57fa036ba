/*
 * Turns values that were gathered beforehand into fixed-format text for the session log; nothing
 * here queries the system or writes a record. RuntimeConfigurationLines is the centre: it takes
 * one filled RuntimeConfigurationInfo, has the helpers build the longer lines and formats the
 * short ones itself, and returns them in the order they are to be logged. Several unknown values
 * are left out together with their separator, others are replaced by a fixed word. No state is
 * kept between calls.
 */
#include "diagnostics/session_report.h"

#include <fmt/format.h>

namespace cvn {
namespace {

std::string Size(int32_t width, int32_t height) { return fmt::format("{}x{}", width, height); }

// Appends `label` + `value` only when `value` is not empty.
void AppendIfSet(std::string& line, std::string_view label, std::string_view value) {
  // The label brings its own " | ", so a skipped value leaves neither an empty field nor a doubled
  // separator behind.
  if (value.empty()) return;
  line += label;
  line += value;
}

std::string LauncherDisplayLine(const RuntimeConfigurationInfo& info) {
  return fmt::format(
      "Launcher Display: Display mode={} | Window size={} | Monitor={} | Aspect Ratio={} | VSync={} | "
      "Render resolution in title={}",
      info.display_mode, info.window_size, info.monitor, info.aspect_ratio, info.vsync,
      info.render_resolution_in_title);
}

std::string LauncherGraphicsLine(const RuntimeConfigurationInfo& info) {
  std::string line = fmt::format(
      "Launcher Graphics: Graphics card={} | Render resolution={} | Anti-aliasing={} | Multisampling={} | "
      "Texture filtering={}",
      info.graphics_card, info.render_resolution, info.anti_aliasing, info.multisampling,
      info.texture_filtering);
  // This is the launcher's choice; RendererLine prints `upscaler`, a separate field, under the
  // same label.
  AppendIfSet(line, " | Upscaling=", info.upscaling);
  return line;
}

std::string GpuLine(const RuntimeConfigurationInfo& info) {
  std::string line = "Runtime GPU: selected=" + info.gpu_selected;
  line += " | resolved=";
  // Both the flag and a name are needed: a name filled in while `gpu_resolved` is false still
  // prints "unknown".
  line += info.gpu_resolved && !info.gpu_resolved_name.empty() ? info.gpu_resolved_name : "unknown";
  // Index 0 is a valid adapter, so absence is a negative number, not zero.
  if (info.gpu_adapter_index >= 0) line += fmt::format(" | adapter={}", info.gpu_adapter_index);
  // One known id is enough to print the pair, padded to four digits: vendor 0x12 with device 0
  // gives "0012/0000".
  if (info.gpu_vendor_id != 0 || info.gpu_device_id != 0) {
    line += fmt::format(" | vendor/device={:04X}/{:04X}", info.gpu_vendor_id, info.gpu_device_id);
  }
  return line;
}

std::string DisplayLine(const RuntimeConfigurationInfo& info) {
  std::string line = "Runtime display: " + Size(info.display_width, info.display_height);
  // Joined without a blank: 2560x1440 at 144 gives "2560x1440@144Hz", and at 0 it stays
  // "2560x1440".
  if (info.refresh_hz > 0) line += fmt::format("@{}Hz", info.refresh_hz);
  line += fmt::format(" | scale={}%", info.scale_percent);
  // Monitors count from 1 here, so the default 0 reads as the primary one.
  line += info.monitor_index >= 1 ? fmt::format(" | monitor={}", info.monitor_index) : " | monitor=primary";
  line += info.fullscreen ? " | fullscreen" : " | windowed";
  if (info.window_width > 0 && info.window_height > 0) {
    line += " | window=" + Size(info.window_width, info.window_height);
  }
  if (info.output_width > 0 && info.output_height > 0) {
    line += " | output=" + Size(info.output_width, info.output_height);
  }
  AppendIfSet(line, " | aspect=", info.aspect);
  return line;
}

std::string GameLine(const RuntimeConfigurationInfo& info) {
  std::string line = fmt::format("Runtime game: title_id={:08X} | ", info.title_id);
  if (info.executable_path.empty()) {
    line += "unknown";
  } else {
    // Keeps the folders in front of the file name out of the log.
    line += LastPathComponent(info.executable_path);
  }
  if (info.executable_size != 0) line += fmt::format(" | size={}", info.executable_size);
  AppendIfSet(line, " | fingerprint=", info.fingerprint);
  AppendIfSet(line, " | status=", info.status);
  return line;
}

std::string RendererLine(const RuntimeConfigurationInfo& info) {
  std::string line = "Runtime renderer: guest=" + Size(info.guest_width, info.guest_height);
  // The width alone stands for the pair, so whoever fills it must fill the height too; the same
  // goes for the fsr input.
  if (info.internal_width != 0) line += " | internal=" + Size(info.internal_width, info.internal_height);
  if (info.fsr_input_width != 0) line += " | fsr input=" + Size(info.fsr_input_width, info.fsr_input_height);
  line += " | render resolution=" + Size(info.render_width, info.render_height);
  AppendIfSet(line, " | presenter=", info.presenter);
  AppendIfSet(line, " | upscaling=", info.upscaler);
  AppendIfSet(line, " | msaa=", info.msaa);
  AppendIfSet(line, " | anti-aliasing=", info.renderer_anti_aliasing);
  AppendIfSet(line, " | texture filtering=", info.renderer_texture_filtering);
  AppendIfSet(line, " | allow_invalid_fetch_constants=", info.allow_invalid_fetch_constants);
  AppendIfSet(line, " | target=", info.render_target_path);
  return line;
}

std::string InputLine(const RuntimeConfigurationInfo& info) {
  std::string line = "Runtime input: keyboard_mode=" + info.keyboard_mode;
  AppendIfSet(line, " | controller=", info.controller);
  return line;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string BannerVersionLine(const BuildInfo& info) { return info.title + " port " + info.version; }

std::string BannerBuildLine(const BuildInfo& info) {
  return fmt::format("Build: {} {} | ReXGlue SDK {} | {}", info.build_kind, info.architecture, info.sdk_version,
                     info.graphics_backend);
}

// With the trailing separators gone, "C:\games\run\" gives "run" and not an empty name; a path of
// separators alone ends up empty. The result points into the caller's text and must not outlive
// it.
std::string_view LastPathComponent(std::string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> RuntimeConfigurationLines(const RuntimeConfigurationInfo& info) {
  std::vector<std::string> lines;
  // The most lines the block can have, so the vector allocates once.
  lines.reserve(12);
  lines.emplace_back("Runtime configuration:");
  lines.push_back(LauncherDisplayLine(info));
  lines.push_back(LauncherGraphicsLine(info));
  lines.push_back("Runtime OS: " + info.os);
  lines.push_back(fmt::format("Runtime CPU: {} | logical processors={}", info.cpu, info.logical_processors));
  lines.push_back(GpuLine(info));
  lines.push_back(DisplayLine(info));
  lines.push_back(GameLine(info));
  // Left out whole, not shown as unknown, so the lines after it move up by one: find a line by its
  // prefix, not by its position.
  if (!info.sha256.empty()) lines.push_back("Runtime game sha256: " + info.sha256);
  lines.push_back(fmt::format("Runtime timing: frame_rate={} | present={}", info.frame_rate, info.present));
  lines.push_back(RendererLine(info));
  lines.push_back(InputLine(info));
  return lines;
}

// The text from the colon on sets this line apart from the kit's bare record, which the exit
// filter drops. The copy is needed because std::string has no operator+ for a view before C++26.
std::string CleanExitLine(std::string_view uptime) {
  return "Execution complete: clean exit, uptime " + std::string(uptime);
}

}  // namespace cvn
