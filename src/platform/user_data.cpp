/*
 * Chooses the folder that holds this run's settings and saves, and moves older data into it.
 * Resolution weighs a root given by flag, the portable folder beside the executable and the legacy
 * folder; only when the legacy folder alone has data is it migrated, by a rename or else by a
 * verified copy. The outcome is one location record whose kind and error text later become a log
 * message or a reason to stop. A separate step then rearranges the items inside the chosen root,
 * one game at a time. Throughout, unreadable content counts as data, and the old folder is deleted
 * only after the new one is in place.
 */
#include "platform/user_data.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>

#include "games/game_profiles.h"
#include "qlx/file_util.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using Kind = UserDataLocation::Kind;


// The not-found family: the item at the new place is absent.
bool IsNotFound(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Callers pass a status from symlink_status, so a link that points to a folder does not count as
// one here.
bool IsRealFolder(const fs::file_status& status) { return status.type() == fs::file_type::directory; }

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool Exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Both halves are needed: a failed query says nothing certain, so it reads as not existing.
  return !error && fs::exists(status);
}

// Writes one byte into the folder's probe file, which is removed again whatever happened.
bool ProbeWritable(const fs::path& folder) { return qlx::CanWriteInFolder(folder.string(), kWriteProbeName); }

// Why a folder whose write test failed takes no file, in the user's words; empty when the cause
// cannot be told (a full disk lets the file be made but not written, and reads as that).
std::string WhyFolderTakesNoFile(const fs::path& folder) {
  struct statvfs disk {};
  // Asked first because it answers without creating anything. A disk that turns out to be writable
  // says nothing about permissions or space, which the attempt below finds out.
  if (::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) return "its disk is read-only";
  const fs::path probe = folder / kWriteProbeName;
  // Exclusive: what is there under the probe's name (an earlier run's, a link) is not touched.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Creating a file works, so neither permissions nor a read-only disk explain the failed write
  // test. The probe is removed and the cause stays open.
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  // errno still belongs to the open above, since no other call lies between. A file already under
  // the probe's name gives EEXIST and lands in the default case: no cause told.
  switch (errno) {
    case EACCES:
    case EPERM: return "this user may not write there";
    case EROFS: return "its disk is read-only";
    case ENOSPC:
    case EDQUOT: return "its disk is full";
    default: return {};
  }
}

// Content other than a write-test file that an earlier run could not remove: that is no data of
// the user's.
bool HoldsUserData(const fs::path& portable) {
  std::error_code error;
  for (fs::directory_iterator it(portable, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == kWriteProbeName) continue;
    std::error_code type_error;
    // is_directory follows links, so a link to a folder passes the first test and is caught by the
    // second: it counts as data without a look inside. Folders that hold nothing but empty folders
    // do not count.
    if (!it->is_directory(type_error) || it->is_symlink(type_error) || FolderHasContent(it->path())) return true;
  }
  // An error ends the loop and answers true. A folder that cannot be listed is thus treated as
  // holding data, which keeps the migration from clearing it.
  return static_cast<bool>(error);
}

// Makes the portable folder usable and proves it can be written.
bool PreparePortableFolder(const fs::path& portable) {
  std::error_code error;
  fs::create_directories(portable, error);
  if (error) return false;
  // This status follows links, so a portable folder that is a link to a folder is accepted here,
  // whereas MigrateLegacyData refuses to replace one.
  const fs::file_status status = fs::status(portable, error);
  if (error || status.type() != fs::file_type::directory) return false;
  return ProbeWritable(portable);
}

// False has two meanings: with `error` set a file could not be read, without it the bytes differ.
// The function does not clear `error`, so the caller has to pass it in empty.
bool SameFileBytes(const fs::path& a, const fs::path& b, std::error_code& error) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) {
    error = std::make_error_code(std::errc::io_error);
    return false;
  }
  std::array<char, 64 * 1024> left{};
  std::array<char, 64 * 1024> right{};
  for (;;) {
    first.read(left.data(), left.size());
    second.read(right.data(), right.size());
    const std::streamsize got = first.gcount();
    // Files of different length show up here at the latest. For two files of 100,000 bytes the
    // rounds read 65,536, then 34,464, then 0 bytes, and the last one ends the loop.
    if (got != second.gcount()) return false;
    if (got == 0) break;
    if (!std::equal(left.begin(), left.begin() + got, right.begin())) return false;
    if (first.bad() || second.bad()) {
      error = std::make_error_code(std::errc::io_error);
      return false;
    }
  }
  // A read error can also yield zero bytes and leave the loop like an end of file, so the streams
  // are checked once more before the files are called equal.
  if (first.bad() || second.bad()) {
    error = std::make_error_code(std::errc::io_error);
    return false;
  }
  return true;
}

bool SameTreeShape(const FolderTree& original, const FolderTree& copy) {
  // With equal sizes ensured, both trees can be walked side by side with one end test. This relies
  // on both iterating in the same order of relative paths, so a missing or renamed item shows as a
  // differing key.
  if (original.size() != copy.size()) return false;
  auto left = original.begin();
  auto right = copy.begin();
  for (; left != original.end(); ++left, ++right) {
    if (left->first != right->first || left->second.type != right->second.type ||
        left->second.size != right->second.size) {
      return false;
    }
  }
  return true;
}

// Copies, lists and compares legacy -> staging; empty text when the copy is a faithful one.
std::string VerifiedCopy(const fs::path& legacy, const fs::path& staging, const UserDataFileOps& ops) {
  std::error_code error;
  if (!CopyFolderTree(legacy, staging, ops, error)) return FormatUserDataError("cannot copy the data", error);
  FolderTree original;
  FolderTree copy;
  if (!ListFolderTree(legacy, original, error) || !ListFolderTree(staging, copy, error)) {
    return FormatUserDataError("cannot verify the copy", error);
  }
  // The cheap comparison of names, types and sizes runs first; it also guarantees that the byte
  // comparison below finds a counterpart for each entry.
  if (!SameTreeShape(original, copy)) return "the copy does not match the original";
  // Equal sizes do not prove equal bytes, and the original is deleted after this.
  if (!TreeContentMatches(legacy, staging, original, error)) {
    return error ? FormatUserDataError("cannot verify the copy", error) : "the copy does not match the original";
  }
  return {};
}

// Moves the legacy data into the portable folder; empty text on success.
std::string MigrateLegacyData(const fs::path& legacy, const fs::path& portable, const UserDataFileOps& ops) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(portable, error);
  if (!error && fs::exists(status)) {
    // `status` comes from symlink_status, so a link named user_data is refused too instead of
    // being removed.
    if (!IsRealFolder(status)) return "user_data exists and is not a folder";
    ops.remove_all(portable, error);
    if (error) return FormatUserDataError("cannot clear the empty user_data folder", error);
  }
  // Looking up an absent portable folder leaves a not-found error behind, which must not be
  // mistaken for the outcome of the rename.
  error.clear();
  ops.rename(legacy, portable, error);
  // The usual reason for going on from here is that the folders lie on different file systems,
  // which a rename cannot cross. Other failures take the same path, and the copy then reports what
  // is wrong.
  if (!error) return {};

  fs::path staging = portable;
  // The suffix is added to the folder's own name, so the staging folder is its sibling. The
  // closing rename therefore normally stays on one file system, and a half-finished copy does not
  // appear under the name user_data.
  staging += kMigrationStagingSuffix;
  error.clear();
  ops.remove_all(staging, error);
  if (error) return FormatUserDataError("cannot clear an earlier migration attempt", error);
  std::string text = VerifiedCopy(legacy, staging, ops);
  if (text.empty()) {
    error.clear();
    ops.rename(staging, portable, error);
    if (error) text = FormatUserDataError("cannot activate the copied data", error);
  }
  if (!text.empty()) {
    std::error_code ignored;
    // The first failure is the one worth reporting, so an error while tidying up is dropped.
    // Remains are cleared by the next attempt.
    ops.remove_all(staging, ignored);
  }
  return text;
}

// Runs after the data is in place, so a failure here changes only the kind and the text; the root
// stays the portable folder.
void RemoveLegacyFolder(UserDataLocation& location, const UserDataFileOps& ops) {
  std::error_code error;
  const fs::file_status status = fs::status(location.legacy_root, error);
  if (error || !fs::exists(status)) return;  // gone with the rename
  ops.remove_all(location.legacy_root, error);
  if (error) {
    location.kind = Kind::MigratedOldFolderKept;
    location.error = FormatUserDataError("cannot remove the old folder", error);
  } else if (Exists(location.legacy_root)) {
    // The removal reported no error, yet the folder is still there; the result is checked instead
    // of relying on the error code alone.
    location.kind = Kind::MigratedOldFolderKept;
    location.error = "cannot remove the old folder";
  }
}

std::string TitleFolderName(const GameDefinition& game) {
  const GameProfile* profile = FindProfile(game.profile_id);
  // Eight upper-case hex digits with leading zeros: an id of 0x1234 becomes "00001234". A game
  // without a profile gives an empty string, which the caller must test for.
  return profile != nullptr ? fmt::format("{:08X}", profile->title_id) : std::string();
}

}  // namespace

UserDataFileOps UserDataFileOps::Default() {
  UserDataFileOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to, std::error_code& error) { fs::rename(from, to, error); };
  ops.copy_file = [](const fs::path& from, const fs::path& to, std::error_code& error) {
    // With no copy options an existing target is an error and is not overwritten. The staging
    // folder is cleared beforehand, so that does not arise in a normal migration.
    fs::copy_file(from, to, fs::copy_options::none, error);
  };
  ops.remove_all = [](const fs::path& path, std::error_code& error) {
    // A path below something that is not a folder cannot exist either.
    const fs::file_status status = fs::symlink_status(path, error);
    // Removing something that is already absent counts as success, so the not-found error from the
    // query is cleared before returning.
    if (status.type() == fs::file_type::not_found) {
      error.clear();
      return;
    }
    fs::remove_all(path, error);
  };
  return ops;
}

UserDataLocation ResolveUserDataRoot(const UserDataRequest& request, const UserDataFileOps& ops) {
  UserDataLocation location;
  location.portable_root = request.executable_folder / kPortableFolderName;
  location.legacy_root = request.default_root;
  // The legacy folder is the starting value, so the failing paths below can return without setting
  // the root; the portable folder is chosen only once it is usable or already holds the data.
  location.root = request.default_root;
  // A root given by flag ends the decision at once: neither folder is examined, created or
  // migrated.
  if (request.root_from_flag) {
    location.kind = Kind::ExplicitRoot;
    return location;
  }
  const bool legacy_has_data = IsFolder(location.legacy_root) && FolderHasContent(location.legacy_root);
  const bool portable_has_data = IsFolder(location.portable_root) && HoldsUserData(location.portable_root);

  // Of the four combinations, only legacy data without portable data goes on to the migration.
  // Portable data wins when both have some, and with neither a new portable folder is prepared.
  if (!(legacy_has_data && !portable_has_data)) {
    if (!PreparePortableFolder(location.portable_root)) {
      // The user's data stays the data of this run: switching to the other folder would hide
      // their settings now and lose whatever is changed there once the disk has room again.
      if (portable_has_data) {
        location.root = location.portable_root;
        location.kind = Kind::PortableNotWritable;
        location.error = WhyFolderTakesNoFile(location.portable_root);
        return location;
      }
      // No portable data exists here, so nothing is hidden by staying with the default root set
      // above.
      location.kind = Kind::PortableUnavailable;
      return location;
    }
    location.root = location.portable_root;
    location.kind = legacy_has_data ? Kind::BothExist : Kind::Portable;
    return location;
  }

  location.error = MigrateLegacyData(location.legacy_root, location.portable_root, ops);
  if (!location.error.empty()) {
    location.kind = Kind::MigrationFailed;
    return location;
  }
  location.root = location.portable_root;
  location.kind = Kind::Migrated;
  // Comes last because it may replace Migrated by MigratedOldFolderKept; setting the kind after it
  // would lose that.
  RemoveLegacyFolder(location, ops);
  return location;
}

UserDataMessage DescribeUserDataLocation(const UserDataLocation& location) {
  // The flag is false for the three outcomes that went as planned, Portable, Migrated and
  // ExplicitRoot, and true for the rest. With no default case, a compiler that warns about
  // switches can point out a new kind without a text.
  switch (location.kind) {
    case Kind::Portable:
      return {false, "User data: portable path selected"};
    case Kind::Migrated:
      return {false, "User data: migrated legacy data into user_data"};
    case Kind::MigratedOldFolderKept:
      return {true, "User data: migrated legacy data into user_data; the old folder was not removed (" +
                        location.error + ")"};
    case Kind::BothExist:
      return {true, "User data: portable and legacy data both exist; portable data selected"};
    case Kind::MigrationFailed:
      return {true, "User data: migrating legacy data into user_data failed (" + location.error +
                        "); using the legacy folder for this run"};
    case Kind::PortableUnavailable:
      return {true, "User data: portable path unavailable; using the legacy folder for this run"};
    case Kind::ExplicitRoot:
      return {false, "User data: --user_data_root selected"};
    case Kind::PortableNotWritable:
      return {true, "User data: " + location.portable_root.string() + " cannot be written (" +
                        (location.error.empty() ? std::string("is the disk full?") : location.error) +
                        "); its data is used, but settings and saves cannot be saved this run"};
  }
  return {false, {}};
}

std::optional<std::string> NoWritableUserDataFolder(const UserDataLocation& location) {
  // Only these two kinds fall back to the legacy folder, so only for them does its writability
  // decide. PortableNotWritable has its own message and lets the program run on with the existing
  // data.
  if (location.kind != Kind::PortableUnavailable && location.kind != Kind::MigrationFailed) return std::nullopt;
  std::error_code ignored;
  // A failure to create the folder needs no handling of its own, as the test below then fails too.
  fs::create_directories(location.legacy_root, ignored);
  if (IsFolder(location.legacy_root) && ProbeWritable(location.legacy_root)) return std::nullopt;
  return fmt::format(
      "Nothing this program saves could be kept: neither {} nor {} can be written. Make one of them writable "
      "(or free space on its disk), or start the program with --user_data_root set to a folder that can be.",
      location.portable_root.string(), location.legacy_root.string());
}

std::vector<std::string> MigrateUserDataLayout(const fs::path& root) {
  std::vector<std::string> messages;
  const fs::path games = root / "games";
  // Can run at each start: items already moved are no longer at the old place and are skipped
  // without a message.
  for (const GameDefinition& game : kGameDefinitions) {
    const fs::path folder = GameFolder(game, root);
    const std::string key(game.key);
    if (game.id == GameId::Cvn1Gold) {
      const std::string title = TitleFolderName(game);
      // An empty title must not get further: root / "" names the root itself, and the move would
      // then be applied to the whole data folder.
      if (!title.empty()) {
        MoveUserDataItem(root / title, folder / title, messages);
        MoveUserDataItem(root / "achievements" / (title + ".toml"), AchievementStorePath(game, root), messages);
      }
    } else {
      // The folder has to move before the settings file. Moving the file creates `folder` as its
      // parent, and the old folder would then be kept back because its new place already exists.
      MoveUserDataItem(games / key, folder, messages);
    }
    MoveUserDataItem(games / (key + ".toml"), folder / "game_settings.toml", messages);
  }
  return messages;
}

fs::path AchievementStorePath(const GameDefinition& game, const fs::path& root) {
  return GameFolder(game, root) / "achievements" / fmt::format("{:08X}.toml", ProfileForGame(game).title_id);
}

bool FolderHasContent(const fs::path& path) {
  std::error_code error;
  fs::recursive_directory_iterator it(path, fs::directory_options::none, error);
  // A folder that cannot be opened counts as having content. The answer decides whether data is
  // migrated or cleared, so doubt goes towards keeping it.
  if (error) return true;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return true;
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    // Anything but a folder counts, even a file of zero bytes or a link, which is not followed. A
    // tree such as a/b/ with nothing in it is empty.
    if (type_error || status.type() != fs::file_type::directory) return true;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check; the error is picked up here.
  return static_cast<bool>(error);
}

std::string FormatUserDataError(const std::string& what, const std::error_code& code) {
  // Without a code the text stands alone; with one it reads like "cannot copy the data: No space
  // left on device".
  if (!code) return what;
  return what + ": " + code.message();
}

bool CopyFolderTree(const fs::path& from, const fs::path& to, const UserDataFileOps& ops, std::error_code& error) {
  error.clear();
  // A folder that already exists is no error for create_directory, but a file below it that is in
  // the way stops the copy, since copy_file does not replace.
  fs::create_directory(to, error);
  if (error) return false;
  fs::directory_iterator it(from, error);
  if (error) return false;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    const fs::path target = to / it->path().filename();
    const fs::file_status status = it->symlink_status(error);
    if (error) return false;
    switch (status.type()) {
      case fs::file_type::regular:
        ops.copy_file(it->path(), target, error);
        break;
      case fs::file_type::directory:
        // The result can be ignored because the call reports through the same `error`, which is
        // tested after the switch.
        CopyFolderTree(it->path(), target, ops, error);
        break;
      case fs::file_type::symlink: {
        // The link is recreated with its text unchanged and not followed, so a relative link
        // inside the data points to its neighbour in the copy.
        const fs::path link_text = fs::read_symlink(it->path(), error);
        if (!error) fs::create_symlink(link_text, target, error);
        break;
      }
      default:
        // Sockets, pipes and devices cannot be copied faithfully. They end the whole copy, because
        // a skipped item would be lost when the old folder is deleted.
        error = std::make_error_code(std::errc::not_supported);
        break;
    }
    if (error) return false;
  }
  return !error;
}

bool ListFolderTree(const fs::path& folder, FolderTree& tree, std::error_code& error) {
  error.clear();
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    FolderTreeEntry entry;
    entry.type = it->symlink_status(error).type();
    if (error) return false;
    // Only regular files get a size; the other types keep the entry's default, so that sizes of
    // folders, which vary between file systems, do not upset the comparison.
    if (entry.type == fs::file_type::regular) {
      entry.size = fs::file_size(it->path(), error);
      if (error) return false;
    }
    // Keys are relative to the listed folder, which lets two trees in different places be
    // compared: /old/a/b.toml is stored as a/b.toml. The step works on the text alone and resolves
    // no links.
    tree[it->path().lexically_relative(folder)] = entry;
  }
  return !error;
}

// False with `error` set means something could not be read, false without it means a difference;
// VerifiedCopy words its message by that. Folders need no check here, as SameTreeShape has already
// compared them.
bool TreeContentMatches(const fs::path& original, const fs::path& copy, const FolderTree& tree,
                        std::error_code& error) {
  error.clear();
  for (const auto& [relative, entry] : tree) {
    if (entry.type == fs::file_type::regular) {
      if (!SameFileBytes(original / relative, copy / relative, error)) return false;
    } else if (entry.type == fs::file_type::symlink) {
      const fs::path left = fs::read_symlink(original / relative, error);
      if (error) return false;
      const fs::path right = fs::read_symlink(copy / relative, error);
      if (error) return false;
      if (left != right) return false;
    }
  }
  return true;
}

void MoveUserDataItem(const fs::path& from, const fs::path& to, std::vector<std::string>& messages) {
  std::error_code error;
  const fs::file_status from_status = fs::status(from, error);
  // A missing source is the normal case once the layout has been moved, so it adds no message.
  if (error || !fs::exists(from_status)) return;

  // The target is examined without following links, so even a link that leads nowhere counts as
  // existing and is left alone.
  const fs::file_status to_status = fs::symlink_status(to, error);
  if (!error && fs::exists(to_status)) {
    messages.push_back(fmt::format("Kept {}: {} already exists", from.string(), to.string()));
    return;
  }
  if (error && !IsNotFound(error)) {
    // Whether something is there is unknown: never risk moving over it.
    messages.push_back(fmt::format("Could not move {} to {}: {}", from.string(), to.string(), error.message()));
    return;
  }
  std::error_code ignored;
  // A failure here is not reported separately: without the parent folder the rename fails as well,
  // and its error goes into the message.
  fs::create_directories(to.parent_path(), ignored);
  error = qlx::RenameWithoutReplacing(from, to);
  // Something may have appeared at the target since the check above; that gets the same text as a
  // target found earlier.
  if (error == std::errc::file_exists || error == std::errc::directory_not_empty) {
    messages.push_back(fmt::format("Kept {}: {} already exists", from.string(), to.string()));
  } else if (error) {
    messages.push_back(fmt::format("Could not move {} to {}: {}", from.string(), to.string(), error.message()));
  } else {
    messages.push_back(fmt::format("Moved {} to {}", from.string(), to.string()));
  }
}

}  // namespace cvn
