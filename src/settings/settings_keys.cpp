// Key tables and the value rules built on them.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "qlx/utf8.h"
#include "settings/settings.h"

namespace cvn {

namespace {

// Gives 23 fixed keys, then the 24 key bindings, then the 4 player names. It reads the two tables
// below, so PlayerSettingKeys, which calls it, is defined after them.
std::vector<std::string> BuildPlayerSettingKeys() {
  static constexpr auto kFixedKeys = std::to_array<std::string_view>({
      keys::kLauncher,
      keys::kGame,
      keys::kFullscreen,
      keys::kWindowWidth,
      keys::kWindowHeight,
      keys::kMonitor,
      keys::kAllowTearing,
      keys::kGraphicsAdapter,
      keys::kAspectRatio,
      keys::kResolutionScale,
      keys::kUpscaler,
      keys::kUpscaleQuality,
      keys::kSwapPostEffect,
      keys::kMsaaCompatibility,
      keys::kAnisotropicOverride,
      keys::kHdText,
      keys::kSkipIntro,
      keys::kFrameRate,
      keys::kShowFps,
      keys::kShowRenderResolution,
      keys::kShowFrameCounter,
      keys::kDetailedLogging,
      keys::kMnkMode,
  });
  std::vector<std::string> keys(kFixedKeys.begin(), kFixedKeys.end());
  for (const KeyBindingInfo& row : KeyBindingRow) keys.emplace_back(row.flag);
  for (const PlayerNameInfo& row : PlayerNameSetting) keys.emplace_back(row.system_flag);
  return keys;
}

}  // namespace

// The last text of a row lists key names: a comma separates alternatives and a plus joins a
// modifier, so the arrow keys alone are the right stick and with Shift the D-pad. Each row's flag
// also becomes a player setting key.
const std::array<KeyBindingInfo, 24> KeyBindingRow = {{
    {"keybind_a", "A", "Semicolon,Space"},
    {"keybind_b", "B", "Quote,Backspace"},
    {"keybind_x", "X", "L"},
    {"keybind_y", "Y", "P"},
    {"keybind_left_shoulder", "Left bumper", "1"},
    {"keybind_right_shoulder", "Right bumper", "3"},
    {"keybind_left_trigger", "Left trigger", "Q,I"},
    {"keybind_right_trigger", "Right trigger", "E,O"},
    {"keybind_lstick_up", "Left stick up", "W"},
    {"keybind_lstick_down", "Left stick down", "S"},
    {"keybind_lstick_left", "Left stick left", "A"},
    {"keybind_lstick_right", "Left stick right", "D"},
    {"keybind_lstick_press", "Left stick press", "F"},
    {"keybind_rstick_up", "Right stick up", "Up"},
    {"keybind_rstick_down", "Right stick down", "Down"},
    {"keybind_rstick_left", "Right stick left", "Left"},
    {"keybind_rstick_right", "Right stick right", "Right"},
    {"keybind_rstick_press", "Right stick press", "K"},
    {"keybind_dpad_up", "D-pad up", "Shift+Up"},
    {"keybind_dpad_down", "D-pad down", "Shift+Down"},
    {"keybind_dpad_left", "D-pad left", "Shift+Left"},
    {"keybind_dpad_right", "D-pad right", "Shift+Right"},
    {"keybind_back", "View / Back", "Z,Tab"},
    {"keybind_start", "Menu / Start", "X,Return"},
}};

// The last number is the forward_default that ApplyPlayerNames tests: only player 1 passes its
// default name on to the runtime.
const std::array<PlayerNameInfo, 4> PlayerNameSetting = {{
    {keys::kPlayer1Name, "local_player_1_name", "Player 1", 1},
    {keys::kPlayer2Name, "local_player_2_name", "Player 2", 0},
    {keys::kPlayer3Name, "local_player_3_name", "Player 3", 0},
    {keys::kPlayer4Name, "local_player_4_name", "Player 4", 0},
}};

// Each id must equal the row's position, because FindAspectRatio returns the id and AspectRatioRow
// uses it as an index. Row 0 is also the fallback for unknown keys.
const std::array<AspectRatioInfo, 6> AspectRatioChoice = {{
    {0, kDefaultAspectRatio, "16:9 Original", 16, 9, 1280, 720},
    {1, "16:10", "16:10", 16, 10, 1280, 800},
    {2, "21:9", "21:9 Ultrawide", 21, 9, 1680, 720},
    {3, "32:9", "32:9 Super Ultrawide", 32, 9, 1920, 540},
    {4, "4:3", "4:3", 4, 3, 1024, 768},
    {5, "5:4", "5:4", 5, 4, 1280, 1024},
}};

// The number is a divisor for each side, so 2.0 draws half the width and half the height. Ids must
// equal positions here too, and QualityRowOf in startup_diagnostics.cpp repeats them, so both
// change together.
const std::array<UpscaleQualityInfo, 4> UpscaleQualityChoice = {{
    {0, "native", "Native", 1.0},
    {1, "quality", "Quality", 1.5},
    {2, "balanced", "Balanced", 1.7},
    {3, "performance", "Performance", 2.0},
}};

// Names only, not flag references, so their order against the flag registrars does not matter.
const std::vector<std::string> PlayerSettingKeys = BuildPlayerSettingKeys();
const std::vector<std::string> WindowRestartKeys = {
    std::string(keys::kWindowWidth), std::string(keys::kWindowHeight), std::string(keys::kMonitor),
    std::string(keys::kAllowTearing), std::string(keys::kGraphicsAdapter)};

bool IsPerGameKey(std::string_view key) {
  for (std::string_view per_game : PerGameSettingKeys) {
    if (per_game == key) return true;
  }
  return false;
}

// The match is exact. An unknown key gives 0, which callers cannot tell from a real match on the
// first row.
uint32_t FindAspectRatio(std::string_view key) {
  for (const AspectRatioInfo& row : AspectRatioChoice) {
    if (row.key == key) return row.id;
  }
  return 0;
}

// An id past the end gives row 0, so the reference is valid for any id; it points into a static
// table.
const AspectRatioInfo& AspectRatioRow(uint32_t id) {
  return AspectRatioChoice[id < AspectRatioChoice.size() ? id : 0];
}

bool IsFrameRateChoice(int32_t rate) {
  for (int32_t choice : FrameRateChoices) {
    if (choice == rate) return true;
  }
  return false;
}

int32_t EffectiveFrameRate(int32_t rate) { return IsFrameRateChoice(rate) ? rate : kDefaultFrameRate; }

// With a native rate of 60, a rate of 60 reads "60 - Original" and 120 reads "120".
std::string FrameRateLabel(int32_t rate, uint32_t native_rate) {
  if (rate == 0) return "Unlimited";
  std::string label = std::to_string(rate);
  if (rate > 0 && static_cast<uint32_t>(rate) == native_rate) label += " - Original";
  return label;
}

uint32_t FindUpscaleQuality(std::string_view key) {
  for (const UpscaleQualityInfo& row : UpscaleQualityChoice) {
    if (row.key == key) return row.id;
  }
  return 0;
}

const UpscaleQualityInfo& UpscaleQualityRow(uint32_t id) {
  return UpscaleQualityChoice[id < UpscaleQualityChoice.size() ? id : 0];
}

// The result is a rate on offer, written plainly ("060" becomes "60"), or the default rate for
// empty, partly numeric, negative or unlisted input.
std::string NormalizeFrameRateText(std::string_view text) {
  // strtol needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (!copy.empty()) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(copy.c_str(), &end, 10);
    // Something was read, nothing was left over and the value fitted a long. "60fps" fails because
    // reading stops at the 'f'. errno is cleared above because strtol does not reset it on
    // success.
    const bool whole = end != copy.c_str() && *end == '\0' && errno != ERANGE;
    // The upper bound comes before the cast: where long has 64 bits, 4294967356 would otherwise
    // wrap to 60.
    if (whole && value >= 0 && value <= 100000 && IsFrameRateChoice(static_cast<int32_t>(value))) {
      return std::to_string(value);
    }
  }
  return std::to_string(kDefaultFrameRate);
}

std::string NormalizeAspectRatioText(std::string_view text) {
  return std::string(AspectRatioRow(FindAspectRatio(text)).key);
}

// Strips spaces only, not tabs or line ends. The result is a view into the argument and lasts no
// longer than the text behind it.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

namespace {

bool IsControlCharacter(uint32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F);
}

}  // namespace

bool IsValidPlayerName(std::string_view name) { return CheckPlayerName(name) == PlayerNameCheck::kValid; }

// Judges the text as it stands, blanks included, and accepts empty text, which CheckPlayerName
// does not. With several problems the first in this order is reported: characters, then character
// count, then bytes.
PlayerNameCheck CheckTypedPlayerName(std::string_view text) {
  if (text.empty()) return PlayerNameCheck::kValid;
  size_t characters = 0;
  bool ok = true;
  for (size_t at = 0; at < text.size(); ++characters) {
    // DecodeUtf8 has to move the position on, as the loop header only counts characters. ok turns
    // false for text that does not decode.
    const char32_t value = qlx::DecodeUtf8(text, at, ok);
    if (!ok || IsControlCharacter(value)) return PlayerNameCheck::kUnusableCharacter;
  }
  if (characters > 15) return PlayerNameCheck::kTooManyCharacters;
  // Both limits are needed: 15 plain letters take 15 bytes and pass, while 8 two-byte letters are
  // few enough but take 16 bytes and fail.
  if (text.size() >= 16) return PlayerNameCheck::kTooManyBytes;
  return PlayerNameCheck::kValid;
}

// Trims first, so blanks at the ends do not count towards the limits, and a name of blanks alone
// is kEmpty.
PlayerNameCheck CheckPlayerName(std::string_view name) {
  const std::string_view trimmed = TrimBlanks(name);
  if (trimmed.empty()) return PlayerNameCheck::kEmpty;
  return CheckTypedPlayerName(trimmed);
}

// The low 32 bits hold the width and the high 32 bits the height: 0x000002D000000500 gives
// "1280x720".
std::string FormatResolution(uint64_t packed) {
  return std::to_string(static_cast<uint32_t>(packed)) + "x" + std::to_string(static_cast<uint32_t>(packed >> 32));
}

// Rounds the exact width to the nearest multiple of 16 by adding half the divisor first. For 21:9
// at a height of 720: (21 * 720 + 72) / 144 = 105, times 16 = 1680.
uint32_t RenderWidth(const AspectRatioInfo& aspect) {
  const uint64_t numerator = uint64_t{aspect.numerator} * kRenderHeight + uint64_t{aspect.denominator} * 8;
  const uint64_t denominator = uint64_t{aspect.denominator} * 16;
  // The division must come first; dropping its remainder is what makes the result a multiple of
  // 16.
  return static_cast<uint32_t>(numerator / denominator * 16);
}

// Divides both sides by the scale, then rounds the width to a multiple of 16 and the height to one
// of 8. For 1280x720 at 1.5, 853.3 becomes 848 and 480 stays, giving 848x480.
RenderSize UpscalerSourceSize(uint32_t render_width, double scale) {
  // An exact comparison is enough because 1.0 comes straight from the table or a literal. The full
  // size is returned without rounding.
  if (scale == 1.0) return {render_width, kRenderHeight};
  const long width = 16 * std::lround(render_width / scale * 0.0625);
  const long height = 8 * std::lround(kRenderHeight / scale * 0.125);
  // The floors keep a large scale from rounding a side down to 0.
  return {static_cast<uint32_t>(width < 16 ? 16 : width), static_cast<uint32_t>(height < 8 ? 8 : height)};
}

// Half a frame in milliseconds, kept between 4 and 16: 30 gives 16, 60 gives 8 and 125 gives 4.
// From 126 on the division would give 3, so 4 is returned instead. Zero, the unlimited rate, and
// negative rates also give 4.
int32_t AsyncShaderWaitMs(int32_t frame_rate) {
  if (frame_rate <= 0) return 4;
  if (frame_rate < 30) return 16;
  if (frame_rate < 126) return 500 / frame_rate;
  return 4;
}

}  // namespace cvn
