#pragma once

// The kit's own flags. Every program links them; they are set from the command line,
// "corvane.toml" and the settings files, and read by the runtime, the window and the GPU plugin.

#include "rex/cvar.h"

// Storage
REXCVAR_DECLARE_STRING(game_data_root);
REXCVAR_DECLARE_STRING(user_data_root);
REXCVAR_DECLARE_STRING(update_data_root);
REXCVAR_DECLARE_STRING(cache_root);

// Logging
REXCVAR_DECLARE_STRING(log_file);
REXCVAR_DECLARE_STRING(log_level);    // "info", or "warn,gpu=debug": default and per category
REXCVAR_DECLARE_STRING(log_pattern);  // spdlog pattern; empty for the kit's own

// Display
REXCVAR_DECLARE_BOOL(fullscreen);
REXCVAR_DECLARE_INT32(monitor);
REXCVAR_DECLARE_INT32(window_width);
REXCVAR_DECLARE_INT32(window_height);
REXCVAR_DECLARE_BOOL(allow_headless_video);  // SDL's offscreen and dummy drivers only when set
REXCVAR_DECLARE_BOOL(d3d12_allow_variable_refresh_rate_and_tearing);

// GPU
REXCVAR_DECLARE_STRING(gpu_plugin);
REXCVAR_DECLARE_INT32(resolution_scale);
REXCVAR_DECLARE_STRING(present_effect);
REXCVAR_DECLARE_STRING(swap_post_effect);  // "none", "fxaa" or "fxaa_extreme"
REXCVAR_DECLARE_INT32(anisotropic_override);
REXCVAR_DECLARE_INT32(d3d12_adapter);
REXCVAR_DECLARE_STRING(render_target_path_d3d12);
REXCVAR_DECLARE_BOOL(native_2x_msaa);
REXCVAR_DECLARE_BOOL(gpu_stream_dynamic_pages);
REXCVAR_DECLARE_INT32(async_shader_wait_ms);
REXCVAR_DECLARE_INT32(video_mode_width);
REXCVAR_DECLARE_INT32(video_mode_height);
REXCVAR_DECLARE_BOOL(gpu_allow_invalid_fetch_constants);

// Screenshots (taken inside the program from the back buffer)
REXCVAR_DECLARE_STRING(screenshot_file);
REXCVAR_DECLARE_INT32(screenshot_frame);
REXCVAR_DECLARE_BOOL(quit_after_screenshot);

// Players
REXCVAR_DECLARE_STRING(local_player_1_name);
REXCVAR_DECLARE_STRING(local_player_2_name);
REXCVAR_DECLARE_STRING(local_player_3_name);
REXCVAR_DECLARE_STRING(local_player_4_name);

// Input: keyboard and mouse stand in for the controller; each binding lists key combinations
// separated by commas, such as "Semicolon,Space" or "Shift+Up".
REXCVAR_DECLARE_BOOL(mnk_mode);
REXCVAR_DECLARE_STRING(keybind_a);
REXCVAR_DECLARE_STRING(keybind_b);
REXCVAR_DECLARE_STRING(keybind_x);
REXCVAR_DECLARE_STRING(keybind_y);
REXCVAR_DECLARE_STRING(keybind_left_shoulder);
REXCVAR_DECLARE_STRING(keybind_right_shoulder);
REXCVAR_DECLARE_STRING(keybind_left_trigger);
REXCVAR_DECLARE_STRING(keybind_right_trigger);
REXCVAR_DECLARE_STRING(keybind_lstick_up);
REXCVAR_DECLARE_STRING(keybind_lstick_down);
REXCVAR_DECLARE_STRING(keybind_lstick_left);
REXCVAR_DECLARE_STRING(keybind_lstick_right);
REXCVAR_DECLARE_STRING(keybind_lstick_press);
REXCVAR_DECLARE_STRING(keybind_rstick_up);
REXCVAR_DECLARE_STRING(keybind_rstick_down);
REXCVAR_DECLARE_STRING(keybind_rstick_left);
REXCVAR_DECLARE_STRING(keybind_rstick_right);
REXCVAR_DECLARE_STRING(keybind_rstick_press);
REXCVAR_DECLARE_STRING(keybind_dpad_up);
REXCVAR_DECLARE_STRING(keybind_dpad_down);
REXCVAR_DECLARE_STRING(keybind_dpad_left);
REXCVAR_DECLARE_STRING(keybind_dpad_right);
REXCVAR_DECLARE_STRING(keybind_back);
REXCVAR_DECLARE_STRING(keybind_start);
