/*
 * Decides for each defined game which folder holds its files and which disc image could supply it,
 * and tidies up what interrupted installs left under the games root. The constructor identifies
 * the given data root, scans every game, then probes the disc images; ClaimDataRoot later repeats
 * the scan for the games it affects. Tidying keeps clear of running installs through an in-process
 * registry, guarded by one mutex, and a lock file per game.
 */
#include "games/game_catalog.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qlx/ascii.h"
#include "qlx/file_util.h"
#include "qlx/lock_file.h"
#include "qlx/xbox360_disc.h"
#include "rex/logging.h"

namespace cvn {
namespace fs = std::filesystem;

namespace {

std::mutex& InstallRegistryLock() {
  static std::mutex lock;
  return lock;
}
// A multiset, so two overlapping installs of one game count twice and the game stays active until
// both have ended.
std::multiset<GameId>& InstallRegistry() {
  static std::multiset<GameId> games;
  return games;
}

bool IsDiscImageCandidate(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return false;
  return qlx::LowerAscii(entry.path().extension().string()) == ".iso";
}

// Looks at the root itself, not its subfolders. A missing root gives an empty list, and an error
// midway keeps what was found. Directory order is unspecified, so sorting makes the choice between
// two images of one game repeatable.
std::vector<fs::path> ListDiscImages(const fs::path& root) {
  std::vector<fs::path> images;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsDiscImageCandidate(*it)) images.push_back(it->path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

// Does not follow links: a dangling link still occupies its name and counts as existing. A status
// error reads as absent.
bool EntryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

InstallInProgress::InstallInProgress(GameId id) : id_(id) {
  std::lock_guard guard(InstallRegistryLock());
  InstallRegistry().insert(id_);
}

InstallInProgress::~InstallInProgress() {
  std::lock_guard guard(InstallRegistryLock());
  auto& games = InstallRegistry();
  // Erasing through the iterator removes one entry; erasing by value would also drop those of
  // other installs of the same game.
  games.erase(games.find(id_));
}

bool InstallInProgress::IsActive(GameId id) {
  std::lock_guard guard(InstallRegistryLock());
  return InstallRegistry().count(id) > 0;
}

fs::path StagingFolder(const fs::path& root, const GameDefinition& game) {
  return root / (std::string(game.key) + ".staging");
}

fs::path BackupFolder(const fs::path& root, const GameDefinition& game) {
  return root / (std::string(game.key) + ".backup");
}

// Lies beside the game folder rather than in it, so renaming or removing that folder leaves the
// lock in place.
fs::path InstallLockFile(const fs::path& root, const GameDefinition& game) {
  return root / (std::string(game.key) + ".install-lock");
}

namespace {

// Held while the scan puts back or removes what an interrupted install left, so that no install
// of the game starts meanwhile; none while an install of it runs, in this process or another.
std::optional<qlx::LockFile> LockForTidying(const fs::path& games_root, const GameDefinition& game) {
  if (InstallInProgress::IsActive(game.id)) return std::nullopt;
  // With no time to wait, a lock held elsewhere makes the scan skip the tidying instead of
  // stalling.
  qlx::LockFile lock = qlx::LockFile::Take(InstallLockFile(games_root, game), std::chrono::milliseconds(0));
  if (!lock.held()) return std::nullopt;
  return lock;
}

// Removes a folder an interrupted install left, unless an install of the game runs now.
bool RemoveInstallLeftover(const fs::path& games_root, const GameDefinition& game, const fs::path& leftover,
                           std::string_view what) {
  // An empty root would make the leftover a path relative to the working directory, and the
  // removal would strike there. The existence test comes before the lock, so a scan with nothing
  // to tidy takes none.
  if (games_root.empty() || !EntryExists(leftover)) return false;
  const std::optional<qlx::LockFile> lock = LockForTidying(games_root, game);
  if (!lock) return false;
  std::error_code ec;
  fs::remove_all(leftover, ec);
  if (ec) {
    REXLOG_WARN("core", "Cannot remove {}, {}: {}", leftover.string(), what, ec.message());
    return false;
  }
  REXLOG_INFO("core", "Removed {}, {}", leftover.string(), what);
  return true;
}

}  // namespace

bool RestoreOrphanedBackup(const fs::path& games_root, const GameDefinition& game) {
  if (games_root.empty()) return false;
  const fs::path folder = games_root / game.key;
  const fs::path backup = BackupFolder(games_root, game);
  // Anything under the game folder's name, even a plain file, blocks the restore. A backup that is
  // a link is not accepted either.
  if (EntryExists(folder) || !IsDirectory(backup)) return false;
  const std::optional<qlx::LockFile> lock = LockForTidying(games_root, game);
  if (!lock) return false;
  // The folder was looked for before the lock was taken, so the rename must itself refuse to
  // replace one that appeared since.
  const std::error_code ec = qlx::RenameWithoutReplacing(backup, folder);
  if (ec) {
    REXLOG_WARN("core", "Cannot restore the game folder {} from {}: {}", folder.string(),
                backup.string(), ec.message());
    return false;
  }
  REXLOG_INFO("core", "Restored the game folder {} from an interrupted install", folder.string());
  return true;
}

bool RemoveLeftoverStaging(const fs::path& games_root, const GameDefinition& game) {
  return RemoveInstallLeftover(games_root, game, StagingFolder(games_root, game), "left by an interrupted install");
}

// Does not check the game folder itself: call it only once that folder was found complete, or the
// last good copy may go.
bool RemoveFinishedBackup(const fs::path& games_root, const GameDefinition& game) {
  return RemoveInstallLeftover(games_root, game, BackupFolder(games_root, game),
                               "the previous copy an interrupted install left beside the complete game folder");
}

GameCatalog::GameCatalog(fs::path games_root_in, fs::path game_data_root_in, DiscProbe probe_in,
                         FolderCheck check_in)
    : games_root(std::move(games_root_in)),
      game_data_root(std::move(game_data_root_in)),
      probe_disc(std::move(probe_in)),
      check_folder(std::move(check_in)) {
  // Comes before the scans, since ScanGame reads data_root_game to decide whether the data root is
  // a candidate.
  if (!game_data_root.empty()) {
    const GameFilesCheck check = InspectGameFolder(game_data_root, kGameProfiles);
    if (check.profile) data_root_game = FindGameByProfileId(check.profile->profile_id);
  }
  for (const GameDefinition& game : kGameDefinitions) {
    games[ToIndex(game.id)].definition = &game;
    ScanGame(game.id);
  }
  ScanDiscImages();
}

void GameCatalog::ScanGame(GameId id) {
  const GameDefinition& game = FindGameDefinition(id);
  // The restore comes first, so a folder put back here is among the candidates checked below.
  RestoreOrphanedBackup(games_root, game);
  RemoveLeftoverStaging(games_root, game);

  // In order of preference: the first valid candidate wins, whatever state the earlier ones are
  // in.
  std::vector<fs::path> candidates;
  if (data_root_game == id) candidates.push_back(game_data_root);
  candidates.push_back(games_root / game.key);
  if (!game.extra_folder.empty()) candidates.push_back(games_root / game.extra_folder);

  GameState& state = games[ToIndex(id)];
  state.definition = &game;
  state.folder = games_root / game.key;
  // Clears the result of an earlier scan, which would otherwise survive when every candidate is
  // missing.
  state.files_check = GameFilesCheck{};
  bool taken = false;
  bool own_folder_complete = false;
  for (const fs::path& candidate : candidates) {
    GameFilesCheck check =
        check_folder ? check_folder(game, candidate) : CheckGameFolder(game, candidate);
    if (check.status == GameFilesStatus::Valid) {
      // A valid data root elsewhere ends the loop before the game's own folder is checked, so this
      // stays false and the backup is kept.
      own_folder_complete = candidate == games_root / game.key;
      state.folder = candidate;
      state.files_check = std::move(check);
      break;
    }
    // The folder the user gave is what the user meant, even without a default.xex in it.
    const bool given = data_root_game == id && candidate == game_data_root;
    // Without a valid candidate, the first one with something to report is shown. If the own
    // folder is missing and the extra folder is incomplete, the state names the extra folder; a
    // later valid candidate still overrides it.
    if ((check.status != GameFilesStatus::Missing || given) && !taken) {
      state.folder = candidate;
      state.files_check = std::move(check);
      taken = true;
    }
  }
  if (own_folder_complete) RemoveFinishedBackup(games_root, game);
}

void GameCatalog::ClaimDataRoot(GameId id) {
  if (game_data_root.empty() || data_root_game == id) return;
  const std::optional<GameId> previous = data_root_game;
  data_root_game = id;
  // The former owner is scanned after the handover, so it no longer considers the data root and
  // falls back to its folders under the games root.
  if (previous) ScanGame(*previous);
  ScanGame(id);
}

void GameCatalog::ScanDiscImages() {
  // Cleared even when there is no probe, so an image deleted since the last scan does not linger
  // as a source.
  for (GameState& state : games) state.source.clear();
  if (!probe_disc) return;
  for (const fs::path& image : ListDiscImages(games_root)) {
    const auto identity = probe_disc(image);
    if (!identity) continue;
    const auto id = GameForDisc(*identity);
    // The first image in sorted order wins: with "a.iso" and "b.iso" of the same game, "a.iso" is
    // the source.
    if (id && games[ToIndex(*id)].source.empty()) games[ToIndex(*id)].source = image;
  }
}

// Both ids must match; a disc with a known title id but another media id belongs to no game.
std::optional<GameId> GameForDisc(const DiscIdentity& identity) {
  for (const GameDefinition& game : kGameDefinitions) {
    const GameProfile& profile = ProfileForGame(game);
    if (profile.title_id == identity.title_id && profile.media_id == identity.media_id) {
      return game.id;
    }
  }
  return std::nullopt;
}

// The low 32 bits hold the title id and the high 32 the media id: 0x0000000200000001 gives title
// 1, media 2. A zero title means no identity, whatever the high half holds.
std::optional<DiscIdentity> DiscIdentityFromProbe(uint64_t probe_result) {
  const auto title = static_cast<uint32_t>(probe_result);
  if (title == 0) return std::nullopt;
  return DiscIdentity{title, static_cast<uint32_t>(probe_result >> 32)};
}

std::optional<DiscIdentity> ProbeDiscImage(const fs::path& image) {
  try {
    return DiscIdentityFromProbe(qlx::ProbeXbox360Disc(image.string()));
  } catch (const std::exception&) {
    return std::nullopt;  // a path that is not valid UTF-8
  }
}

std::string FormatSelectedGame(const GameState& state, std::string_view unavailable_reason) {
  const bool valid = state.files_check.status == GameFilesStatus::Valid;
  // Only bit 0 of runtime_supported counts: 3 passes, 2 does not. Incomplete files or a given
  // reason make the game unsupported regardless of it.
  const bool supported = valid && unavailable_reason.empty() && state.definition &&
                         (state.definition->runtime_supported & 1) != 0;
  return fmt::format("Selected game: {} | profile={} | installed={} | source={} | supported={}",
                     state.definition ? state.definition->title : std::string_view("unknown"),
                     state.files_check.profile ? state.files_check.profile->profile_id
                                               : std::string_view("none"),
                     valid ? "yes" : "no", state.source.empty() ? "no" : "yes",
                     supported ? "yes" : "no");
}

}  // namespace cvn
