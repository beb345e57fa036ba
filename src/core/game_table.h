// The table of supported games: one constant row per game, identical in every program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cvn {

// The value equals the game's row in kGameDefinitions.
enum class GameId : uint32_t {
  Cvn1 = 0,
  Cvn1Gold = 1,
  Cvn2 = 2,
};

inline constexpr uint32_t kGameCount = 3;

struct GameDefinition {
  GameId id;
  std::string_view key;           // value of cvn_game; folder name under the games root
  std::string_view title;         // display title
  std::string_view header_title;  // upper-case line of the launcher header
  std::string_view short_name;
  std::string_view source_label;
  std::string_view profile_id;    // family of supported versions in the game profiles
  std::string_view extra_folder;  // further folder the game scan tries; empty for none
  uint32_t runtime_supported;     // 1: the game can run at all
  uint32_t launcher_pages;        // bit n: launcher page n is shown
  std::string_view program_file;  // the game's own program, next to the running program
  std::string_view folder_token;  // folder below the user-data and cache roots
  uint32_t native_frame_rate;
  uint32_t native_interval_rate;
  uint32_t host_frame_limiter;    // 1: the host frame limiter paces this game
};

inline constexpr std::array<GameDefinition, kGameCount> kGameDefinitions = {{
    {GameId::Cvn1, "cvn1", "Corvane", "CORVANE", "CVN 1", "Xbox 360 disc", "cvn-x360", "", 1,
     0x7F, "corvane_cvn1.exe", "cvn1", 30, 31, 0},
    {GameId::Cvn1Gold, "cvn1-gold", "Corvane Gold Edition", "GOLD EDITION", "GOLD EDITION",
     "Gold Edition", "cvn-gold-x360", "extracted", 1, 0x7F, "corvane_cvn1_gold.exe", "cvn1_gold",
     30, 31, 0},
    {GameId::Cvn2, "cvn2", "Corvane 2", "CORVANE 2", "CVN 2", "Xbox 360 disc", "cvn2-x360", "", 1,
     0x7F, "corvane_cvn2.exe", "cvn2", 30, 61, 1},
}};

inline constexpr uint32_t ToIndex(GameId id) { return static_cast<uint32_t>(id); }

// Callers pass only the three ids; anything else reads the first row instead of past the table.
const GameDefinition& FindGameDefinition(GameId id);

// The game whose id is the given table row / launcher tab index; none outside 0-2.
std::optional<GameId> GameIdFromIndex(uint32_t index);
// Exact, case-sensitive match on the row's key ("cvn1", "cvn1-gold", "cvn2").
std::optional<GameId> FindGameByKey(std::string_view key);
// Exact match on the row's profile id.
std::optional<GameId> FindGameByProfileId(std::string_view profile_id);

// The project's version ("0.1.0"), built once.
const std::string& PortVersion();

// The row's title followed by " Recompiled".
std::string RecompiledTitle(const GameDefinition& game);

// root / folder_token.
std::filesystem::path GameFolder(const GameDefinition& game, const std::filesystem::path& root);
std::filesystem::path GameFolder(const std::filesystem::path& root, const GameDefinition& game);

}  // namespace cvn
