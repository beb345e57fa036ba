// Every settings key the programs read or write by name, each with its type and default, defined
// here once. The program's own flags are registered from these (settings/settings_flag_list.h,
// diagnostics/session_log_sinks.cpp); the kit's flags carry the kit's defaults, which is what the
// launcher shows for a key no file gives (a test holds the two to the kit's registry).
//
// Adding a key: define it here, give an own flag its line in settings/settings_flag_list.h and,
// when the launcher saves it, list it in PlayerSettingKeys (settings/settings_keys.cpp); the
// README's "Add a settings key" names every file.
#pragma once

#include "qlx/setting_key.h"

namespace cvn::keys {

using qlx::BoolSettingKey;
using qlx::IntSettingKey;
using qlx::TextSettingKey;

// ---- The program's own flags, in registration order ----
inline constexpr BoolSettingKey kLauncher{"cvn_launcher", true};
inline constexpr TextSettingKey kGame{"cvn_game", "cvn1-gold"};
inline constexpr TextSettingKey kGamesRoot{"cvn_games_root", ""};
inline constexpr BoolSettingKey kSkipLauncher{"cvn_skip_launcher", false};
inline constexpr BoolSettingKey kLauncherHandoff{"cvn_launcher_handoff", false};
inline constexpr BoolSettingKey kSkipIntro{"cvn_skip_intro", false};
inline constexpr IntSettingKey kFrameRate{"cvn_frame_rate", 60};
inline constexpr BoolSettingKey kShowFps{"cvn_show_fps", true};
inline constexpr BoolSettingKey kShowRenderResolution{"cvn_show_render_resolution", false};
inline constexpr BoolSettingKey kShowFrameCounter{"cvn_show_frame_counter", false};
inline constexpr BoolSettingKey kMsaaCompatibility{"cvn_msaa_compatibility", false};
inline constexpr BoolSettingKey kHdText{"cvn_hd_text", true};
inline constexpr TextSettingKey kAspectRatio{"cvn_aspect_ratio", "16:9"};
inline constexpr TextSettingKey kUpscaler{"cvn_upscaler", "off"};
inline constexpr TextSettingKey kUpscaleQuality{"cvn_upscale_quality", "native"};
inline constexpr TextSettingKey kGraphicsAdapter{"cvn_graphics_adapter", "auto"};
inline constexpr TextSettingKey kPlayer1Name{"cvn_player_1_name", "Player 1"};
inline constexpr TextSettingKey kPlayer2Name{"cvn_player_2_name", "Player 2"};
inline constexpr TextSettingKey kPlayer3Name{"cvn_player_3_name", "Player 3"};
inline constexpr TextSettingKey kPlayer4Name{"cvn_player_4_name", "Player 4"};
inline constexpr IntSettingKey kLauncherX{"cvn_launcher_x", 0};
inline constexpr IntSettingKey kLauncherY{"cvn_launcher_y", 0};
inline constexpr IntSettingKey kLauncherWidth{"cvn_launcher_width", 0};
inline constexpr IntSettingKey kLauncherHeight{"cvn_launcher_height", 0};
inline constexpr BoolSettingKey kLauncherMaximized{"cvn_launcher_maximized", false};
inline constexpr BoolSettingKey kLauncherFullscreen{"cvn_launcher_fullscreen", false};

// Registered by the session log.
inline constexpr BoolSettingKey kDetailedLogging{"detailed_logging", true};

// ---- The kit's flags ----
inline constexpr TextSettingKey kLogFile{"log_file", ""};
inline constexpr BoolSettingKey kFullscreen{"fullscreen", false};
inline constexpr IntSettingKey kMonitor{"monitor", 0};
inline constexpr IntSettingKey kWindowWidth{"window_width", 1280};
inline constexpr IntSettingKey kWindowHeight{"window_height", 720};
inline constexpr BoolSettingKey kAllowTearing{"d3d12_allow_variable_refresh_rate_and_tearing", true};
inline constexpr IntSettingKey kResolutionScale{"resolution_scale", 1};
inline constexpr TextSettingKey kSwapPostEffect{"swap_post_effect", "none"};
inline constexpr IntSettingKey kAnisotropicOverride{"anisotropic_override", 3};
inline constexpr IntSettingKey kD3d12Adapter{"d3d12_adapter", -1};
inline constexpr BoolSettingKey kNative2xMsaa{"native_2x_msaa", false};
inline constexpr IntSettingKey kVideoModeWidth{"video_mode_width", 1280};
inline constexpr IntSettingKey kVideoModeHeight{"video_mode_height", 720};
inline constexpr BoolSettingKey kMnkMode{"mnk_mode", true};
inline constexpr TextSettingKey kPresentEffect{"present_effect", ""};
inline constexpr TextSettingKey kRenderTargetPath{"render_target_path_d3d12", ""};
inline constexpr BoolSettingKey kStreamDynamicPages{"gpu_stream_dynamic_pages", false};
inline constexpr IntSettingKey kAsyncShaderWaitMs{"async_shader_wait_ms", 0};

}  // namespace cvn::keys
