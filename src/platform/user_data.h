// The user-data folder: the portable "user_data" beside the programs when it can be written,
// with the data of the older per-user folder moved into it, and the move of items of the older
// layout inside it into the per-game folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/game_table.h"
#include "qlx/file_util.h"

namespace cvn {

struct UserDataRequest {
  std::filesystem::path executable_folder;
  // The `user_data_root` value, or the kit's per-user folder joined with "corvane".
  std::filesystem::path default_root;
  bool root_from_flag = false;  // `user_data_root` was given
};

struct UserDataLocation {
  enum class Kind : int32_t {
    Portable = 0,               // portable folder; no legacy data
    Migrated = 1,               // legacy data moved in, legacy folder gone
    MigratedOldFolderKept = 2,  // legacy data moved in, legacy folder left behind
    BothExist = 3,              // both hold data; portable used, legacy untouched
    MigrationFailed = 4,        // legacy folder used for this run
    PortableUnavailable = 5,    // legacy folder used for this run
    ExplicitRoot = 6,           // `user_data_root` used as given
    PortableNotWritable = 7,    // portable folder holds the data but cannot be written: used, read-only
  };

  Kind kind = Kind::Portable;
  std::filesystem::path root;  // the folder this run uses
  std::filesystem::path portable_root;
  std::filesystem::path legacy_root;
  std::string error;  // kinds 2 and 4; for kind 7 why the folder takes no file, when known
};

// Every change the decision makes goes through these, so tests can make them fail. Each reports
// failure through the error code and throws nothing.
struct UserDataFileOps {
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> rename;
  // Fails when the target exists.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> copy_file;
  // A path that does not exist is no error.
  std::function<void(const std::filesystem::path&, std::error_code&)> remove_all;

  static UserDataFileOps Default();
};

struct FolderTreeEntry {
  std::filesystem::file_type type = std::filesystem::file_type::none;  // links not followed
  uint64_t size = 0;                                                   // regular files only
};
using FolderTree = std::map<std::filesystem::path, FolderTreeEntry>;

struct UserDataMessage {
  bool warning = false;
  std::string text;
};

inline constexpr const char* kPortableFolderName = "user_data";
inline constexpr const char* kWriteProbeName = qlx::kWriteProbeFileName;
inline constexpr const char* kMigrationStagingSuffix = ".migrating";

UserDataLocation ResolveUserDataRoot(const UserDataRequest& request,
                                     const UserDataFileOps& ops = UserDataFileOps::Default());
// "User data: ..." and whether it is a warning.
UserDataMessage DescribeUserDataLocation(const UserDataLocation& location);
// When the run would use the per-user folder (the portable one being unusable) and that cannot be
// written either, nothing the program writes could be kept: the text that refuses the start,
// naming both folders. None when a folder can be written. Creates the per-user folder to try it.
std::optional<std::string> NoWritableUserDataFolder(const UserDataLocation& location);

// Moves games/<key> and games/<key>.toml (and the gold edition's title folder and achievement
// store) into the per-game folders; one message per attempted move, in order.
std::vector<std::string> MigrateUserDataLayout(const std::filesystem::path& root);

// root / folder_token / "achievements" / "{:08X}.toml" of the game's title id.
std::filesystem::path AchievementStorePath(const GameDefinition& game, const std::filesystem::path& root);

// ---- Helpers ---------------------------------------------------------------------------------

// Whether the tree holds anything but folders; also true when it cannot be read.
bool FolderHasContent(const std::filesystem::path& path);
// `what`, or `what` + ": " + the system's description of `code`.
std::string FormatUserDataError(const std::string& what, const std::error_code& code);
// Copies the tree; symbolic links are recreated, other special files fail with not_supported.
bool CopyFolderTree(const std::filesystem::path& from, const std::filesystem::path& to, const UserDataFileOps& ops,
                    std::error_code& error);
// Type and size of every entry, keyed by its path relative to `folder`.
bool ListFolderTree(const std::filesystem::path& folder, FolderTree& tree, std::error_code& error);
// Whether every regular file and link listed in `tree` has the same bytes (link text) under
// `copy` as under `original`. False with `error` set when a file cannot be read, false with
// `error` clear when something differs.
bool TreeContentMatches(const std::filesystem::path& original, const std::filesystem::path& copy,
                        const FolderTree& tree, std::error_code& error);
// Moves `from` to `to` without ever replacing what is at `to`; adds one message unless `from`
// does not exist.
void MoveUserDataItem(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::vector<std::string>& messages);

}  // namespace cvn
