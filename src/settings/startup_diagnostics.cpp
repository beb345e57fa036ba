/*
 * Gathers facts about the machine, graphics card, settings and game files at start, logs them, and
 * hands short extracts to the crash report. GatherStartupFacts does the probing;
 * BuildStartupDiagnostics then works only from what it is passed, and LogStartupDiagnostics joins
 * the two and sends the result out. Some values are read from the settings store and others from
 * the live flags, through the flag_text reader in the facts. The picture sizes must be computed
 * first, since later steps print them. Apart from this, the file keeps the session start time,
 * which the uptime text is measured from.
 */
#include "settings/startup_diagnostics.h"

#include "diagnostics/crash_report.h"

#include <cpuid.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "rex/cvar.h"
#include "rex/logging.h"
#include "settings/settings.h"

namespace cvn {
namespace {

constexpr uint32_t kFallbackTitleId = 0x415607DA;  // the first game's, when no header was read
// The guest height before any upscaling or render scale; ComputeSizes derives the widths from it.
constexpr int32_t kBaseHeight = 720;

// The fallback is used when no reader is set as well as when the flag's text is empty.
std::string FlagOr(const StartupFacts& facts, std::string_view name, std::string_view fallback) {
  std::string text = facts.flag_text ? facts.flag_text(name) : std::string();
  return text.empty() ? std::string(fallback) : text;
}

std::string Size(int64_t width, int64_t height) { return fmt::format("{}x{}", width, height); }

// A whole decimal integer: optional '-', then digits only, within 64 bits.
std::optional<int64_t> ParseWholeDecimal(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  // Turns down both empty text and a lone "-".
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication, so value cannot overflow. The limit is that of a positive
    // number, so the lowest 64-bit value is refused as well.
    if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return text.starts_with('-') ? -value : value;
}

// The sizes here are before the render scale is applied. The two pointers refer to rows of the
// static tables and are set by ComputeSizes.
struct SizeFacts {
  const AspectRatioInfo* aspect = nullptr;
  int32_t scale = 1;
  bool upscaler_on = false;
  const UpscaleQualityInfo* quality = nullptr;
  int32_t base_width = 0;
  int32_t guest_width = 0;
  int32_t guest_height = 0;
};

// These numbers are positions in UpscaleQualityChoice and have to follow it. An unknown key counts
// as native.
uint32_t QualityRowOf(std::string_view key) {
  static const std::map<std::string_view, uint32_t> kRows = {
      {"native", 0}, {"quality", 1}, {"balanced", 2}, {"performance", 3}};
  const auto it = kRows.find(key);
  return it == kRows.end() ? 0 : it->second;
}

// The ratio and upscaler come from the store, the render scale from the live flag.
SizeFacts ComputeSizes(const qlx::SettingsStore& store, const StartupFacts& facts) {
  SizeFacts s;
  s.aspect = &AspectRatioRow(FindAspectRatio(store.Value(keys::kAspectRatio)));
  const int64_t num = s.aspect->numerator, den = s.aspect->denominator;
  // The same rounding to a multiple of 16 as RenderWidth. For 4:3: (4 * 720 + 24) / 48 = 60, times
  // 16 = 960.
  s.base_width = static_cast<int32_t>(16 * ((num * kBaseHeight + den * 8) / (den * 16)));
  // Missing or non-numeric text reads as 0 and is raised to 1.
  s.scale = std::max(1, std::atoi(FlagOr(facts, keys::kResolutionScale, "").c_str()));
  s.upscaler_on = store.Value(keys::kUpscaler) == "fsr";
  // With the upscaler off the native row is used, so a stored quality does not shrink the guest
  // size.
  const uint32_t row = s.upscaler_on ? QualityRowOf(store.Value(keys::kUpscaleQuality)) : 0;
  s.quality = &UpscaleQualityRow(row);
  const double q = s.quality->scale;
  if (q == 1.0) {
    s.guest_width = s.base_width;
    s.guest_height = kBaseHeight;
  } else {
    // Follows UpscalerSourceSize, with the same floors. For 21:9 at performance, 1680 / 2 = 840 is
    // 52.5 sixteenths, which lround takes up to 53, so the guest width is 848; the height is 360.
    s.guest_width = static_cast<int32_t>(std::max(16L, 16 * std::lround(s.base_width / q * 0.0625)));
    s.guest_height = static_cast<int32_t>(std::max(8L, 8 * std::lround(kBaseHeight / q * 0.125)));
  }
  return s;
}

// Text that is no whole number, or an index that is not listed, gives the first card, as
// PickAdapter does.
std::string GraphicsCardLabel(const qlx::SettingsStore& store, const std::vector<GraphicsAdapter>& adapters) {
  if (adapters.empty()) return "Unavailable";
  const GraphicsAdapter* chosen = &adapters.front();
  if (const auto wanted = ParseWholeDecimal(store.Get(keys::kGraphicsAdapter, ""))) {
    for (const GraphicsAdapter& a : adapters) {
      // Compared in 64 bits, so a negative request cannot match an unsigned index.
      if (static_cast<int64_t>(a.index) == *wanted) {
        chosen = &a;
        break;
      }
    }
  }
  const auto same_name = std::count_if(adapters.begin(), adapters.end(),
                                       [&](const GraphicsAdapter& a) { return a.name == chosen->name; });
  // The count includes the chosen card itself, so 2 means another card has the same name; the
  // index then tells them apart.
  if (same_name >= 2) return fmt::format("{} ({})", chosen->name, chosen->index);
  return chosen->name;
}

std::string AntiAliasingText(const std::string& effect) {
  if (effect == "fxaa") return "FXAA";
  if (effect == "fxaa_extreme") return "FXAA Extreme";
  return "Off";
}

std::string TextureFilteringText(const std::string& value) {
  // The keys are setting codes, not factors: "3" reads "4x". A code that is not listed is shown as
  // it is.
  static const std::map<std::string, std::string, std::less<>> kTexts = {
      {"0", "Off"}, {"2", "2x"}, {"3", "4x"}, {"4", "8x"}, {"5", "16x"}, {"-1", "Game"}};
  const auto it = kTexts.find(value);
  return it == kTexts.end() ? value : it->second;
}

std::string FilesStatusText(GameFilesStatus status) {
  // Without a default label, compilers can warn when a new status is left out; the return after
  // the switch covers values outside the enumeration.
  switch (status) {
    case GameFilesStatus::Missing: return "missing";
    case GameFilesStatus::ReadError: return "unreadable";
    case GameFilesStatus::Unrecognized: return "unrecognized";
    case GameFilesStatus::DifferentVersion: return "unsupported version";
    case GameFilesStatus::Incomplete: return "incomplete";
    case GameFilesStatus::Valid: return "verified";
  }
  return "unknown";
}

std::string FrameRateText(const std::string& text) {
  int64_t rate = kDefaultFrameRate;
  const auto parsed = text.starts_with('-') ? std::nullopt : ParseWholeDecimal(text);
  // The bound of 100000 comes before the cast, so a large number cannot wrap to a listed rate.
  // Text that fails a test here shows the default rate.
  if (parsed && *parsed <= 100000 && IsFrameRateChoice(static_cast<int32_t>(*parsed))) rate = *parsed;
  return rate == 0 ? "Unlimited" : std::to_string(rate);
}

// Also strips tabs and line ends, unlike TrimBlanks, and returns its own copy, so the text may
// come from a local buffer.
std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool MonitorExists(int32_t monitor_setting, int32_t display_count) {
  // Monitor numbers start at 1. A display count of 0 or less is taken as unknown, and then any
  // number from 1 up is accepted.
  return monitor_setting >= 1 && (display_count <= 0 || monitor_setting <= display_count);
}

// Needs render_width and render_height to be set in d already, and fills the texts that
// FillRuntimeValues copies.
void FillLauncherValues(RuntimeConfigurationInfo& d, const qlx::SettingsStore& store, const StartupFacts& facts,
                        const SizeFacts& s, int32_t monitor_setting, int32_t display_count,
                        const StartupWindowInfo& window) {
  d.display_mode = store.Value(keys::kFullscreen) ? "Borderless Fullscreen" : "Windowed";
  // A negative setting means the window's current side is shown. With -1 and a 1600 wide window
  // the width is 1600, while a setting of 0 leads to "Default".
  const int32_t w = window.window_width_setting < 0 ? window.width : window.window_width_setting;
  const int32_t h = window.window_height_setting < 0 ? window.height : window.window_height_setting;
  d.window_size = (w < 1 || h < 1) ? "Default" : Size(w, h);
  d.monitor = MonitorChoiceText(monitor_setting, display_count);
  d.aspect_ratio = std::string(s.aspect->label);
  d.aspect = std::string(s.aspect->key);
  d.vsync = store.Value(keys::kAllowTearing) ? "Off" : "On";
  d.render_resolution_in_title = store.Value(keys::kShowRenderResolution) ? "On" : "Off";
  // Scale 1 at 16:9 reads "Original (1280x720)" and scale 2 reads "2x (2560x1440)".
  d.render_resolution = (s.scale < 2 ? std::string("Original") : fmt::format("{}x", s.scale)) + " (" +
                        Size(d.render_width, d.render_height) + ")";
  d.graphics_card = GraphicsCardLabel(store, facts.adapters);
  d.gpu_selected = d.graphics_card;
  d.anti_aliasing = AntiAliasingText(store.Value(keys::kSwapPostEffect));
  const bool msaa_compat = store.Value(keys::kMsaaCompatibility);
  // The path is tested first because the compatibility setting has no effect without host render
  // targets.
  d.multisampling = !facts.host_render_targets ? "ROV (fixed)"
                    : msaa_compat              ? "4x MSAA (Compatibility)"
                                               : "2x MSAA";
  d.texture_filtering = TextureFilteringText(store.Text(keys::kAnisotropicOverride));
  d.upscaling = s.upscaler_on ? "AMD FSR 1 " + std::string(s.quality->label) : "Off";
}

void FillRuntimeValues(RuntimeConfigurationInfo& d, const qlx::SettingsStore& store, const StartupFacts& facts,
                       const StartupDisplayInfo& display, int32_t monitor_setting,
                       const StartupWindowInfo& window) {
  d.os = facts.os;
  d.cpu = facts.cpu;
  d.logical_processors = static_cast<int32_t>(facts.logical_processors);
  d.gpu_resolved_name = facts.resolved_adapter.name;
  d.gpu_adapter_index = facts.resolved_adapter.index;
  d.gpu_vendor_id = facts.resolved_adapter.vendor_id;
  d.gpu_device_id = facts.resolved_adapter.device_id;
  d.gpu_resolved = facts.resolved_adapter.found;

  // 0 stands for the default monitor when the chosen one does not exist.
  d.monitor_index = MonitorExists(monitor_setting, display.display_count) ? monitor_setting : 0;
  d.display_width = display.width;
  d.display_height = display.height;
  d.refresh_hz = static_cast<int32_t>(display.refresh_hz);
  // Rounded rather than cut off, so a factor stored slightly below its true value still gives the
  // right percentage.
  d.scale_percent = static_cast<int32_t>(std::lroundf(display.scale * 100.0f));
  d.fullscreen = window.fullscreen;
  d.window_width = window.width;
  d.window_height = window.height;
  d.output_width = window.client_width;
  d.output_height = window.client_height;

  const GameFilesCheck& check = facts.game_files;
  d.title_id = check.xex ? check.xex->title_id : kFallbackTitleId;
  d.executable_size = check.default_xex_size;
  d.sha256 = check.sha256;
  // Stays empty when the check found no profile.
  d.fingerprint = check.profile ? "profile:" + std::string(check.profile->profile_id) : "";
  d.status = FilesStatusText(check.status);
  if (check.status == GameFilesStatus::Valid && check.digest_unpinned) d.status += " (digest not pinned)";

  d.frame_rate = FrameRateText(store.Text(keys::kFrameRate));
  // Uses the live flag, with the key's default text when the flag is empty; the vsync text above
  // is taken from the store.
  d.present = std::string("guest 60Hz") +
              (FlagOr(facts, keys::kAllowTearing, qlx::DefaultText(keys::kAllowTearing)) == "true"
                   ? " | host Immediate (tearing allowed)"
                   : " | host VBlank (VSync On)");

  d.presenter = FlagOr(facts, keys::kPresentEffect, "bilinear");
  // This and the two renderer copies below repeat texts set by FillLauncherValues, so that
  // function has to run first.
  d.upscaler = d.upscaling;
  const bool msaa_compat = store.Value(keys::kMsaaCompatibility);
  d.msaa = !facts.host_render_targets ? "2x as 4x (ROV, fixed)"
           : msaa_compat              ? "2x as 4x (host render targets, compatibility)"
                                      : "2x native (host render targets)";
  d.renderer_anti_aliasing = d.anti_aliasing;
  d.renderer_texture_filtering = d.texture_filtering;
  d.allow_invalid_fetch_constants = FlagOr(facts, "gpu_allow_invalid_fetch_constants", "false");
  d.render_target_path = FlagOr(facts, keys::kRenderTargetPath, "default");
  d.keyboard_mode = store.Value(keys::kMnkMode) ? "On" : "Off";
  d.controller = window.controllers;
}

}  // namespace

// For monitor 3 with two displays this gives "Default (primary); Display 3 does not exist".
std::string MonitorChoiceText(int32_t monitor_setting, int32_t display_count) {
  if (monitor_setting < 1) return "Default (primary)";
  if (!MonitorExists(monitor_setting, display_count)) {
    return fmt::format("Default (primary); Display {} does not exist", monitor_setting);
  }
  return fmt::format("Display {}", monitor_setting);
}

// Starts at program load, so the uptime has a meaning even before MarkSessionStart moves it. It is
// atomic so that it can be read and set from different threads.
std::atomic<int64_t> SessionStart{SteadyNowNs()};

// The steady clock does not jump when the system time is changed. Its zero point is arbitrary, so
// only differences between two readings mean something.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void MarkSessionStart() { SessionStart.store(SteadyNowNs()); }

// A negative span counts as 0. 3725 seconds give "01:02:05"; the hours are not wrapped into days,
// so 100 hours read "100:00:00".
std::string FormatUptime(int64_t elapsed_ns) {
  const long long d = elapsed_ns < 0 ? 0 : elapsed_ns;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", d / 3600000000000LL,
                (d / 60000000000LL) % 60, (d / 1000000000LL) % 60);
  return buffer;
}

std::string FormatSessionUptime() { return FormatUptime(SteadyNowNs() - SessionStart.load()); }

RuntimeConfigurationInfo BuildStartupDiagnostics(const qlx::SettingsStore& store, const StartupFacts& facts,
                                               const StartupDisplayInfo& display, int32_t monitor_setting,
                                               const StartupWindowInfo& window) {
  RuntimeConfigurationInfo d;
  d.executable_path = "default.xex";
  const SizeFacts s = ComputeSizes(store, facts);
  // Three sizes are kept apart: render is the full size times the scale, guest is the size after
  // the upscale quality, and internal is the guest size times the scale.
  d.render_width = s.base_width * s.scale;
  d.render_height = kBaseHeight * s.scale;
  d.guest_width = s.guest_width;
  d.guest_height = s.guest_height;
  d.internal_width = s.guest_width * s.scale;
  d.internal_height = s.guest_height * s.scale;
  // The FSR input is the internal size; 0 means that no upscaler is running.
  d.fsr_input_width = s.upscaler_on ? d.internal_width : 0;
  d.fsr_input_height = s.upscaler_on ? d.internal_height : 0;
  FillLauncherValues(d, store, facts, s, monitor_setting, display.display_count, window);
  FillRuntimeValues(d, store, facts, display, monitor_setting, window);
  return d;
}

CrashContextTexts CrashContextsFor(const RuntimeConfigurationInfo& d) {
  CrashContextTexts t;
  t.gpu = d.gpu_resolved ? d.gpu_resolved_name : "unknown";
  t.display = Size(d.display_width, d.display_height) + " | window=" + Size(d.window_width, d.window_height) +
              " | output=" + Size(d.output_width, d.output_height);
  t.timing = d.present;
  t.renderer = "render=" + Size(d.render_width, d.render_height) + " | msaa=" + d.msaa;
  return t;
}

// Reads the live adapter and render target flags, so it shows the final choices only when called
// after the settings have been applied.
StartupFacts GatherStartupFacts(const std::filesystem::path& game_data_root) {
  StartupFacts facts;
  facts.os = DescribeOperatingSystem();
  facts.cpu = DescribeProcessor();
  facts.logical_processors = LogicalProcessorCount();
  facts.flag_text = [](std::string_view name) { return rex::cvar::GetFlagByName(name); };
  facts.adapters = ListGraphicsAdapters();
  std::string requested = rex::cvar::GetFlagByName(keys::kD3d12Adapter);
  // Without this, atoi on empty text would ask for adapter 0 by number.
  if (requested.empty()) requested = "-1";
  facts.resolved_adapter = DescribeGraphicsAdapter(std::atoi(requested.c_str()));
  facts.host_render_targets = UsesHostRenderTargets();
  facts.game_files = InspectGameFolder(game_data_root, kGameProfiles);
  return facts;
}

void LogStartupDiagnostics(const qlx::SettingsStore& store, const StartupDisplayInfo& display,
                           int32_t monitor_setting, const std::filesystem::path& game_data_root,
                           const StartupWindowInfo& window) {
  const RuntimeConfigurationInfo d =
      BuildStartupDiagnostics(store, GatherStartupFacts(game_data_root), display, monitor_setting, window);
  for (const std::string& line : RuntimeConfigurationLines(d)) {
    REXLOG_IN("core", spdlog::level::info, "cvn::LogStartupDiagnostics", "{}", line);
  }
  const CrashContextTexts texts = CrashContextsFor(d);
  // The pointers refer to texts, which is gone when this function returns.
  SetCrashReportContext(texts.gpu.c_str(), texts.display.c_str(), texts.timing.c_str(),
                        texts.renderer.c_str());
}

// Empty parts are left out, and an empty system name becomes "Linux".
std::string DescribeLinuxSystem(std::string_view sysname, std::string_view release,
                                std::string_view machine) {
  std::string text = sysname.empty() ? "Linux" : std::string(sysname);
  if (!release.empty()) text += " " + std::string(release);
  // A machine name that is not matched here counts as 64-bit, an empty one included: "armv7l" is
  // 32-bit and "aarch64" is 64-bit.
  const bool is_32 = machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" ||
                     machine.starts_with("armv");
  return text + (is_32 ? " 32-bit" : " 64-bit");
}

std::string DescribeOperatingSystem() {
  utsname info{};
  // If uname fails, the result is "Linux 64-bit".
  if (::uname(&info) != 0) return DescribeLinuxSystem("", "", "");
  return DescribeLinuxSystem(info.sysname, info.release, info.machine);
}

std::string ProcessorBrandFromCpuid(uint32_t highest_extended_leaf,
                                    const std::array<uint32_t, 12>& brand_words) {
  // The brand text ends at leaf 0x80000004; a processor that does not reach it has no complete
  // text to read.
  if (highest_extended_leaf < 0x80000004u) return "unknown";
  // One byte more than the 48 copied, so strlen below finds an end even when the brand fills them
  // all.
  char buffer[49] = {};
  std::memcpy(buffer, brand_words.data(), 48);
  std::string text = Trim(std::string_view(buffer, std::strlen(buffer)));
  return text.empty() ? "unknown" : text;
}

std::string DescribeProcessor() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // This leaf returns the highest extended leaf in eax, which has to be known before the brand
  // leaves are asked for.
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  const uint32_t highest = eax;
  std::array<uint32_t, 12> words{};
  if (highest >= 0x80000004u) {
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
      __cpuid(0x80000002u + leaf, eax, ebx, ecx, edx);
      // Each leaf holds 16 characters in the order eax, ebx, ecx, edx, so the second leaf fills
      // words 4 to 7. Another order would scramble the name.
      words[leaf * 4 + 0] = eax;
      words[leaf * 4 + 1] = ebx;
      words[leaf * 4 + 2] = ecx;
      words[leaf * 4 + 3] = edx;
    }
  }
  return ProcessorBrandFromCpuid(highest, words);
}

uint32_t LogicalProcessorCount() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<uint32_t>(online);
  // Used when sysconf gives no count; it may itself return 0 if the number is not known.
  return std::thread::hardware_concurrency();
}

}  // namespace cvn
