// The program's own settings flags, registered with the kit's flag registry in table order.
#include <limits>

#include "rex/cvar.h"
#include "settings/settings.h"

namespace cvn {

namespace flags {
bool cvn_launcher = true;
std::string cvn_game = "cvn1-gold";
std::string cvn_games_root;
bool cvn_skip_launcher = false;
bool cvn_launcher_handoff = false;
bool cvn_skip_intro = false;
int32_t cvn_frame_rate = kDefaultFrameRate;
bool cvn_show_fps = true;
bool cvn_show_render_resolution = false;
bool cvn_show_frame_counter = false;
bool cvn_msaa_compatibility = false;
bool cvn_hd_text = true;
std::string cvn_aspect_ratio{kDefaultAspectRatio};
std::string cvn_upscaler = "off";
std::string cvn_upscale_quality = "native";
std::string cvn_graphics_adapter = "auto";
std::string cvn_player_1_name = "Player 1";
std::string cvn_player_2_name = "Player 2";
std::string cvn_player_3_name = "Player 3";
std::string cvn_player_4_name = "Player 4";
int32_t cvn_launcher_x = 0;
int32_t cvn_launcher_y = 0;
int32_t cvn_launcher_width = 0;
int32_t cvn_launcher_height = 0;
bool cvn_launcher_maximized = false;
bool cvn_launcher_fullscreen = false;
}  // namespace flags

bool ParseBoolFlagText(std::string_view text) {
  return text == "1" || text == "yes" || text == "true";
}

std::optional<int32_t> ParseIntFlagText(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t magnitude = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

namespace {

rex::cvar::FlagEntry BaseEntry(const char* name, uint32_t kind, std::string_view default_text,
                               const char* help) {
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.kind = kind;
  entry.category = std::string(kSettingsFlagCategory);
  entry.help = help;
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = static_cast<rex::cvar::Lifecycle>(1);
  entry.default_text = std::string(default_text);
  entry.hidden = false;
  entry.value_source = 0;
  return entry;
}

rex::cvar::FlagEntry BoolEntry(const char* name, bool* value, const char* default_text,
                               const char* help) {
  rex::cvar::FlagEntry entry = BaseEntry(name, rex::cvar::kKindBool, default_text, help);
  entry.parse = [value](std::string_view text) {
    *value = ParseBoolFlagText(text);
    return true;
  };
  entry.text = [value] { return std::string(*value ? "true" : "false"); };
  return entry;
}

rex::cvar::FlagEntry IntEntry(const char* name, int32_t* value, int32_t default_value, const char* help) {
  rex::cvar::FlagEntry entry = BaseEntry(name, rex::cvar::kKindInt32, std::to_string(default_value), help);
  entry.parse = [value](std::string_view text) {
    const std::optional<int32_t> parsed = ParseIntFlagText(text);
    if (!parsed) return false;
    *value = *parsed;
    return true;
  };
  entry.text = [value] { return std::to_string(*value); };
  return entry;
}

rex::cvar::FlagEntry TextEntry(const char* name, std::string* value, std::string_view default_text,
                               const char* help) {
  rex::cvar::FlagEntry entry = BaseEntry(name, rex::cvar::kKindText, default_text, help);
  entry.parse = [value](std::string_view text) {
    value->assign(text);
    return true;
  };
  entry.text = [value] { return *value; };
  return entry;
}

using rex::cvar::FlagRegistrar;
using namespace flags;

// Registration order is the order of these definitions.
FlagRegistrar reg_launcher{BoolEntry(
    "cvn_launcher", &cvn_launcher, "true",
    "Show the launcher before the game starts (hold Shift at start to force it)")};
FlagRegistrar reg_game{TextEntry("cvn_game", &cvn_game, "cvn1-gold",
                                 "Game the launcher has selected: cvn1, cvn1-gold or cvn2")};
FlagRegistrar reg_games_root{TextEntry(
    "cvn_games_root", &cvn_games_root, "",
    "Folder holding the game folders and disc images (default: game next to the program)")};
FlagRegistrar reg_skip_launcher{
    BoolEntry("cvn_skip_launcher", &cvn_skip_launcher, "false",
              "Skip the launcher once (set when the launcher restarts the game)")};
FlagRegistrar reg_launcher_handoff{BoolEntry("cvn_launcher_handoff", &cvn_launcher_handoff,
                                             "false",
                                             "Bring the window forward once (set by the launcher's Play)")};
FlagRegistrar reg_skip_intro{
    BoolEntry("cvn_skip_intro", &cvn_skip_intro, "false", "Start directly at the title screen")};
FlagRegistrar reg_frame_rate{IntEntry(
    "cvn_frame_rate", &cvn_frame_rate, kDefaultFrameRate,
    "Frame rate: 30, 60 (original), 90, 120, 144, 165, 240 or 0 for unlimited")};
FlagRegistrar reg_show_fps{
    BoolEntry("cvn_show_fps", &cvn_show_fps, "true", "Show the frame rate in the window title")};
FlagRegistrar reg_show_render_resolution{
    BoolEntry("cvn_show_render_resolution", &cvn_show_render_resolution, "false",
              "Show the render resolution in the window title")};
FlagRegistrar reg_show_frame_counter{
    BoolEntry("cvn_show_frame_counter", &cvn_show_frame_counter, "false",
              "Show the frame counter in the corner (F2 toggles it)")};
FlagRegistrar reg_msaa_compatibility{BoolEntry(
    "cvn_msaa_compatibility", &cvn_msaa_compatibility, "false",
    "Draw the game's 2x MSAA render targets with 4x MSAA, for GPUs or drivers whose native 2x "
    "MSAA misrenders (sets native_2x_msaa; unused with rasterizer-ordered views)")};
FlagRegistrar reg_hd_text{BoolEntry("cvn_hd_text", &cvn_hd_text, "true",
                                    "Rebuild in-game text and controller icons at higher "
                                    "resolution (CVN1 and Gold Edition, applied at start)")};
FlagRegistrar reg_aspect_ratio{TextEntry("cvn_aspect_ratio", &cvn_aspect_ratio, kDefaultAspectRatio,
                                         "Aspect ratio the game renders in: 16:9, 16:10, 21:9, "
                                         "32:9, 4:3 or 5:4 (applied at start)")};
FlagRegistrar reg_upscaler{TextEntry(
    "cvn_upscaler", &cvn_upscaler, "off",
    "Upscaler from the game's picture to the window: off or fsr (AMD FSR 1, applied at start)")};
FlagRegistrar reg_upscale_quality{TextEntry(
    "cvn_upscale_quality", &cvn_upscale_quality, "native",
    "With an upscaler, draw below the Render resolution: native, quality, balanced or "
    "performance")};
FlagRegistrar reg_graphics_adapter{TextEntry(
    "cvn_graphics_adapter", &cvn_graphics_adapter, "auto",
    "Graphics card: the index d3d12_adapter takes; anything else uses the first (applied at "
    "start)")};
FlagRegistrar reg_player_1_name{
    TextEntry("cvn_player_1_name", &cvn_player_1_name, "Player 1",
              "Name shown for local player 1 in every game; save data is not affected")};
FlagRegistrar reg_player_2_name{
    TextEntry("cvn_player_2_name", &cvn_player_2_name, "Player 2",
              "Name shown for local player 2 in every game; save data is not affected")};
FlagRegistrar reg_player_3_name{
    TextEntry("cvn_player_3_name", &cvn_player_3_name, "Player 3",
              "Name shown for local player 3 in every game; save data is not affected")};
FlagRegistrar reg_player_4_name{
    TextEntry("cvn_player_4_name", &cvn_player_4_name, "Player 4",
              "Name shown for local player 4 in every game; save data is not affected")};
FlagRegistrar reg_launcher_x{IntEntry("cvn_launcher_x", &cvn_launcher_x, 0,
                                      "Launcher window left edge, written by the launcher")};
FlagRegistrar reg_launcher_y{IntEntry("cvn_launcher_y", &cvn_launcher_y, 0,
                                      "Launcher window top edge, written by the launcher")};
FlagRegistrar reg_launcher_width{
    IntEntry("cvn_launcher_width", &cvn_launcher_width, 0,
             "Launcher window restored width, written by the launcher")};
FlagRegistrar reg_launcher_height{
    IntEntry("cvn_launcher_height", &cvn_launcher_height, 0,
             "Launcher window restored height, written by the launcher")};
FlagRegistrar reg_launcher_maximized{BoolEntry("cvn_launcher_maximized", &cvn_launcher_maximized,
                                               "false", "Launcher window was maximized when closed")};
FlagRegistrar reg_launcher_fullscreen{
    BoolEntry("cvn_launcher_fullscreen", &cvn_launcher_fullscreen, "false",
              "Launcher was left in its own F11 fullscreen, written by the launcher")};

// Takes a one-shot flag's value and puts the flag back to its default.
bool TakeOneShot(bool& value, std::string_view name) {
  const bool taken = value;
  rex::cvar::ResetToDefault(name);
  value = false;
  return taken;
}

}  // namespace

bool TakeSkipLauncher() { return TakeOneShot(cvn_skip_launcher, "cvn_skip_launcher"); }

bool TakeLauncherHandoff() { return TakeOneShot(cvn_launcher_handoff, "cvn_launcher_handoff"); }

}  // namespace cvn
