/*
 * Finds rows of the constant game table and derives the version text, title and folder from them
 * or from build constants. Searches by row number, key or profile id return nothing on a miss,
 * while the search by id falls back to a row.
 */
#include "core/game_table.h"

#include <fmt/format.h>

namespace cvn {

const GameDefinition& FindGameDefinition(GameId id) {
  const uint32_t index = ToIndex(id);
  // An id cast from 7 is not below 3, so it gives row 0.
  return kGameDefinitions[index < kGameCount ? index : 0];
}

std::optional<GameId> GameIdFromIndex(uint32_t index) {
  if (index >= kGameCount) return std::nullopt;
  return kGameDefinitions[index].id;
}

std::optional<GameId> FindGameByKey(std::string_view key) {
  for (const GameDefinition& game : kGameDefinitions) {
    if (game.key == key) return game.id;
  }
  return std::nullopt;
}

std::optional<GameId> FindGameByProfileId(std::string_view profile_id) {
  for (const GameDefinition& game : kGameDefinitions) {
    if (game.profile_id == profile_id) return game.id;
  }
  return std::nullopt;
}

const std::string& PortVersion() {
  static const std::string version =
      fmt::format("{}.{}.{}", CVN_VERSION_MAJOR, CVN_VERSION_MINOR, CVN_VERSION_PATCH);
  return version;
}

std::string RecompiledTitle(const GameDefinition& game) {
  return std::string(game.title) + " Recompiled";
}

std::filesystem::path GameFolder(const GameDefinition& game, const std::filesystem::path& root) {
  // The token is not the key: Gold's key is "cvn1-gold", but its folder is root/cvn1_gold.
  return root / std::filesystem::path(std::string(game.folder_token));
}

std::filesystem::path GameFolder(const std::filesystem::path& root, const GameDefinition& game) {
  return GameFolder(game, root);
}

}  // namespace cvn
