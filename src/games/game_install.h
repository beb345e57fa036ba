// Installing a game's files from the user's disc image: identify the disc, extract it into a
// staging folder beside the game folder, verify the copy, and only then swap it in, keeping the
// previous folder aside until the swap has succeeded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/game_table.h"
#include "games/game_catalog.h"
#include "games/game_profiles.h"
#include "qlx/xbox360_disc.h"

namespace qlx {
class Task;
}

namespace cvn {

enum class InstallStatus : uint32_t {
  Installed = 0,
  Cancelled = 1,
  NoGameFolder = 2,
  NotDiscImage = 3,
  UnsupportedDisc = 4,
  WrongGameDisc = 5,
  GameFolderInUse = 6,
  NotEnoughSpace = 7,
  ExtractFailed = 8,
  WrongVersion = 9,
  IncompleteInstall = 10,
  WriteFailed = 11,
  // No result was delivered: the job ended early (an exception). Never reads as installed.
  Unfinished = 12,
  // The picked disc image is not there, or cannot be read: the detail names it.
  DiscImageMissing = 13,
  DiscImageUnreadable = 14,
  // Another install of the same game runs (another launcher): the detail names its lock.
  AlreadyInstalling = 15,
};

struct InstallResult {
  InstallStatus status = InstallStatus::Unfinished;
  std::string detail;
  const GameDefinition* disc_game = nullptr;  // set for Installed and WrongGameDisc
  uint64_t bytes = 0;
  uint64_t files = 0;
};

// Shared between the launcher's UI thread and the install task; read only after the task ended.
// Starts Unfinished, so a job that never copies its result in does not look installed.
struct InstallOutcome {
  InstallOutcome() = default;
  explicit InstallOutcome(const GameDefinition& target) : target_game(&target) {}
  void Take(const InstallResult& result);

  InstallStatus status = InstallStatus::Unfinished;
  std::string detail;
  const GameDefinition* disc_game = nullptr;
  uint64_t bytes = 0;
  uint64_t files = 0;
  const GameDefinition* target_game = nullptr;
};

struct InstallServices {
  DiscProbe probe;
  // Disc image and destination folder to an error text, empty on success. The watch (may be
  // empty) is shown each file as it is written.
  std::function<std::string(const std::filesystem::path&, const std::filesystem::path&,
                            const qlx::XdvdfsFileWatch&)>
      extract;
  // Game, folder and the digests the extraction took of the files it wrote; empty: CheckGameFolder.
  std::function<GameFilesCheck(const GameDefinition&, const std::filesystem::path&, const WrittenDigests&)> verify;
  // Game and disc image to what the sizes the disc lists tell before anything is extracted;
  // empty: CheckDiscSizes with the game's profile.
  std::function<GameFilesCheck(const GameDefinition&, const std::filesystem::path&)> check_sizes;
};

struct InstallProgress {
  std::function<void(std::string)> status;
  std::function<bool()> cancelled;
};

// The file-system operations an install performs, so tests can make them fail.
struct InstallFileOps {
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<std::error_code(const std::filesystem::path&)> create_directories;
  std::function<std::error_code(const std::filesystem::path&)> remove_all;
  // Bytes available to the user on the path's volume; none when the query fails.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> available_space;
  std::function<void(std::chrono::milliseconds)> sleep;

  static InstallFileOps System();
};

inline constexpr uint64_t kInstallSpaceMargin = 67108864;  // 64 MiB beyond the extracted size
inline constexpr int kRenameAttempts = 10;
inline constexpr std::chrono::milliseconds kRenameRetryDelay{300};

InstallResult InstallGameFiles(const GameDefinition& game, const std::filesystem::path& image,
                               const std::filesystem::path& games_root,
                               const InstallServices& services, const InstallProgress& progress);
InstallResult InstallGameFiles(const GameDefinition& game, const std::filesystem::path& image,
                               const std::filesystem::path& games_root,
                               const InstallServices& services, const InstallProgress& progress,
                               const InstallFileOps& ops);

// Up to 10 attempts, a 300 ms wait after each failed one. Never replaces an existing target.
bool RenameWithRetry(const std::filesystem::path& from, const std::filesystem::path& to,
                     const InstallFileOps& ops = InstallFileOps::System());

// A directory that is empty or holds a "default.xex" entry.
bool IsReplaceableGameFolder(const std::filesystem::path& folder);

// probe: ProbeDiscImage; extract: qlx::ExtractXbox360Disc on the task (progress and cancel);
// verify: empty.
InstallServices DiscInstallServices(qlx::Task& task);

// The title and the second line the launcher shows.
std::pair<std::string, std::string> DescribeInstallStatus(const InstallOutcome& outcome,
                                                          const GameDefinition& selected);

}  // namespace cvn
