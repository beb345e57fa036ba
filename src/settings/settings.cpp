// The settings store: shared values over the flags, per-game values from each game's file, and
// writing both kinds of settings file.
#include "settings/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>

#include "qlx/text_file_settings.h"
#include "qlx/utf8.h"
#include "rex/cvar.h"
#include "rex/logging.h"

namespace cvn {

namespace {

using SettingLines = std::map<std::string, int, std::less<>>;

std::string Utf8(const std::filesystem::path& path) { return path.string(); }

// A settings file read line by line, as the kit reads its configuration files: a bad line is
// skipped with a warning naming the file and line, the last line of a repeated key wins. None,
// after the warning "Cannot read {}: {}", when the file cannot be read at all.
std::optional<SettingsMap> ReadSettingsFile(const std::filesystem::path& path, SettingLines* lines_of = nullptr) {
  std::string error;
  const std::optional<std::string> text = rex::cvar::ReadConfigFile(path, &error);
  if (!text) {
    REXLOG("core", spdlog::level::warn, "Cannot read {}: {}", Utf8(path), error);
    return std::nullopt;
  }
  const rex::cvar::ConfigParseResult parsed = rex::cvar::ParseConfigText(*text);
  for (const rex::cvar::ConfigLineError& bad : parsed.errors) {
    REXLOG("core", spdlog::level::warn, "{}:{}: {}", Utf8(path), bad.line, rex::cvar::SkippedLinesText(bad));
  }
  SettingsMap values;
  // Remembers which line gave each accepted key. Lines that are skipped never reach it, so a bad
  // repeat neither replaces an earlier value nor is reported as a replacement.
  rex::cvar::TakenLines taken;
  for (const rex::cvar::ConfigAssignment& assignment : parsed.assignments) {
    if (rex::cvar::IsArrayOrTable(assignment)) {
      REXLOG("core", spdlog::level::warn, "{}:{}: {}", Utf8(path), assignment.line,
             rex::cvar::NotSingleValueText(assignment.key));
      continue;
    }
    if (!qlx::IsValidUtf8(assignment.value)) {
      REXLOG("core", spdlog::level::warn, "{}:{}: the value of {} is not UTF-8 text; line skipped", Utf8(path),
             assignment.line, assignment.key);
      continue;
    }
    if (const std::optional<int> earlier = taken.Take(assignment)) {
      REXLOG("core", spdlog::level::warn, "{}:{}: {}", Utf8(path), assignment.line,
             rex::cvar::ReplacedLineText(assignment.key, *earlier));
    }
    values.insert_or_assign(assignment.key, assignment.value);
    if (lines_of != nullptr) lines_of->insert_or_assign(assignment.key, assignment.line);
  }
  return values;
}

// An unknown key falls back to Cvn1Gold, so the selection is a valid id whatever the file says.
// The stored text itself is not corrected here.
GameId GameFromKey(std::string_view key) {
  return FindGameByKey(key).value_or(GameId::Cvn1Gold);
}

// A loaded value outside the setting's choices becomes its default, with a warning naming
// where the value came from ("settings.toml:3", "the command line").
void NormalizeLoadedValue(std::string_view key, std::string& text, std::string_view origin) {
  // Only the frame rate and the aspect ratio have a rule here; other keys compare equal below and
  // return unchanged.
  std::string normalized = text;
  if (key == keys::kFrameRate) {
    normalized = NormalizeFrameRateText(text);
  } else if (key == keys::kAspectRatio) {
    normalized = NormalizeAspectRatioText(text);
  }
  if (normalized == text) return;
  // An empty origin silences the warning but not the correction: the text is replaced either way.
  if (!origin.empty()) {
    REXLOG("core", spdlog::level::warn, "{}: {} = {} is not one of its choices; using {}", origin, key, text,
                     normalized);
  }
  text = std::move(normalized);
}

// Says so when a setting takes `text` as something else than it says (`taken`).
void WarnIfTakenOtherwise(std::string_view origin, std::string_view key, uint32_t kind, std::string_view text,
                          std::string_view taken) {
  const std::optional<std::string> used = rex::cvar::ValueUsedInstead(kind, text, taken);
  if (!used) return;
  REXLOG("core", spdlog::level::warn, "{}: {} = {} is not a value the setting takes as written; using {}", origin, key,
         text, *used);
}

// The program's own booleans read only "true", "1" and "yes" as true; anything else but the
// usual words for true and false is said.
void WarnIfBoolReadOtherwise(std::string_view key, std::string_view text, std::string_view origin) {
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key);
  if (entry == nullptr || entry->kind != rex::cvar::kKindBool) return;
  WarnIfTakenOtherwise(origin, key, entry->kind, text, ParseBoolFlagText(text) ? "true" : "false");
}

bool GivenOnCommandLine(const rex::cvar::FlagEntry& entry) {
  return entry.value_source == rex::cvar::kSourceCommandLine;
}

// Where the kit's value of a flag came from, for warnings; empty for a built-in value.
std::string KitOrigin(std::string_view key) {
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key);
  if (entry == nullptr) return {};
  if (GivenOnCommandLine(*entry)) return "the command line";
  if (entry->value_source == rex::cvar::kSourceConfig) return rex::cvar::ConfigOrigin(key);
  return {};
}

// What the kit gave each managed setting before the settings layer read anything: the built-in
// default, corvane.toml or the command line.
struct KitLayer {
  // Holds an entry for every managed key, including keys whose flag is not registered yet.
  SettingsMap values;
  SettingsMap command_line;
  // Becomes late_keys, the list SyncLateFlags works through once more flags are registered.
  std::set<std::string, std::less<>> unregistered;
};

KitLayer ReadKitLayer() {
  KitLayer kit;
  for (const std::string& key : PlayerSettingKeys) {
    kit.values.insert_or_assign(key, rex::cvar::GetFlagByName(key));
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key);
    if (entry == nullptr) {
      kit.unregistered.insert(key);
    } else if (GivenOnCommandLine(*entry)) {
      kit.command_line.insert_or_assign(key, kit.values[key]);
    }
  }
  return kit;
}

// settings.toml's values as the flags took them, and the line each came from.
struct SharedFileLayer {
  // May hold keys outside PlayerSettingKeys, because any registered flag can be set from the file.
  // LoadPlayerSettings filters them before they reach the store.
  SettingsMap values;
  // Keyed by setting name; the text is "path:line", ready for use in a warning. Only keys the
  // flags accepted appear here.
  std::map<std::string, std::string, std::less<>> origins;
};

// The one place settings.toml reaches the flags: each key the file gives is written to its flag
// unless the command line gave it; a flag that refuses the text keeps the kit's value.
SharedFileLayer WriteSharedFileToFlags(const std::filesystem::path& path) {
  SharedFileLayer shared;
  SettingLines lines;
  const std::optional<SettingsMap> file = ReadSettingsFile(path, &lines);
  if (!file) return shared;
  // In the file's order, so the warnings read down the file.
  std::vector<std::pair<int, std::string>> by_line;
  for (const auto& [key, text] : *file) by_line.emplace_back(lines[key], key);
  std::sort(by_line.begin(), by_line.end());
  for (const auto& [line, key] : by_line) {
    const std::string& text = file->at(key);
    const std::string origin = fmt::format("{}:{}", Utf8(path), line);
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key);
    if (entry == nullptr) {
      REXLOG("core", spdlog::level::warn, "{}: unknown setting {} ignored", origin, key);
      continue;
    }
    // The skipped value is left out of shared.values as well, so the baseline keeps the
    // command-line text and Save does not mistake it for a user's edit.
    if (GivenOnCommandLine(*entry)) {
      REXLOG("core", spdlog::level::debug, "{}: {} keeps its command-line value", origin, key);
      continue;
    }
    if (rex::cvar::SetFlagFromConfig(key, text) != rex::cvar::ConfigSetResult::kSet) {
      REXLOG("core", spdlog::level::warn, "{}: \"{}\" is not a valid value for {}; keeping {}", origin, text, key,
             rex::cvar::GetFlagByName(key));
      continue;
    }
    // Read back from the flag instead of reusing the file's text, so the store holds the form the
    // flag reports. Later change detection compares texts exactly.
    const std::string taken = rex::cvar::GetFlagByName(key);
    WarnIfTakenOtherwise(origin, key, entry->kind, text, taken);
    shared.values.insert_or_assign(key, taken);
    shared.origins.insert_or_assign(key, origin);
  }
  return shared;
}

// Decides whether a value is written as a quoted string. An unregistered key counts as not text,
// which is why Save checks registration before it formats anything.
bool IsTextFlag(std::string_view key) {
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key);
  return entry && entry->kind == rex::cvar::kKindText;
}

// The file gets exactly FormatSettingValue's text for the value.
void SetFormatted(qlx::TextFileSettings& file, const std::string& key, const std::string& text) {
  file.SetQuoted(key, text, IsTextFlag(key));
}

}  // namespace

// ---- Store ----

GameSettings::GameSettings() {
  true_text = "true";
  false_text = "false";
}

GameSettings::~GameSettings() = default;

// Looks in the selected game's values for per-game keys, then in the shared values, then uses the
// fallback. An empty text counts as missing at both levels: a game entry of "120" hides a shared
// "60", while an empty game entry lets "60" through.
std::string GameSettings::Get(std::string_view key, std::string_view fallback) const {
  if (IsPerGameKey(key)) {
    const auto game = game_values.find(selected_game);
    if (game != game_values.end()) {
      const auto entry = game->second.find(key);
      if (entry != game->second.end() && !entry->second.empty()) return entry->second;
    }
  }
  const auto entry = values.find(key);
  if (entry != values.end() && !entry->second.empty()) return entry->second;
  return std::string(fallback);
}

// A per-game key goes to the game selected at the time of the call, so select the game first. Only
// the store changes; the flags and files are left alone. Setting a per-game key to an empty text
// makes Get show the shared value again.
void GameSettings::Set(std::string_view key, std::string value) {
  SettingsMap& target = IsPerGameKey(key) ? game_values[selected_game] : values;
  target.insert_or_assign(std::string(key), std::move(value));
}

// Updates the id and its text in the shared values together. The id steers Get and Set at once,
// and the text is what Save compares and writes.
void GameSettings::SetSelectedGame(GameId id) {
  selected_game = id;
  values.insert_or_assign(std::string(keys::kGame.name), std::string(FindGameDefinition(id).key));
}

// Returns an empty path until settings_path is set. ReadGameValues takes that as no file, and
// SaveGameValues refuses to write.
std::filesystem::path GameSettings::GameSettingsPath(GameId id) const {
  if (settings_path.empty()) return {};
  return GameFolder(settings_path.parent_path(), FindGameDefinition(id)) / "game_settings.toml";
}

// Applies the same test as Get, including treating an empty text as missing, so a per-game key
// names a file exactly when Get would answer from the game's values. Those values may include
// edits not saved yet.
std::string GameSettings::PerGameValueSource(std::string_view key) const {
  const auto game = game_values.find(selected_game);
  if (game == game_values.end()) return {};
  const auto entry = game->second.find(key);
  if (entry == game->second.end() || entry->second.empty()) return {};
  return GameSettingsPath(selected_game).lexically_relative(settings_path.parent_path()).generic_string();
}

// The order matters: the first step sets settings_path, from which the game file paths are built,
// and fills the shared values that name the selected game.
void GameSettings::Load(const std::filesystem::path& settings_file,
                        const std::filesystem::path& shipped_config) {
  LoadPlayerSettings(settings_file, shipped_config);
  LoadGameFiles();
}

void GameSettings::LoadPlayerSettings(const std::filesystem::path& settings_file,
                                      const std::filesystem::path& shipped_config) {
  settings_path = settings_file;
  defaults_path = shipped_config;
  // The cached defaults belong to the previous shipped file, so they are dropped and read again on
  // the next reset.
  shipped_defaults_.reset();
  // Must come before settings.toml is applied, because that overwrites the flags this snapshot
  // reads.
  const KitLayer kit = ReadKitLayer();
  late_keys = kit.unregistered;
  command_line_values = kit.command_line;
  SharedFileLayer shared;
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing. A missing file is normal and
  // leaves the kit's values in place.
  if (!settings_file.empty() && std::filesystem::exists(settings_file, error)) {
    shared = WriteSharedFileToFlags(settings_file);
    REXLOG("core", spdlog::level::info, "Player settings: {}", Utf8(settings_file));
  }
  baseline = kit.values;
  for (const auto& [key, text] : shared.values) {
    // Admits only managed keys. Another registered flag named in settings.toml still takes its
    // value, but the store does not track or save it.
    if (baseline.count(key) != 0) baseline.insert_or_assign(key, text);
  }
  // Copied before the corrections below, so a corrected value counts as a change. A file rate of
  // "75" leaves "75" in the baseline and "60" in values, and the next Save writes "60".
  values = baseline;
  for (std::string_view key : {keys::kFrameRate.name, keys::kAspectRatio.name}) {
    const auto from_file = shared.origins.find(key);
    const std::string origin = from_file != shared.origins.end() ? from_file->second : KitOrigin(key);
    NormalizeLoadedValue(key, values[std::string(key)], origin);
  }
}

void GameSettings::LoadGameFiles() {
  game_baseline.clear();
  for (const GameDefinition& game : kGameDefinitions) {
    // A missing file gives an empty map, so each game in the table has an entry. Values are
    // corrected before they become the baseline, so unlike a shared value, a corrected per-game
    // value alone does not trigger a write.
    game_baseline[game.id] = ReadGameValues(GameSettingsPath(game.id));
  }
  game_values = game_baseline;
  selected_game = GameFromKey(values[std::string(keys::kGame.name)]);
}

// None means the command line did not give the key, which differs from a key given with an empty
// text.
std::optional<std::string> GameSettings::CommandLineValue(std::string_view key) const {
  const auto entry = command_line_values.find(key);
  if (entry == command_line_values.end()) return std::nullopt;
  return entry->second;
}

SettingsMap ReadGameValues(const std::filesystem::path& path) {
  SettingsMap result;
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return result;
  SettingLines lines;
  const std::optional<SettingsMap> file = ReadSettingsFile(path, &lines);
  if (!file) return result;
  for (const auto& [key, text] : *file) {
    if (IsPerGameKey(key)) continue;
    REXLOG("core", spdlog::level::warn, "{}:{}: {} is not a setting kept per game; ignored", Utf8(path),
                     lines[key], key);
  }
  // Picks out the known keys only. A key the file lacks stays absent from the result, which is
  // what lets Get fall through to the shared value.
  for (std::string_view key : PerGameSettingKeys) {
    const auto entry = file->find(key);
    if (entry == file->end()) continue;
    std::string text = entry->second;
    const std::string origin = fmt::format("{}:{}", Utf8(path), lines[std::string(key)]);
    WarnIfBoolReadOtherwise(key, text, origin);
    NormalizeLoadedValue(key, text, origin);
    result.insert_or_assign(std::string(key), std::move(text));
  }
  return result;
}

// Fills in settings whose flags were not registered when LoadPlayerSettings ran. It can be called
// repeatedly: a key whose flag is still unknown stays in late_keys for the next call, and a
// resolved key is dropped.
void GameSettings::SyncLateFlags() {
  for (auto it = late_keys.begin(); it != late_keys.end();) {
    if (!rex::cvar::GetFlagInfo(*it)) {
      ++it;
      continue;
    }
    std::string& current = values[*it];
    // A text already in the store, such as an edit made in the meantime, is kept and stays a
    // change against the baseline. Only an empty one takes the flag's value, written to both maps
    // so that it does not count as an edit.
    if (current.empty()) {
      current = rex::cvar::GetFlagByName(*it);
      baseline.insert_or_assign(*it, current);
    }
    // erase returns the following element, so the loop header must not advance the iterator
    // itself.
    it = late_keys.erase(it);
  }
}

void GameSettings::KeepChosenValue(std::string_view key, const std::string& text) {
  baseline.insert_or_assign(std::string(key), text);
  values.insert_or_assign(std::string(key), text);
}

// Reads the flags and not the store, so edits made through Set do not show up in the record until
// something writes them to the flags.
void GameSettings::CaptureWindowValues() {
  window_values.clear();
  for (const std::string& key : WindowRestartKeys) {
    window_values.insert_or_assign(key, rex::cvar::GetFlagByName(key));
  }
}

namespace {

// A shipped value as loading takes it: through the flag's own parse and the settings' rules. A
// value the flag refuses gives the built-in default; each replaced value is said.
std::string ShippedValue(std::string_view key, const std::string& text, std::string_view origin) {
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key);
  // Without a registered flag there is no parse or built-in default to consult, so the shipped
  // text is used as it stands.
  if (entry == nullptr) return text;
  std::optional<std::string> taken = rex::cvar::TextTakenFor(key, text);
  if (!taken) {
    REXLOG("core", spdlog::level::warn, "{}: \"{}\" is not a valid value for {}; using {}", origin, text, key,
           entry->default_text);
    return entry->default_text;
  }
  WarnIfTakenOtherwise(origin, key, entry->kind, text, *taken);
  NormalizeLoadedValue(key, *taken, origin);
  return *taken;
}

}  // namespace

// Built on first use and kept until LoadPlayerSettings runs again. A key takes the shipped file's
// value if there is one, else its flag's built-in default. An unreadable file counts as empty, so
// every registered key then gets its built-in default.
const SettingsMap& GameSettings::ShippedDefaults() {
  if (shipped_defaults_) return *shipped_defaults_;
  // The same lenient reading that applied the shipped file at start.
  SettingLines lines;
  const SettingsMap shipped = ReadSettingsFile(defaults_path, &lines).value_or(SettingsMap{});
  SettingsMap defaults;
  for (const std::string& key : PlayerSettingKeys) {
    // Left out so that a reset does not switch the selected game.
    if (key == keys::kGame.name) continue;
    const auto from_file = shipped.find(key);
    // Stays empty when the file lacks the key and no flag is registered; Get then treats the
    // setting as missing.
    std::string text;
    if (from_file != shipped.end()) {
      text = ShippedValue(key, from_file->second, fmt::format("{}:{}", Utf8(defaults_path), lines[key]));
    } else if (const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(key)) {
      text = entry->default_text;
    }
    defaults.insert_or_assign(key, std::move(text));
  }
  shipped_defaults_ = std::move(defaults);
  return *shipped_defaults_;
}

void GameSettings::ResetToDefaults() {
  // Shared values go first because the loop below copies from them.
  for (const auto& [key, text] : ShippedDefaults()) values.insert_or_assign(key, text);
  for (auto& [game, game_map] : game_values) {
    // Per-game entries are overwritten, not erased, so Save can replace lines already in the game
    // files. With a shipped rate of "60", a game entry of "120" becomes "60". Keys a game never
    // had are not added. Nothing reaches disk until Save.
    for (auto& [key, text] : game_map) text = values[key];
  }
}

// ---- Files ----

std::string SharedSettingsHeader() {
  return "# Corvane player settings, written by the launcher.\n"
         "# Loaded after corvane.toml. Remove a line to use the shipped value.\n";
}

std::string GameSettingsHeader(const GameDefinition& game) {
  return fmt::format(
      "# {} settings, written by the launcher.\n"
      "# Loaded over settings.toml. Remove a line to use the shared value.\n",
      game.title);
}

std::string QuoteSettingText(std::string_view text) { return qlx::QuoteSettingValue(text); }

std::string FormatSettingValue(std::string_view key, std::string_view value) {
  return qlx::EncodeSettingValue(value, IsTextFlag(key));
}

// Walks current only, so a key found just in the baseline is not reported. From a=1, b=2 to a=1,
// b=3, c=4 the result is b=3, c=4.
std::vector<std::pair<std::string, std::string>> ChangedEntries(const SettingsMap& baseline,
                                                                const SettingsMap& current) {
  std::vector<std::pair<std::string, std::string>> changed;
  for (const auto& [key, text] : current) {
    const auto before = baseline.find(key);
    if (before == baseline.end() || before->second != text) changed.emplace_back(key, text);
  }
  return changed;
}

// Puts the default in place of an invalid name in the store, for example one of 16 bytes. A name
// the store lacks is not added.
void GameSettings::RepairPlayerNames() {
  for (const PlayerNameInfo& row : PlayerNameSetting) {
    const auto entry = values.find(row.system_flag.name);
    if (entry != values.end() && !IsValidPlayerName(entry->second)) {
      entry->second = std::string(row.system_flag.default_value);
    }
  }
}

void GameSettings::ReportSaveFailure(const qlx::TextFileSettings& file, const std::string& message) {
  REXLOG("core", spdlog::level::err, "{}", message);
  if (!file.save_error.empty()) REXLOG("core", spdlog::level::err, "{}", file.save_error);
  save_error = file.save_error;
}

// Writes the shared file first, then the file of each changed game, and does not touch the disk
// when nothing changed. Each baseline moves forward only after its own file is written, so after a
// failure the next call retries just what is still unsaved.
bool GameSettings::Save() {
  save_error.clear();
  // Must run before the comparison, so a repaired name is written in this same save and an invalid
  // one never is.
  RepairPlayerNames();
  const auto shared_changes = ChangedEntries(baseline, values);
  std::vector<GameId> changed_games;
  for (const auto& [game, game_map] : game_values) {
    // A game without a baseline gets an empty one here, so all its entries count as changed.
    if (!ChangedEntries(game_baseline[game], game_map).empty()) changed_games.push_back(game);
  }
  if (shared_changes.empty() && changed_games.empty()) return true;
  // Every shared key is checked before any file is opened for saving, so one unregistered key
  // stops the save with neither the shared file nor a game file partly updated.
  for (const auto& [key, text] : shared_changes) {
    if (!rex::cvar::GetFlagInfo(key)) {
      REXLOG("core", spdlog::level::err, "Cannot save {}: the setting is not registered", key);
      return false;
    }
  }
  if (!shared_changes.empty()) {
    qlx::TextFileSettings file(settings_path, SharedSettingsHeader());
    for (const auto& [key, text] : shared_changes) SetFormatted(file, key, text);
    if (!file.Save()) {
      ReportSaveFailure(file, fmt::format("Cannot write player settings to {}", Utf8(settings_path)));
      return false;
    }
    baseline = values;
  }
  for (GameId game : changed_games) {
    // Stops at the first failure. Games already written keep their new baseline and are not
    // written again by the next Save.
    if (!SaveGameValues(game)) return false;
  }
  return true;
}

// Can also be called on its own for one game. It hands over only the entries that differ from that
// game's baseline, and true means the file and the baseline now agree with the store.
bool GameSettings::SaveGameValues(GameId id) {
  const std::filesystem::path path = GameSettingsPath(id);
  if (path.empty()) return false;
  const GameDefinition& game = FindGameDefinition(id);
  SettingsMap& current = game_values[id];
  qlx::TextFileSettings file(path, GameSettingsHeader(game));
  for (const auto& [key, text] : ChangedEntries(game_baseline[id], current)) {
    SetFormatted(file, key, text);
  }
  if (!file.Save()) {
    ReportSaveFailure(file, fmt::format("Cannot write {} settings to {}", game.key, Utf8(path)));
    return false;
  }
  game_baseline[id] = current;
  return true;
}

// The values go in without the flag lookup that Save uses to decide on quoting. Since the baseline
// stays as it was, a later Save still sees any difference between it and the store.
bool GameSettings::SaveNow(const SettingsMap& entries) {
  save_error.clear();
  qlx::TextFileSettings file(settings_path, SharedSettingsHeader());
  for (const auto& [key, text] : entries) file.Set(key, text);
  const bool saved = file.Save();
  if (!saved) ReportSaveFailure(file, fmt::format("Cannot write player settings to {}", Utf8(settings_path)));
  return saved;
}

namespace {

// atoi gives 0 for a text that does not begin with a number, so an empty or non-numeric flag reads
// as 0.
int32_t PlacementNumber(std::string_view flag) {
  return std::atoi(rex::cvar::GetFlagByName(flag).c_str());
}

// An edge plus an extent, kept inside the 32-bit range a hand-edited file could leave.
int32_t FarEdge(int32_t start, int32_t extent) {
  // Widened to 64 bits before adding, because overflow of a signed 32-bit sum is undefined.
  // 2147483600 + 100 gives 2147483700, which is then cut to 2147483647.
  const int64_t edge = int64_t{start} + extent;
  if (edge > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (edge < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(edge);
}

}  // namespace

// Reads the flags directly, not the store, and turns position and size into edges: x 100 with
// width 800 gives left 100, right 900. Sizes are not checked here, so a negative width puts right
// before left.
WindowPlacement ReadLauncherPlacement() {
  WindowPlacement placement;
  placement.left = PlacementNumber(keys::kLauncherX);
  placement.top = PlacementNumber(keys::kLauncherY);
  placement.right = FarEdge(placement.left, PlacementNumber(keys::kLauncherWidth));
  placement.bottom = FarEdge(placement.top, PlacementNumber(keys::kLauncherHeight));
  // Compares with the exact text "true"; any other text means not maximized.
  placement.maximized = rex::cvar::GetFlagByName(keys::kLauncherMaximized) == "true";
  return placement;
}

}  // namespace cvn
