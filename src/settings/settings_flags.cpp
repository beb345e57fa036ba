// The program's own settings flags, registered with the kit's flag registry in table order.
#include <limits>
#include <utility>

#include "rex/cvar.h"
#include "settings/settings.h"

namespace cvn {

// Each variable takes its key's default when its flag is registered below, during static
// initialisation and before any program code reads it.
namespace flags {
bool cvn_launcher;
std::string cvn_game;
std::string cvn_games_root;
bool cvn_skip_launcher;
bool cvn_launcher_handoff;
bool cvn_skip_intro;
int32_t cvn_frame_rate;
bool cvn_show_fps;
bool cvn_show_render_resolution;
bool cvn_show_frame_counter;
bool cvn_msaa_compatibility;
bool cvn_hd_text;
std::string cvn_aspect_ratio;
std::string cvn_upscaler;
std::string cvn_upscale_quality;
std::string cvn_graphics_adapter;
std::string cvn_player_1_name;
std::string cvn_player_2_name;
std::string cvn_player_3_name;
std::string cvn_player_4_name;
int32_t cvn_launcher_x;
int32_t cvn_launcher_y;
int32_t cvn_launcher_width;
int32_t cvn_launcher_height;
bool cvn_launcher_maximized;
bool cvn_launcher_fullscreen;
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

rex::cvar::FlagEntry BaseEntry(std::string_view name, uint32_t kind, std::string default_text,
                               const char* help) {
  rex::cvar::FlagEntry entry;
  entry.name = std::string(name);
  entry.kind = kind;
  entry.category = std::string(kSettingsFlagCategory);
  entry.help = help;
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = static_cast<rex::cvar::Lifecycle>(1);
  entry.default_text = std::move(default_text);
  entry.hidden = false;
  entry.value_source = 0;
  return entry;
}

rex::cvar::FlagEntry BoolEntry(const qlx::BoolSettingKey& key, bool* value, const char* help) {
  *value = key.default_value;
  rex::cvar::FlagEntry entry = BaseEntry(key.name, rex::cvar::kKindBool, qlx::DefaultText(key), help);
  entry.parse = [value](std::string_view text) {
    *value = ParseBoolFlagText(text);
    return true;
  };
  entry.text = [value] { return std::string(*value ? "true" : "false"); };
  return entry;
}

rex::cvar::FlagEntry IntEntry(const qlx::IntSettingKey& key, int32_t* value, const char* help) {
  *value = key.default_value;
  rex::cvar::FlagEntry entry = BaseEntry(key.name, rex::cvar::kKindInt32, qlx::DefaultText(key), help);
  entry.parse = [value](std::string_view text) {
    const std::optional<int32_t> parsed = ParseIntFlagText(text);
    if (!parsed) return false;
    *value = *parsed;
    return true;
  };
  entry.text = [value] { return std::to_string(*value); };
  return entry;
}

rex::cvar::FlagEntry TextEntry(const qlx::TextSettingKey& key, std::string* value, const char* help) {
  value->assign(key.default_value);
  rex::cvar::FlagEntry entry = BaseEntry(key.name, rex::cvar::kKindText, qlx::DefaultText(key), help);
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
FlagRegistrar reg_launcher{BoolEntry(keys::kLauncher, &cvn_launcher,
    "Show the launcher before the game starts (hold Shift at start to force it)")};
FlagRegistrar reg_game{TextEntry(keys::kGame, &cvn_game,
                                 "Game the launcher has selected: cvn1, cvn1-gold or cvn2")};
FlagRegistrar reg_games_root{TextEntry(keys::kGamesRoot, &cvn_games_root,
    "Folder holding the game folders and disc images (default: game next to the program)")};
FlagRegistrar reg_skip_launcher{
    BoolEntry(keys::kSkipLauncher, &cvn_skip_launcher,
              "Skip the launcher once (set when the launcher restarts the game)")};
FlagRegistrar reg_launcher_handoff{BoolEntry(keys::kLauncherHandoff, &cvn_launcher_handoff,
                                             "Bring the window forward once (set by the launcher's Play)")};
FlagRegistrar reg_skip_intro{
    BoolEntry(keys::kSkipIntro, &cvn_skip_intro, "Start directly at the title screen")};
FlagRegistrar reg_frame_rate{IntEntry(keys::kFrameRate, &cvn_frame_rate,
    "Frame rate: 30, 60 (original), 90, 120, 144, 165, 240 or 0 for unlimited")};
FlagRegistrar reg_show_fps{
    BoolEntry(keys::kShowFps, &cvn_show_fps, "Show the frame rate in the window title")};
FlagRegistrar reg_show_render_resolution{
    BoolEntry(keys::kShowRenderResolution, &cvn_show_render_resolution,
              "Show the render resolution in the window title")};
FlagRegistrar reg_show_frame_counter{
    BoolEntry(keys::kShowFrameCounter, &cvn_show_frame_counter,
              "Show the frame counter in the corner (F2 toggles it)")};
FlagRegistrar reg_msaa_compatibility{BoolEntry(keys::kMsaaCompatibility, &cvn_msaa_compatibility,
    "Draw the game's 2x MSAA render targets with 4x MSAA, for GPUs or drivers whose native 2x "
    "MSAA misrenders (sets native_2x_msaa; unused with rasterizer-ordered views)")};
FlagRegistrar reg_hd_text{BoolEntry(keys::kHdText, &cvn_hd_text,
                                    "Rebuild in-game text and controller icons at higher "
                                    "resolution (CVN1 and Gold Edition, applied at start)")};
FlagRegistrar reg_aspect_ratio{TextEntry(keys::kAspectRatio, &cvn_aspect_ratio,
                                         "Aspect ratio the game renders in: 16:9, 16:10, 21:9, "
                                         "32:9, 4:3 or 5:4 (applied at start)")};
FlagRegistrar reg_upscaler{TextEntry(keys::kUpscaler, &cvn_upscaler,
    "Upscaler from the game's picture to the window: off or fsr (AMD FSR 1, applied at start)")};
FlagRegistrar reg_upscale_quality{TextEntry(keys::kUpscaleQuality, &cvn_upscale_quality,
    "With an upscaler, draw below the Render resolution: native, quality, balanced or "
    "performance")};
FlagRegistrar reg_graphics_adapter{TextEntry(keys::kGraphicsAdapter, &cvn_graphics_adapter,
    "Graphics card: the index d3d12_adapter takes; anything else uses the first (applied at "
    "start)")};
FlagRegistrar reg_player_1_name{
    TextEntry(keys::kPlayer1Name, &cvn_player_1_name,
              "Name shown for local player 1 in every game; save data is not affected")};
FlagRegistrar reg_player_2_name{
    TextEntry(keys::kPlayer2Name, &cvn_player_2_name,
              "Name shown for local player 2 in every game; save data is not affected")};
FlagRegistrar reg_player_3_name{
    TextEntry(keys::kPlayer3Name, &cvn_player_3_name,
              "Name shown for local player 3 in every game; save data is not affected")};
FlagRegistrar reg_player_4_name{
    TextEntry(keys::kPlayer4Name, &cvn_player_4_name,
              "Name shown for local player 4 in every game; save data is not affected")};
FlagRegistrar reg_launcher_x{IntEntry(keys::kLauncherX, &cvn_launcher_x,
                                      "Launcher window left edge, written by the launcher")};
FlagRegistrar reg_launcher_y{IntEntry(keys::kLauncherY, &cvn_launcher_y,
                                      "Launcher window top edge, written by the launcher")};
FlagRegistrar reg_launcher_width{
    IntEntry(keys::kLauncherWidth, &cvn_launcher_width,
             "Launcher window restored width, written by the launcher")};
FlagRegistrar reg_launcher_height{
    IntEntry(keys::kLauncherHeight, &cvn_launcher_height,
             "Launcher window restored height, written by the launcher")};
FlagRegistrar reg_launcher_maximized{BoolEntry(keys::kLauncherMaximized, &cvn_launcher_maximized, "Launcher window was maximized when closed")};
FlagRegistrar reg_launcher_fullscreen{
    BoolEntry(keys::kLauncherFullscreen, &cvn_launcher_fullscreen,
              "Launcher was left in its own F11 fullscreen, written by the launcher")};

// Takes a one-shot flag's value and puts the flag back to its default.
bool TakeOneShot(bool& value, std::string_view name) {
  const bool taken = value;
  rex::cvar::ResetToDefault(name);
  value = false;
  return taken;
}

}  // namespace

bool TakeSkipLauncher() { return TakeOneShot(cvn_skip_launcher, keys::kSkipLauncher); }

bool TakeLauncherHandoff() { return TakeOneShot(cvn_launcher_handoff, keys::kLauncherHandoff); }

}  // namespace cvn
