// Which folder holds each supported game's files, what the files check found there, and which
// disc image in the games root could install it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/game_table.h"
#include "games/game_profiles.h"

namespace cvn {

struct DiscIdentity {
  uint32_t title_id = 0;
  uint32_t media_id = 0;
  bool operator==(const DiscIdentity&) const = default;
};

struct GameState {
  const GameDefinition* definition = nullptr;
  std::filesystem::path folder;  // games root / key when no candidate holds the game
  GameFilesCheck files_check;
  std::filesystem::path source;  // disc image in the games root; empty when none
};

using DiscProbe = std::function<std::optional<DiscIdentity>(const std::filesystem::path&)>;
using FolderCheck =
    std::function<GameFilesCheck(const GameDefinition&, const std::filesystem::path&)>;

// A value: the launcher keeps its own copy, and the two functions are copied with it.
struct GameCatalog {
  GameCatalog(std::filesystem::path games_root, std::filesystem::path game_data_root,
              DiscProbe probe_disc, FolderCheck check_folder);

  // Refreshes folder and files_check; source stays.
  void ScanGame(GameId id);
  // Recomputes every game's source.
  void ScanDiscImages();
  // The data root is the folder given for `id` (a game program's own game) whatever release it
  // holds: the game is checked there first, and when no folder holds it, its state names the
  // data root and what is wrong in it. Nothing without a data root.
  void ClaimDataRoot(GameId id);

  std::filesystem::path games_root;
  std::filesystem::path game_data_root;
  std::optional<GameId> data_root_game;
  DiscProbe probe_disc;
  FolderCheck check_folder;  // empty: CheckGameFolder
  std::array<GameState, kGameCount> games;
};

// The game whose profile declares this title and media id; none for any other pair.
std::optional<GameId> GameForDisc(const DiscIdentity& identity);
// qlx::ProbeXbox360Disc: media id in the high, title id in the low 32 bits; a zero title is none.
std::optional<DiscIdentity> ProbeDiscImage(const std::filesystem::path& image);
std::optional<DiscIdentity> DiscIdentityFromProbe(uint64_t probe_result);

// "Selected game: {} | profile={} | installed={} | source={} | supported={}".
std::string FormatSelectedGame(const GameState& state, std::string_view unavailable_reason);

// The three folders of a game in the games root.
std::filesystem::path StagingFolder(const std::filesystem::path& root, const GameDefinition& game);
std::filesystem::path BackupFolder(const std::filesystem::path& root, const GameDefinition& game);

// The lock an install holds in the games root for as long as it runs, "<key>.install-lock". The
// scan below takes it too while it tidies, and leaves the folders of a game alone whose lock
// another install holds (or that cannot be taken).
std::filesystem::path InstallLockFile(const std::filesystem::path& root, const GameDefinition& game);

// An install killed between the two renames of its swap leaves the old copy as the ".backup"
// folder and no game folder. Puts it back, unless an install of this game is running. True
// when a folder was restored.
bool RestoreOrphanedBackup(const std::filesystem::path& games_root, const GameDefinition& game);
// An install killed while extracting leaves its staging folder (up to several GB): removed, and
// logged, when no install of that game runs. True when one was removed.
bool RemoveLeftoverStaging(const std::filesystem::path& games_root, const GameDefinition& game);
// An install killed after its new folder was in place leaves the whole previous copy as the
// ".backup" folder. The caller has found the game folder complete: the backup is removed, and
// logged, when no install of that game runs. True when one was removed.
bool RemoveFinishedBackup(const std::filesystem::path& games_root, const GameDefinition& game);

// Marks a game's folders as being changed by an install of this process. Held by
// InstallGameFiles, beside the games root's lock that other processes see.
class InstallInProgress {
 public:
  explicit InstallInProgress(GameId id);
  ~InstallInProgress();
  InstallInProgress(const InstallInProgress&) = delete;
  InstallInProgress& operator=(const InstallInProgress&) = delete;
  static bool IsActive(GameId id);

 private:
  GameId id_;
};

}  // namespace cvn
