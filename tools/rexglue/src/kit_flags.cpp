/*
 * Defines the program's settings, one macro call each, with no other logic. The macro picks the
 * type (string, bool or 32-bit integer), and its arguments give the name, default, category and
 * help text; a few calls add one more argument. The category is the string in the call, not the
 * comment heading above a group: the screenshot settings, for instance, are filed under Display.
 */
#include "rex/kit_flags.h"

// Storage
REXCVAR_DEFINE_STRING(game_data_root, "", "Storage", "Folder holding the game's default.xex and its data");
REXCVAR_DEFINE_STRING(user_data_root, "", "Storage", "Folder for saves, settings and achievements");
REXCVAR_DEFINE_STRING(update_data_root, "", "Storage", "Folder holding title updates");
REXCVAR_DEFINE_STRING(cache_root, "", "Storage", "Folder for the shader cache and other caches");

// Logging
REXCVAR_DEFINE_STRING(log_file, "", "Logging", "Log file; empty logs to logs/rex.log beside the program");
// In the help text's example, info is the general level and gpu=debug overrides it for one
// category, so the general level comes first and commas separate the parts.
REXCVAR_DEFINE_STRING(log_level, "info", "Logging",
                      "Log level (trace, debug, info, warn, error, critical, off), optionally followed by "
                      "per-category levels such as \"info,gpu=debug\"");
REXCVAR_DEFINE_STRING(log_pattern, "", "Logging", "spdlog pattern of log records; empty for the kit's own");

// Display
REXCVAR_DEFINE_BOOL(fullscreen, false, "Display", "Start in fullscreen");
// Numbering starts at 1 because 0 is taken for the default monitor.
REXCVAR_DEFINE_INT32(monitor, 0, "Display", "Monitor to open the window on (0 = default, 1 = first, ...)");
// The window size is separate from video_mode_width and video_mode_height, which describe the
// guest's picture. Both pairs default to 1280x720, so changing just one pair makes them differ.
REXCVAR_DEFINE_INT32(window_width, 1280, "Display", "Width of the window's client area");
REXCVAR_DEFINE_INT32(window_height, 720, "Display", "Height of the window's client area");
REXCVAR_DEFINE_BOOL(allow_headless_video, false, "Display",
                    "Let SDL's offscreen or dummy video driver stand in for a missing display (the window shows nowhere)");
REXCVAR_DEFINE_BOOL(d3d12_allow_variable_refresh_rate_and_tearing, true, "Display",
                    "Allow variable refresh rate and tearing when presenting");

// GPU
REXCVAR_DEFINE_STRING(gpu_plugin, "rexgpu-xenos", "GPU", "GPU plugin loaded at start-up");
REXCVAR_DEFINE_INT32(resolution_scale, 1, "GPU", "Render scale of the guest's render targets", 1);
REXCVAR_DEFINE_STRING(present_effect, "", "GPU", "Effect applied when presenting (empty = bilinear, fsr)");
// The choices are passed as a list here, so a new effect must be added to it and the default must
// stay one of its entries. For present_effect the choices stand only in the help text.
REXCVAR_DEFINE_STRING(swap_post_effect, "none", "GPU", "Post effect applied at swap", {"none", "fxaa", "fxaa_extreme"});
// The default of 3 already overrides the game; only -1 leaves the filtering to it.
REXCVAR_DEFINE_INT32(anisotropic_override, 3, "GPU", "Anisotropic filtering override (-1 = game's choice)");
// Default is -1 here, not 0 as for monitor, which leaves 0 free as an adapter index.
REXCVAR_DEFINE_INT32(d3d12_adapter, -1, "GPU", "Graphics adapter index (-1 = default)");
REXCVAR_DEFINE_STRING(render_target_path_d3d12, "", "GPU", "Render target path (empty = automatic, rtv, rov)");
REXCVAR_DEFINE_BOOL(native_2x_msaa, false, "GPU", "Use the host's native 2x multisampling");
REXCVAR_DEFINE_BOOL(gpu_stream_dynamic_pages, false, "GPU", "Stream dynamic guest pages to the GPU");
REXCVAR_DEFINE_INT32(async_shader_wait_ms, 0, "GPU", "Time a draw waits for an asynchronously compiled shader", 0);
REXCVAR_DEFINE_INT32(video_mode_width, 1280, "GPU", "Width of the guest's video mode");
REXCVAR_DEFINE_INT32(video_mode_height, 720, "GPU", "Height of the guest's video mode");
REXCVAR_DEFINE_BOOL(gpu_allow_invalid_fetch_constants, false, "GPU", "Accept invalid texture and vertex fetch constants");

// Screenshots
REXCVAR_DEFINE_STRING(screenshot_file, "", "Display", "PNG file to save a screenshot of the window to");
// Works together with screenshot_file and quit_after_screenshot: the file says where, this says
// when, and the last says whether the program then closes.
REXCVAR_DEFINE_INT32(screenshot_frame, 10, "Display", "Frame number at which the screenshot is taken");
REXCVAR_DEFINE_BOOL(quit_after_screenshot, false, "Display", "Close the program after the screenshot");

// Players
REXCVAR_DEFINE_STRING(local_player_1_name, "", "Players", "Name of local player 1");
REXCVAR_DEFINE_STRING(local_player_2_name, "", "Players", "Name of local player 2");
REXCVAR_DEFINE_STRING(local_player_3_name, "", "Players", "Name of local player 3");
REXCVAR_DEFINE_STRING(local_player_4_name, "", "Players", "Name of local player 4");

// Input
REXCVAR_DEFINE_BOOL(mnk_mode, true, "Input", "Play with keyboard and mouse as the controller");
// Commas separate alternative keys, so either Semicolon or Space presses A. The flag is named
// after the controller button, not the key: the A key moves the left stick, and the X key is
// Start. No default binding is repeated among these flags, so check the whole group before
// changing one.
REXCVAR_DEFINE_STRING(keybind_a, "Semicolon,Space", "Input", "Keys for the A button");
REXCVAR_DEFINE_STRING(keybind_b, "Quote,Backspace", "Input", "Keys for the B button");
REXCVAR_DEFINE_STRING(keybind_x, "L", "Input", "Keys for the X button");
REXCVAR_DEFINE_STRING(keybind_y, "P", "Input", "Keys for the Y button");
REXCVAR_DEFINE_STRING(keybind_left_shoulder, "1", "Input", "Keys for the left bumper");
REXCVAR_DEFINE_STRING(keybind_right_shoulder, "3", "Input", "Keys for the right bumper");
REXCVAR_DEFINE_STRING(keybind_left_trigger, "Q,I", "Input", "Keys for the left trigger");
REXCVAR_DEFINE_STRING(keybind_right_trigger, "E,O", "Input", "Keys for the right trigger");
REXCVAR_DEFINE_STRING(keybind_lstick_up, "W", "Input", "Keys for left stick up");
REXCVAR_DEFINE_STRING(keybind_lstick_down, "S", "Input", "Keys for left stick down");
REXCVAR_DEFINE_STRING(keybind_lstick_left, "A", "Input", "Keys for left stick left");
REXCVAR_DEFINE_STRING(keybind_lstick_right, "D", "Input", "Keys for left stick right");
REXCVAR_DEFINE_STRING(keybind_lstick_press, "F", "Input", "Keys for pressing the left stick");
REXCVAR_DEFINE_STRING(keybind_rstick_up, "Up", "Input", "Keys for right stick up");
REXCVAR_DEFINE_STRING(keybind_rstick_down, "Down", "Input", "Keys for right stick down");
REXCVAR_DEFINE_STRING(keybind_rstick_left, "Left", "Input", "Keys for right stick left");
REXCVAR_DEFINE_STRING(keybind_rstick_right, "Right", "Input", "Keys for right stick right");
REXCVAR_DEFINE_STRING(keybind_rstick_press, "K", "Input", "Keys for pressing the right stick");
// The D-pad uses the same arrow keys as the right stick, told apart only by the Shift+ prefix.
// Rebinding one group to other keys should take the other into account.
REXCVAR_DEFINE_STRING(keybind_dpad_up, "Shift+Up", "Input", "Keys for D-pad up");
REXCVAR_DEFINE_STRING(keybind_dpad_down, "Shift+Down", "Input", "Keys for D-pad down");
REXCVAR_DEFINE_STRING(keybind_dpad_left, "Shift+Left", "Input", "Keys for D-pad left");
REXCVAR_DEFINE_STRING(keybind_dpad_right, "Shift+Right", "Input", "Keys for D-pad right");
REXCVAR_DEFINE_STRING(keybind_back, "Z,Tab", "Input", "Keys for the View / Back button");
REXCVAR_DEFINE_STRING(keybind_start, "X,Return", "Input", "Keys for the Menu / Start button");
