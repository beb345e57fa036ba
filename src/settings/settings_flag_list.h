// The program's own settings flags, in registration order: each flag's variable (named as its
// key), the key it is registered from (src/core/setting_keys.h gives its name, type and default)
// and its help text. This one list declares and defines each flag's variable (cvn::flags),
// registers the flag (settings_flags.cpp) and names it in kSettingsFlagNames (settings.h);
// corvane.toml is written from the registered flags at build time, in this order.
#pragma once

// Each use passes a macro as X that takes a variable, a key and a help text. The key is written
// without keys::, which the macro adds, and the variable's type follows from the key. The variable
// must be spelled exactly like the key's name, or the static_assert in settings_flags.cpp stops
// the build. A new flag needs one row here and its key; moving a row changes the registration
// order. Notes between rows must be block comments, because the joined lines would let a //
// comment swallow all the rows after it.
#define CVN_SETTINGS_FLAGS(X)                                                                       \
  X(cvn_launcher, kLauncher,                                                                        \
    "Show the launcher before the game starts (hold Shift at start to force it)")                   \
  X(cvn_game, kGame, "Game the launcher has selected: cvn1, cvn1-gold or cvn2")                     \
  X(cvn_games_root, kGamesRoot,                                                                     \
    "Folder holding the game folders and disc images (default: game next to the program)")          \
  /* one-shot: read through TakeSkipLauncher */                                                     \
  X(cvn_skip_launcher, kSkipLauncher,                                                               \
    "Skip the launcher once (set when the launcher restarts the game)")                             \
  /* one-shot: read through TakeLauncherHandoff */                                                  \
  X(cvn_launcher_handoff, kLauncherHandoff,                                                         \
    "Bring the window forward once (set by the launcher's Play)")                                   \
  X(cvn_skip_intro, kSkipIntro, "Start directly at the title screen")                               \
  X(cvn_frame_rate, kFrameRate,                                                                     \
    "Frame rate: 30, 60 (original), 90, 120, 144, 165, 240 or 0 for unlimited")                     \
  X(cvn_show_fps, kShowFps, "Show the frame rate in the window title")                              \
  X(cvn_show_render_resolution, kShowRenderResolution,                                              \
    "Show the render resolution in the window title")                                               \
  X(cvn_show_frame_counter, kShowFrameCounter,                                                      \
    "Show the frame counter in the corner (F2 toggles it)")                                         \
  X(cvn_msaa_compatibility, kMsaaCompatibility,                                                     \
    "Draw the game's 2x MSAA render targets with 4x MSAA, for GPUs or drivers whose native 2x "     \
    "MSAA misrenders (sets native_2x_msaa; unused with rasterizer-ordered views)")                  \
  X(cvn_hd_text, kHdText,                                                                           \
    "Rebuild in-game text and controller icons at higher resolution (CVN1 and Gold Edition, "       \
    "applied at start)")                                                                            \
  X(cvn_aspect_ratio, kAspectRatio,                                                                 \
    "Aspect ratio the game renders in: 16:9, 16:10, 21:9, 32:9, 4:3 or 5:4 (applied at start)")     \
  X(cvn_upscaler, kUpscaler,                                                                        \
    "Upscaler from the game's picture to the window: off or fsr (AMD FSR 1, applied at start)")     \
  X(cvn_upscale_quality, kUpscaleQuality,                                                           \
    "With an upscaler, draw below the Render resolution: native, quality, balanced or performance") \
  X(cvn_graphics_adapter, kGraphicsAdapter,                                                         \
    "Graphics card: the index d3d12_adapter takes; anything else uses the first (applied at "       \
    "start)")                                                                                       \
  X(cvn_player_1_name, kPlayer1Name,                                                                \
    "Name shown for local player 1 in every game; save data is not affected")                       \
  X(cvn_player_2_name, kPlayer2Name,                                                                \
    "Name shown for local player 2 in every game; save data is not affected")                       \
  X(cvn_player_3_name, kPlayer3Name,                                                                \
    "Name shown for local player 3 in every game; save data is not affected")                       \
  X(cvn_player_4_name, kPlayer4Name,                                                                \
    "Name shown for local player 4 in every game; save data is not affected")                       \
  X(cvn_launcher_x, kLauncherX, "Launcher window left edge, written by the launcher")               \
  X(cvn_launcher_y, kLauncherY, "Launcher window top edge, written by the launcher")                \
  X(cvn_launcher_width, kLauncherWidth, "Launcher window restored width, written by the launcher")  \
  X(cvn_launcher_height, kLauncherHeight,                                                           \
    "Launcher window restored height, written by the launcher")                                     \
  X(cvn_launcher_maximized, kLauncherMaximized, "Launcher window was maximized when closed")        \
  X(cvn_launcher_fullscreen, kLauncherFullscreen,                                                   \
    "Launcher was left in its own F11 fullscreen, written by the launcher")
