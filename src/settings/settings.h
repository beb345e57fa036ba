// Game settings: the program's own settings flags, the key tables, the settings store that the
// launcher edits (shared values plus per-game values), its files, and applying the settings to
// the runtime's flags at start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/game_table.h"
#include "core/setting_keys.h"
#include "qlx/settings_store.h"
#include "settings/settings_flag_list.h"

namespace qlx {
class TextFileSettings;
}

namespace cvn {

// ---------------------------------------------------------------------------------------------
// Settings flags. Each has a variable of its kind holding the current value, registered with the
// kit's flag registry during static initialisation in the order of CVN_SETTINGS_FLAGS
// (settings/settings_flag_list.h), the order of kSettingsFlagNames. The variables are read
// directly by the start-up code and the window host; everyone else goes through the registry by
// name.

namespace flags {
// The variable of a key's flag: bool, int32_t or std::string.
template <typename Key>
struct FlagVariable;
template <>
struct FlagVariable<qlx::BoolSettingKey> {
  using type = bool;
};
template <>
struct FlagVariable<qlx::IntSettingKey> {
  using type = int32_t;
};
template <>
struct FlagVariable<qlx::TextSettingKey> {
  using type = std::string;
};
template <typename Key>
using FlagVariableOf = typename FlagVariable<std::remove_cv_t<Key>>::type;

#define CVN_DECLARE_SETTINGS_FLAG(variable, key, help) extern FlagVariableOf<decltype(keys::key)> variable;
CVN_SETTINGS_FLAGS(CVN_DECLARE_SETTINGS_FLAG)
#undef CVN_DECLARE_SETTINGS_FLAG
}  // namespace flags

inline constexpr std::string_view kSettingsFlagCategory = "Corvane";

// The flags' names in registration order.
#define CVN_SETTINGS_FLAG_NAME(variable, key, help) keys::key,
inline constexpr auto kSettingsFlagNames =
    std::to_array<std::string_view>({CVN_SETTINGS_FLAGS(CVN_SETTINGS_FLAG_NAME)});
#undef CVN_SETTINGS_FLAG_NAME

// One-shot flags: return the value and reset the flag to its default in the same step.
bool TakeSkipLauncher();
bool TakeLauncherHandoff();

// Value rules of the flag kinds.
// Bool: true only for exactly "1", "yes" or "true"; every other text is false.
bool ParseBoolFlagText(std::string_view text);
// Integer: optional "-" then digits from the start, stopping at the first non-digit; none when
// there is no digit or the number is outside the signed 32-bit range.
std::optional<int32_t> ParseIntFlagText(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Key tables.

// The settings the settings layer manages (snapshot, save, reset): the fixed keys, then the
// key-binding flags, then the player-name flags. Built during static initialisation.
extern const std::vector<std::string> PlayerSettingKeys;
// The values the game window is created with.
extern const std::vector<std::string> WindowRestartKeys;
// The settings kept per game.
inline constexpr auto PerGameSettingKeys = std::to_array<std::string_view>(
    {keys::kSkipIntro, keys::kFrameRate, keys::kAspectRatio, keys::kUpscaler, keys::kUpscaleQuality});

bool IsPerGameKey(std::string_view key);

struct KeyBindingInfo {
  std::string_view flag;
  std::string_view label;
  std::string_view default_keys;  // key names joined by commas
};
extern const std::array<KeyBindingInfo, 24> KeyBindingRow;

struct PlayerNameInfo {
  qlx::TextSettingKey system_flag;  // its default is the name a blank or invalid entry falls back to
  std::string_view kit_flag;
  std::string_view label;
  uint32_t forward_default;  // a name equal to the default still reaches the kit flag
};
extern const std::array<PlayerNameInfo, 4> PlayerNameSetting;

struct AspectRatioInfo {
  uint32_t id;
  std::string_view key;
  std::string_view label;
  uint32_t numerator;
  uint32_t denominator;
  uint32_t default_window_width;
  uint32_t default_window_height;
};
extern const std::array<AspectRatioInfo, 6> AspectRatioChoice;
// The key of row 0: the flag's default and the value of any text that names no row.
inline constexpr std::string_view kDefaultAspectRatio = keys::kAspectRatio.default_value;

// Row id of an aspect key: exact, case-sensitive; 0 for any other text.
uint32_t FindAspectRatio(std::string_view key);
// The row of an id; ids of 6 or more read row 0.
const AspectRatioInfo& AspectRatioRow(uint32_t id);

inline constexpr std::array<int32_t, 8> FrameRateChoices = {30, 60, 90, 120, 144, 165, 240, 0};
inline constexpr int32_t kDefaultFrameRate = keys::kFrameRate.default_value;
bool IsFrameRateChoice(int32_t rate);
// A rate outside FrameRateChoices counts as 60.
int32_t EffectiveFrameRate(int32_t rate);
// "Unlimited", "<rate> - Original" or "<rate>".
std::string FrameRateLabel(int32_t rate, uint32_t native_rate);

struct UpscaleQualityInfo {
  uint32_t id;
  std::string_view key;
  std::string_view label;
  double scale;
};
extern const std::array<UpscaleQualityInfo, 4> UpscaleQualityChoice;
// Row id of a quality key; 0 for any other text.
uint32_t FindUpscaleQuality(std::string_view key);
// The row of an id; ids of 4 or more read row 0.
const UpscaleQualityInfo& UpscaleQualityRow(uint32_t id);

// ---------------------------------------------------------------------------------------------
// Value rules shared by loading, saving and the start-up steps.

// Frame-rate rule: a whole base-10 number (strtol manner) between 0 and 100000 that is one of
// the choices, rewritten in decimal; "60" otherwise.
std::string NormalizeFrameRateText(std::string_view text);
// Aspect rule: the key of the FindAspectRatio row.
std::string NormalizeAspectRatioText(std::string_view text);

// Player-name rule: after trimming U+0020 at both ends, non-empty, well-formed UTF-8 without
// control characters, at most 15 bytes.
bool IsValidPlayerName(std::string_view name);
// The name check behind that rule; its checks run in this order, so the first that fails names
// the result.
enum class PlayerNameCheck : int32_t {
  kValid = 0,
  kEmpty = 1,
  kUnusableCharacter = 2,  // not well-formed UTF-8, or a control character
  kTooManyCharacters = 3,  // more than 15 characters
  kTooManyBytes = 4,       // 16 bytes or more
};
PlayerNameCheck CheckPlayerName(std::string_view name);
// The same checks on the untrimmed text, with an empty text accepted: what a name field allows
// while the user is typing.
PlayerNameCheck CheckTypedPlayerName(std::string_view text);
std::string_view TrimBlanks(std::string_view text);

struct RenderSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
inline constexpr uint32_t kRenderHeight = 720;
// 720 x numerator / denominator, to the nearest multiple of 16 (halves up).
uint32_t RenderWidth(const AspectRatioInfo& aspect);
// "<width>x<height>" of a size packed with the width in the low 32 bits.
std::string FormatResolution(uint64_t packed);
inline uint64_t PackResolution(uint32_t width, uint32_t height) { return (uint64_t{height} << 32) | width; }
// The size the game draws at before the upscaler, for a quality scale.
RenderSize UpscalerSourceSize(uint32_t render_width, double scale);
// 4 ms unlimited or fast, 16 ms below 30 fps, else 500 / rate.
int32_t AsyncShaderWaitMs(int32_t frame_rate);

// ---------------------------------------------------------------------------------------------
// The settings store.

using SettingsMap = std::map<std::string, std::string, std::less<>>;

class GameSettings : public qlx::SettingsStore {
 public:
  GameSettings();
  ~GameSettings() override;

  std::string Get(std::string_view key, std::string_view fallback) const override;
  void Set(std::string_view key, std::string value) override;
  bool Save() override;
  void ResetToDefaults() override;

  // Settings go one way: files into the store, the store into the flags. The kit has already
  // put the built-in defaults, corvane.toml and the command line into the flags; the store takes
  // that as its lowest layer, reads settings.toml over it (not over the command line) and each
  // game's file over both for the per-game keys. LoadPlayerSettings runs as soon as logging is
  // up (the log and the graphics card read the shared values); LoadGameFiles once the user-data
  // folder is migrated; ApplyGameValues writes the selected game's values before the runtime.
  void Load(const std::filesystem::path& settings_file,
            const std::filesystem::path& shipped_config);
  // Reads settings.toml when it exists and writes what it gives to the flags.
  void LoadPlayerSettings(const std::filesystem::path& settings_file,
                          const std::filesystem::path& shipped_config);
  void LoadGameFiles();
  // The text the command line gave a managed setting, as the kit read it.
  std::optional<std::string> CommandLineValue(std::string_view key) const;
  std::filesystem::path GameSettingsPath(GameId id) const;
  // The selected game's file as the user finds it beside settings.toml
  // ("cvn2/game_settings.toml") when that file holds the key; empty otherwise.
  std::string PerGameValueSource(std::string_view key) const;
  void SetSelectedGame(GameId id);
  void SyncLateFlags();
  // A value that start-up chose after the files were read (the graphics card's index): both
  // what the files hold and what the launcher shows, so it counts as no change.
  void KeepChosenValue(std::string_view key, const std::string& text);
  // Records the current texts of the WindowRestartKeys flags as the values the window is created
  // with, replacing an earlier record.
  void CaptureWindowValues();
  bool SaveGameValues(GameId id);
  // Writes the entries to the shared file as given; the maps are not touched.
  bool SaveNow(const SettingsMap& entries);

  std::filesystem::path settings_path;
  std::filesystem::path defaults_path;
  SettingsMap baseline;
  SettingsMap values;
  std::map<GameId, SettingsMap> game_baseline;
  std::map<GameId, SettingsMap> game_values;
  GameId selected_game = GameId::Cvn1Gold;
  std::set<std::string, std::less<>> late_keys;
  SettingsMap command_line_values;  // managed keys the command line gave
  SettingsMap window_values;  // as CaptureWindowValues last recorded them

 private:
  void RepairPlayerNames();
  // corvane.toml's values as a start without settings.toml would take them, read once.
  const SettingsMap& ShippedDefaults();
  std::optional<SettingsMap> shipped_defaults_;
  // Logs the failure and the file's reason, and keeps the reason for the launcher.
  void ReportSaveFailure(const qlx::TextFileSettings& file, const std::string& message);
};

// The per-game values a game_settings.toml gives, read line by line (a bad line is skipped with a
// warning, the last of a repeated key wins); empty when it is missing or unreadable.
SettingsMap ReadGameValues(const std::filesystem::path& path);

// The written form of a value: a TOML basic string for text flags, the text itself otherwise.
std::string FormatSettingValue(std::string_view key, std::string_view value);
// TOML basic string of a text.
std::string QuoteSettingText(std::string_view text);
// Entries of `current` that `baseline` lacks or holds with another text, in key order.
std::vector<std::pair<std::string, std::string>> ChangedEntries(const SettingsMap& baseline,
                                                                const SettingsMap& current);

// Header comments of new settings files.
std::string SharedSettingsHeader();
std::string GameSettingsHeader(const GameDefinition& game);

struct WindowPlacement {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool maximized = false;
};
WindowPlacement ReadLauncherPlacement();

// ---------------------------------------------------------------------------------------------
// Applying the settings to the runtime's flags at start.

// Writes the chosen adapter's index to d3d12_adapter and cvn_graphics_adapter and returns it;
// none when no adapter is usable.
std::optional<std::string> ApplyGraphicsAdapter();
void ApplyUpscalerEffect(qlx::SettingsStore& store);
void ApplyGameValues(const GameSettings& settings);
void ApplyPlayerNames();
void ApplyAsyncShaderWait();
bool UsesHostRenderTargets();
// native_2x_msaa opposite to cvn_msaa_compatibility, when host render targets are in use.
void ApplyMsaaCompatibility();
void ApplyDynamicPageStreaming(std::optional<GameId> own_game);
void LogUpscaling();
void ApplyAspectRatio();
// Resets window_width, window_height, video_mode_width and video_mode_height.
void ResetWindowSizeFlags();
// The game program's sequence of the path-finalising step, in the required order.
void ApplySettingsForGame(const GameSettings& settings, std::optional<GameId> own_game);

// The "Upscaling: ..." text of the current flags.
std::string UpscalingSummary();

#if defined(CVN_TEST_SEAMS)
// Forgets the cached answer of UsesHostRenderTargets.
void ResetHostRenderTargetsCacheForTesting();
#endif

}  // namespace cvn
