// Turning the player's settings into the runtime's own flags before a game starts.
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "rex/cvar.h"
#include "rex/logging.h"
#include "settings/gpu_adapters.h"
#include "settings/settings.h"

namespace cvn {

namespace {

// Takes 64-bit sides, so a caller can multiply by the render scale before formatting without a
// 32-bit wrap.
std::string SizeText(uint64_t width, uint64_t height) { return fmt::format("{}x{}", width, height); }

void SetFlag(std::string_view name, std::string_view value) {
  rex::cvar::SetFlagByName(name, value);
}

// The adapter index a cvn_graphics_adapter text names: an optional minus sign and digits to the
// end of the text, within the 32-bit range.
std::optional<int32_t> ParseAdapterText(std::string_view text) {
  // ParseIntFlagText stops at the first character that is not a digit, so "2x" gives 2 here. The
  // loop below then meets the 'x' and turns the whole text down.
  const std::optional<int32_t> number = ParseIntFlagText(text);
  if (!number) return std::nullopt;
  const size_t digits_from = (!text.empty() && text[0] == '-') ? 1 : 0;
  for (size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return number;
}

// Matches the adapter's own index field, not its place in the list. No request, a negative one or
// an index that is not listed gives the first adapter. The list must not be empty, which
// ApplyGraphicsAdapter checks first, and the result refers into it, so the list has to outlive the
// result.
const GraphicsAdapter& PickAdapter(const std::vector<GraphicsAdapter>& adapters,
                                   std::optional<int32_t> requested) {
  // The sign is tested before the cast: -1 would otherwise be compared as 4294967295.
  if (requested && *requested >= 0) {
    for (const GraphicsAdapter& adapter : adapters) {
      if (adapter.index == static_cast<uint32_t>(*requested)) return adapter;
    }
  }
  return adapters.front();
}

// atoi gives 0 for empty or non-numeric text, so those, 0 and negative values all end up as scale
// 1.
int32_t RenderScale() {
  const int scale = std::atoi(rex::cvar::GetFlagByName(keys::kResolutionScale).c_str());
  return scale < 1 ? 1 : scale;
}

std::mutex g_host_render_targets_mutex;
// Empty until UsesHostRenderTargets has decided; guarded by the mutex above.
std::optional<bool> g_host_render_targets;

}  // namespace

// Returns the index text written to the flags, or nothing, with both flags untouched, when no card
// was listed. UsesHostRenderTargets reads the Direct3D adapter flag set here and then keeps its
// answer, so this has to run before the first call to it for the chosen card to count.
std::optional<std::string> ApplyGraphicsAdapter() {
  const std::string text = rex::cvar::GetFlagByName(keys::kGraphicsAdapter);
  const std::vector<GraphicsAdapter> adapters = ListGraphicsAdapters();
  if (adapters.empty()) {
    REXLOG("core", spdlog::level::warn, "No usable Direct3D 12 graphics card found");
    return std::nullopt;
  }
  const std::optional<int32_t> requested = ParseAdapterText(text);
  const GraphicsAdapter& chosen = PickAdapter(adapters, requested);
  // PickAdapter may have fallen back, so the request is compared again. With cards 0 and 1, a
  // request for 5 picks card 0 and takes the warning branch, as does text that is no number.
  if (requested && *requested >= 0 && static_cast<uint32_t>(*requested) == chosen.index) {
    REXLOG("core", spdlog::level::info, "Graphics card: {} (adapter {})", chosen.name, chosen.index);
  } else {
    REXLOG("core", spdlog::level::warn, "Graphics card {} is not available, using {} (adapter {})", text, chosen.name,
           chosen.index);
  }
  // The index of the card really picked goes to both flags, so after a fallback the setting no
  // longer holds the request that failed.
  const std::string index = std::to_string(chosen.index);
  SetFlag(keys::kD3d12Adapter, index);
  SetFlag(keys::kGraphicsAdapter, index);
  return index;
}

// Works in one direction: it turns the FSR present effect on for the "fsr" upscaler, and with any
// other upscaler value it leaves the effect as it is.
void ApplyUpscalerEffect(qlx::SettingsStore& store) {
  if (store.Value(keys::kUpscaler) == "fsr" &&
      rex::cvar::GetFlagByName(keys::kPresentEffect) != "fsr") {
    SetFlag(keys::kPresentEffect, "fsr");
  }
}

void ApplyGameValues(const GameSettings& settings) {
  for (std::string_view key : PerGameSettingKeys) {
    // Empty text means the settings hold nothing for this key; the flag then keeps the value it
    // already has.
    const std::string text = settings.Get(key, "");
    if (text.empty()) continue;
    // A game's own file wins over the command line; the log says so, since the user asked for
    // something else.
    const std::optional<std::string> given = settings.CommandLineValue(key);
    const std::string source = settings.PerGameValueSource(key);
    // Only the log depends on this test. The value is set below in every case, also when it equals
    // the command line's or has no named source.
    if (given && *given != text && !source.empty()) {
      REXLOG("core", spdlog::level::warn, "--{}={} from the command line is replaced by {} from {}", key, *given, text,
             source);
    }
    SetFlag(key, text);
  }
}

// Copies the program's player name flags into the runtime's own. A flag the runtime lacks skips
// that player only, and a name that fails IsValidPlayerName is replaced by the key's default.
void ApplyPlayerNames() {
  for (const PlayerNameInfo& row : PlayerNameSetting) {
    if (!rex::cvar::GetFlagInfo(row.kit_flag)) {
      REXLOG("core", spdlog::level::warn, "Player names: {} is not in this runtime", row.kit_flag);
      continue;
    }
    const std::string text = rex::cvar::GetFlagByName(row.system_flag);
    const std::string name =
        IsValidPlayerName(text) ? std::string(TrimBlanks(text)) : std::string(row.system_flag.default_value);
    // A row with forward_default 0 sends empty text while the name is the default one. So player 2
    // left at the default sends "", and player 2 named "Ann" sends "Ann"; player 1's row sends its
    // default too. The name is already trimmed here, so blanks around the default make no
    // difference.
    const bool forward = row.forward_default != 0 || name != row.system_flag.default_value;
    SetFlag(row.kit_flag, forward ? name : std::string());
  }
}

// A rate that is not on offer becomes the default before the wait is worked out; a rate of 60
// gives 500 / 60 = 8 ms.
void ApplyAsyncShaderWait() {
  const int32_t rate = EffectiveFrameRate(flags::cvn_frame_rate);
  SetFlag(keys::kAsyncShaderWaitMs, std::to_string(AsyncShaderWaitMs(rate)));
}

// Decided once and then kept, so later changes to the adapter or render target flags do not alter
// the answer. The lock is held during the adapter query, so callers arriving together wait for one
// result.
bool UsesHostRenderTargets() {
  std::lock_guard<std::mutex> lock(g_host_render_targets_mutex);
  if (!g_host_render_targets) {
    const std::string adapter_text = rex::cvar::GetFlagByName(keys::kD3d12Adapter);
    // No adapter flag is passed on as -1, because atoi on empty text would name adapter 0.
    const int32_t adapter = adapter_text.empty() ? -1 : std::atoi(adapter_text.c_str());
    const bool rov = AdapterSupportsRasterizerOrderedViews(adapter);
    // False takes both the "rov" path and a card that supports it; "rov" on a card without support
    // still counts as host render targets.
    g_host_render_targets = !(rex::cvar::GetFlagByName(keys::kRenderTargetPath) == "rov" && rov);
  }
  return *g_host_render_targets;
}

#if defined(CVN_TEST_SEAMS)
// Makes the next UsesHostRenderTargets call read the flags and query the adapter again.
void ResetHostRenderTargetsCacheForTesting() {
  std::lock_guard<std::mutex> lock(g_host_render_targets_mutex);
  g_host_render_targets.reset();
}
#endif

// The two flags are opposites: compatibility on means native 2x off. With rasterizer-ordered views
// the runtime flag is left alone.
void ApplyMsaaCompatibility() {
  const bool compatibility = flags::cvn_msaa_compatibility;
  if (UsesHostRenderTargets()) SetFlag(keys::kNative2xMsaa, compatibility ? "false" : "true");
}

// Only whether own_game holds a value matters, not which game it is.
void ApplyDynamicPageStreaming(std::optional<GameId> own_game) {
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(keys::kStreamDynamicPages);
  if (!entry) {
    REXLOG("core", spdlog::level::warn, "Dynamic page streaming: {} is not in this runtime",
           keys::kStreamDynamicPages.name);
    return;
  }
  // Only while nobody has set the flag: a command line or configuration value stays.
  if (own_game && entry->value_source == 0) SetFlag(keys::kStreamDynamicPages, "true");
  // Reads the flag back, so the log shows the value in force whether it was set here or earlier.
  REXLOG("core", spdlog::level::info, "Dynamic page streaming: {}={}", keys::kStreamDynamicPages.name,
         rex::cvar::GetFlagByName(keys::kStreamDynamicPages));
}

// Only reads flags. The guest source is the size after the upscale quality is applied, the host
// internal size is that times the render scale, and the render resolution is the full size times
// the render scale.
std::string UpscalingSummary() {
  const bool upscaler_on = rex::cvar::GetFlagByName(keys::kUpscaler) == "fsr";
  const UpscaleQualityInfo& quality =
      UpscaleQualityRow(FindUpscaleQuality(rex::cvar::GetFlagByName(keys::kUpscaleQuality)));
  // With the upscaler off, a stored quality is ignored and the source stays at full size.
  const double scale = upscaler_on ? quality.scale : 1.0;
  const uint64_t render_scale = static_cast<uint64_t>(RenderScale());
  const uint32_t width =
      RenderWidth(AspectRatioRow(FindAspectRatio(rex::cvar::GetFlagByName(keys::kAspectRatio))));
  const RenderSize source = UpscalerSourceSize(width, scale);
  const std::string internal = SizeText(source.width * render_scale, source.height * render_scale);
  return fmt::format(
      "Upscaling: {} | Guest source: {} | Host internal: {} | FSR input: {} | FSR output: {} | "
      "Render resolution: {} | present_effect={}",
      upscaler_on ? fmt::format("AMD FSR 1 {}", quality.label) : std::string("Off"),
      SizeText(source.width, source.height), internal, upscaler_on ? internal : "none",
      upscaler_on ? "presenter output (Presenter line)" : "none",
      SizeText(width * render_scale, kRenderHeight * render_scale),
      rex::cvar::GetFlagByName(keys::kPresentEffect));
}

void LogUpscaling() { REXLOG("core", spdlog::level::info, "{}", UpscalingSummary()); }

// The width comes from the ratio through RenderWidth at the fixed kRenderHeight; the sizes in the
// aspect ratio table are not used. An unknown ratio text falls back to row 0.
void ApplyAspectRatio() {
  const AspectRatioInfo& aspect =
      AspectRatioRow(FindAspectRatio(rex::cvar::GetFlagByName(keys::kAspectRatio)));
  const uint32_t width = RenderWidth(aspect);
  SetFlag(keys::kVideoModeWidth, std::to_string(width));
  SetFlag(keys::kVideoModeHeight, std::to_string(kRenderHeight));
  REXLOG("core", spdlog::level::info, "Aspect ratio: {} ({}x{})", aspect.key, width, kRenderHeight);
}

void ResetWindowSizeFlags() {
  for (std::string_view name : {keys::kWindowWidth, keys::kWindowHeight, keys::kVideoModeWidth, keys::kVideoModeHeight}) {
    rex::cvar::ResetToDefault(name);
  }
}

// ApplyGameValues comes first because the steps after it read flags that a game's values may have
// changed.
void ApplySettingsForGame(const GameSettings& settings, std::optional<GameId> own_game) {
  ApplyGameValues(settings);
  ApplyPlayerNames();
  ApplyAsyncShaderWait();
  ApplyMsaaCompatibility();
  ApplyDynamicPageStreaming(own_game);
  LogUpscaling();
  // Has to stay ahead of ApplyAspectRatio: it also resets the video mode width and height, which
  // that call then fills in.
  ResetWindowSizeFlags();
  ApplyAspectRatio();
}

}  // namespace cvn
