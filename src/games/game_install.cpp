#include "games/game_install.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "qlx/ascii.h"
#include "qlx/file_util.h"
#include "qlx/lock_file.h"
#include "qlx/task.h"
#include "qlx/update/sha256.h"
#include "qlx/xbox360_disc.h"
#include "rex/logging.h"

namespace cvn {
namespace fs = std::filesystem;

namespace {

// Removes the staging folder however the install ends; after a successful swap it no longer
// exists under that name and nothing is removed.
class StagingGuard {
 public:
  StagingGuard(fs::path staging, const InstallFileOps& ops) : staging_(std::move(staging)), ops_(ops) {}
  ~StagingGuard() { ops_.remove_all(staging_); }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  fs::path staging_;
  const InstallFileOps& ops_;
};

InstallResult Fail(InstallStatus status, std::string detail = {}) {
  InstallResult result;
  result.status = status;
  result.detail = std::move(detail);
  return result;
}

// The absolute, normalised root without a trailing separator; empty when there is none.
fs::path NormalizeGamesRoot(const fs::path& games_root) {
  if (games_root.empty()) return {};
  std::error_code ec;
  fs::path root = fs::absolute(games_root, ec);
  if (ec) return {};
  root = root.lexically_normal();
  if (!root.empty() && root.filename().empty() && root.has_relative_path()) root = root.parent_path();
  return root;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An image with an Xbox 360 volume whose root folder or one of its files lies past its end was cut
// short (an interrupted download or copy): that is damage, not another kind of file.
std::optional<std::string> CutShortDiscPart(const fs::path& image) {
  qlx::XdvdfsVolume volume;
  if (!qlx::OpenXdvdfsVolume(volume, image.string())) return std::nullopt;
  std::vector<qlx::XdvdfsEntry> root;
  if (qlx::ListXdvdfsDirectory(volume, volume.root_sector, volume.root_size, root) ==
      qlx::XdvdfsListing::kUnreadable) {
    return "the root folder";
  }
  // The first of the cut files on the disc is where reading it ended.
  std::optional<std::string> first_cut;
  uint64_t first_start = UINT64_MAX;
  for (const qlx::XdvdfsEntry& entry : root) {
    if (entry.is_directory) continue;
    const uint64_t start = volume.partition_base + uint64_t(entry.sector) * qlx::kXdvdfsSectorSize;
    if (start + entry.size > volume.stream.size() && start < first_start) {
      first_start = start;
      first_cut = entry.name;
    }
  }
  return first_cut;
}

// Why a disc image the probe could not identify is not one: gone, unreadable, cut short, or
// the contents.
InstallResult DiscImageFailure(const fs::path& image) {
  std::error_code ec;
  const fs::file_status status = fs::status(image, ec);
  if (status.type() == fs::file_type::not_found) return Fail(InstallStatus::DiscImageMissing, image.string());
  if (ec || fs::is_directory(status)) return Fail(InstallStatus::DiscImageUnreadable, image.string());
  // Never a blocking open: a FIFO chosen as the image would hang the install here.
  const int fd = qlx::OpenUserFile(image.string(), qlx::UserFileAccess::kRead, nullptr, true);
  if (fd < 0) return Fail(InstallStatus::DiscImageUnreadable, image.string());
  ::close(fd);
  if (const std::optional<std::string> part = CutShortDiscPart(image)) {
    return Fail(InstallStatus::ExtractFailed, fmt::format("The disc image ended early while reading {}.", *part));
  }
  return Fail(InstallStatus::NotDiscImage, image.filename().string());
}

std::string DiscIdentityText(const DiscIdentity& identity) {
  return fmt::format("title {:08X}, media {:08X}", identity.title_id, identity.media_id);
}

struct ContentCount {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// A file whose size cannot be read counts as a file of 0 bytes.
ContentCount CountContent(const fs::path& folder) {
  ContentCount count;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->path(), entry_ec)) continue;
    ++count.files;
    const uint64_t size = fs::file_size(it->path(), entry_ec);
    if (!entry_ec) count.bytes += size;
  }
  return count;
}

InstallStatus VerificationFailure(GameFilesStatus status) {
  switch (status) {
    case GameFilesStatus::Missing:
    case GameFilesStatus::ReadError:
    case GameFilesStatus::Incomplete:
      return InstallStatus::IncompleteInstall;
    default:
      return InstallStatus::WrongVersion;
  }
}

// A check that did not find the release: the missing or changed file, or the disc's identity.
InstallResult CheckFailure(const GameFilesCheck& check, const std::string& identity_text) {
  const InstallStatus status = VerificationFailure(check.status);
  return Fail(status, status == InstallStatus::IncompleteInstall ? check.detail : identity_text);
}

// Hashes each default.xex of the folder's root while the extraction writes it, so that the
// check need not read it once more.
class ExecutableDigests {
 public:
  explicit ExecutableDigests(fs::path folder) : folder_(std::move(folder)) {}

  qlx::XdvdfsFileWatch Watch() {
    return [this](std::string_view path) -> qlx::XdvdfsByteSink {
      if (!qlx::EqualsIgnoringAsciiCase(path, "default.xex")) return {};
      qlx::update::Sha256& sha256 = digests_.try_emplace(std::string(path)).first->second;
      return [&sha256](const unsigned char* data, std::size_t size) { sha256.Update(data, size); };
    };
  }
  // After a whole extraction: the digests by path.
  WrittenDigests Finish() {
    WrittenDigests written;
    for (auto& [path, sha256] : digests_) {
      written.emplace(folder_ / path, qlx::UpperAscii(qlx::update::HexDigest(sha256.Final())));
    }
    return written;
  }

 private:
  fs::path folder_;
  std::map<std::string, qlx::update::Sha256> digests_;
};

// Takes the games root's lock of this game's install, held until the install returns, so that
// no other program's start-up scan removes its folders and no second install runs beside it.
// A failure result when another install holds it or it cannot be made.
std::optional<InstallResult> LockInstall(const fs::path& root, const GameDefinition& game, qlx::LockFile& lock) {
  const fs::path path = InstallLockFile(root, game);
  lock = qlx::LockFile::Take(path);
  if (lock.held()) return std::nullopt;
  if (lock.state() == qlx::LockFile::State::kBusy) return Fail(InstallStatus::AlreadyInstalling, path.string());
  return Fail(InstallStatus::WriteFailed, "cannot create " + path.string() + ": " + std::strerror(lock.error()));
}

void Report(const InstallProgress& progress, const char* text) {
  if (progress.status) progress.status(text);
}

bool Cancelled(const InstallProgress& progress) { return progress.cancelled && progress.cancelled(); }

}  // namespace

void InstallOutcome::Take(const InstallResult& result) {
  status = result.status;
  detail = result.detail;
  disc_game = result.disc_game;
  bytes = result.bytes;
  files = result.files;
}

InstallFileOps InstallFileOps::System() {
  InstallFileOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) { return qlx::RenameWithoutReplacing(from, to); };
  ops.create_directories = [](const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return ec;
  };
  ops.remove_all = [](const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  };
  ops.available_space = [](const fs::path& path) -> std::optional<uint64_t> {
    std::error_code ec;
    const fs::space_info info = fs::space(path, ec);
    if (ec) return std::nullopt;
    return info.available;
  };
  ops.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  return ops;
}

bool RenameWithRetry(const fs::path& from, const fs::path& to, const InstallFileOps& ops) {
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (!ops.rename(from, to)) return true;
    ops.sleep(kRenameRetryDelay);
  }
  return false;
}

bool IsReplaceableGameFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec)) || ec) return false;
  const bool empty = fs::is_empty(folder, ec);
  if (ec) return false;
  return empty || FindEntryIgnoringCase(folder, "default.xex").has_value();
}

InstallResult InstallGameFiles(const GameDefinition& game, const fs::path& image,
                               const fs::path& games_root, const InstallServices& services,
                               const InstallProgress& progress) {
  return InstallGameFiles(game, image, games_root, services, progress, InstallFileOps::System());
}

namespace {

// What one install works with, from its first step to its last.
struct InstallRun {
  InstallRun(const GameDefinition& g, const fs::path& i, const InstallServices& s, const InstallProgress& p,
             const InstallFileOps& o, fs::path games_root)
      : game(g), image(i), services(s), progress(p), ops(o), root(std::move(games_root)) {}

  const GameDefinition& game;
  const fs::path& image;
  const InstallServices& services;
  const InstallProgress& progress;
  const InstallFileOps& ops;
  fs::path root;  // the games root, normalised
  fs::path folder, staging, backup;
  std::string identity_text;
  qlx::LockFile lock;                 // held until the install returns
  std::optional<StagingGuard> guard;  // from the staging folder's making on
  ContentCount count;                 // of the verified copy
};

// A step's failure ends the install with it; nothing: the next step runs.
using StepFailure = std::optional<InstallResult>;

// The image holds a disc this port supports, and it is this game's.
StepFailure IdentifyDisc(InstallRun& run) {
  Report(run.progress, "Reading disc...");
  const auto identity = run.services.probe ? run.services.probe(run.image) : std::nullopt;
  if (!identity) return DiscImageFailure(run.image);
  run.identity_text = DiscIdentityText(*identity);
  const auto disc_game = GameForDisc(*identity);
  if (!disc_game) return Fail(InstallStatus::UnsupportedDisc, run.identity_text);
  if (*disc_game != run.game.id) {
    InstallResult result = Fail(InstallStatus::WrongGameDisc, run.identity_text);
    result.disc_game = &FindGameDefinition(*disc_game);
    return result;
  }
  return std::nullopt;
}

// The games root and this game's lock; the game folder back from an install that stopped while
// it was aside, and one that may be replaced; an empty staging folder; a disc of this release
// with room for it.
StepFailure PrepareFolders(InstallRun& run) {
  const InstallFileOps& ops = run.ops;
  run.folder = run.root / run.game.key;
  run.staging = StagingFolder(run.root, run.game);
  run.backup = BackupFolder(run.root, run.game);
  if (const std::error_code ec = ops.create_directories(run.root)) {
    return Fail(InstallStatus::WriteFailed, "cannot create " + run.root.string() + ": " + ec.message());
  }
  if (std::optional<InstallResult> refused = LockInstall(run.root, run.game, run.lock)) return refused;
  if (!Exists(run.folder) && Exists(run.backup)) RenameWithRetry(run.backup, run.folder, ops);
  if (Exists(run.folder) && !IsReplaceableGameFolder(run.folder)) {
    return Fail(InstallStatus::GameFolderInUse, run.folder.string());
  }
  if (ops.remove_all(run.staging) || Exists(run.staging)) {
    return Fail(InstallStatus::WriteFailed, "cannot clear " + run.staging.string());
  }

  // A disc of another release is told from its folder entries, not after its whole extraction.
  const GameFilesCheck sizes = run.services.check_sizes ? run.services.check_sizes(run.game, run.image)
                                                        : CheckDiscSizes(ProfileForGame(run.game), run.image);
  if (sizes.status != GameFilesStatus::Valid) return CheckFailure(sizes, run.identity_text);

  const uint64_t needed = ProfileForGame(run.game).extracted_size;
  const auto available = ops.available_space(run.root);
  if (available && needed != 0 && *available < needed + kInstallSpaceMargin) {
    return Fail(InstallStatus::NotEnoughSpace, fmt::format("needs {} bytes, {} available", needed, *available));
  }

  if (const std::error_code ec = ops.create_directories(run.staging)) {
    return Fail(InstallStatus::WriteFailed, "cannot create " + run.staging.string() + ": " + ec.message());
  }
  run.guard.emplace(run.staging, ops);
  return std::nullopt;
}

// The disc's files into the staging folder, checked to be the release's.
StepFailure ExtractAndVerify(InstallRun& run) {
  Report(run.progress, "Extracting game files...");
  ExecutableDigests executables(run.staging);
  const std::string extract_error = run.services.extract
                                        ? run.services.extract(run.image, run.staging, executables.Watch())
                                        : std::string("no extractor");
  if (Cancelled(run.progress)) return Fail(InstallStatus::Cancelled);
  if (!extract_error.empty()) return Fail(InstallStatus::ExtractFailed, extract_error);

  Report(run.progress, "Verifying installation...");
  const WrittenDigests written = executables.Finish();
  const GameFilesCheck check = run.services.verify ? run.services.verify(run.game, run.staging, written)
                                                   : CheckGameFolder(run.game, run.staging, written);
  if (check.status != GameFilesStatus::Valid) return CheckFailure(check, run.identity_text);
  if (check.digest_unpinned) {
    REXLOG_WARN("core", "Installing {} without comparing its content digest: none is pinned in this build",
                run.game.title);
  }
  if (Cancelled(run.progress)) return Fail(InstallStatus::Cancelled);
  run.count = CountContent(run.staging);
  return std::nullopt;
}

// The verified copy becomes the game folder; the folder it replaces stays aside until it has.
StepFailure Activate(InstallRun& run) {
  Report(run.progress, "Finishing...");
  const InstallFileOps& ops = run.ops;
  bool moved_aside = false;
  if (Exists(run.folder)) {
    ops.remove_all(run.backup);
    if (!RenameWithRetry(run.folder, run.backup, ops)) {
      return Fail(InstallStatus::WriteFailed, "cannot move aside " + run.folder.string());
    }
    moved_aside = true;
  }
  if (!RenameWithRetry(run.staging, run.folder, ops)) {
    if (moved_aside) RenameWithRetry(run.backup, run.folder, ops);
    return Fail(InstallStatus::WriteFailed, "cannot activate " + run.folder.string());
  }
  if (moved_aside) ops.remove_all(run.backup);
  return std::nullopt;
}

}  // namespace

InstallResult InstallGameFiles(const GameDefinition& game, const fs::path& image,
                               const fs::path& games_root, const InstallServices& services,
                               const InstallProgress& progress, const InstallFileOps& ops) {
  const fs::path root = NormalizeGamesRoot(games_root);
  if (root.empty()) return Fail(InstallStatus::NoGameFolder);
  const InstallInProgress busy(game.id);
  InstallRun run(game, image, services, progress, ops, root);
  for (StepFailure (*step)(InstallRun&) : {IdentifyDisc, PrepareFolders, ExtractAndVerify, Activate}) {
    if (StepFailure failure = step(run)) return *failure;
  }
  InstallResult result;
  result.status = InstallStatus::Installed;
  result.disc_game = &game;
  result.bytes = run.count.bytes;
  result.files = run.count.files;
  return result;
}

InstallServices DiscInstallServices(qlx::Task& task) {
  InstallServices services;
  services.probe = ProbeDiscImage;
  services.extract = [&task](const fs::path& image, const fs::path& destination,
                             const qlx::XdvdfsFileWatch& watch) -> std::string {
    try {
      const qlx::XdvdfsExtractControl control{task.cancel, task.done, task.total, nullptr, watch};
      return qlx::ExtractXbox360Disc(control, image.string(), destination.string());
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  return services;
}

std::pair<std::string, std::string> DescribeInstallStatus(const InstallOutcome& outcome,
                                                          const GameDefinition& selected) {
  const std::string title(selected.title);
  switch (outcome.status) {
    case InstallStatus::Installed:
      return {"Game files installed", title + " is ready."};
    case InstallStatus::Cancelled:
      return {"Installation cancelled", "The game files that were installed before are unchanged."};
    case InstallStatus::NoGameFolder:
      return {"No game folder", "The port has no folder to install the game into."};
    case InstallStatus::NotDiscImage:
      return {"Not a disc image", "That file is not an Xbox 360 disc image."};
    case InstallStatus::DiscImageMissing:
      return {"Disc image not found", fmt::format("{} does not exist.", outcome.detail)};
    case InstallStatus::DiscImageUnreadable:
      return {"Cannot read the disc image",
              fmt::format("{} cannot be read. Check that it is a file you may open.", outcome.detail)};
    case InstallStatus::UnsupportedDisc:
      return {"Unsupported disc", "This disc is not a Corvane game this port supports."};
    case InstallStatus::WrongGameDisc:
      return {"Wrong game disc",
              fmt::format("This disc is {}, but {} is selected.",
                          outcome.disc_game ? outcome.disc_game->title : "another game", title)};
    case InstallStatus::GameFolderInUse:
      return {"Game folder in use",
              "The game folder holds other files. Move or remove them, then try again."};
    case InstallStatus::NotEnoughSpace:
      return {"Not enough disk space", "Free some space next to the program and try again."};
    case InstallStatus::ExtractFailed:
      // The extractor's own sentence says what is wrong (where the image ended, what could not
      // be written); the general advice only when it gave none.
      if (!outcome.detail.empty()) return {"Could not extract the game files", outcome.detail};
      return {"Could not extract the game files",
              "Check that the disc image is complete and the disk is not full."};
    case InstallStatus::WrongVersion:
      return {"Different version of the game",
              "The extracted files do not match the supported build."};
    case InstallStatus::IncompleteInstall:
      return {"Installation incomplete", "Some game files are missing after extraction."};
    case InstallStatus::WriteFailed:
      return {"Could not write the game files",
              "Check that the folder can be written to and try again."};
    case InstallStatus::AlreadyInstalling:
      return {"Already being installed",
              fmt::format("Another launcher is installing {} right now. Wait for it to finish.", title)};
    default:
      return {"Installation failed", ""};
  }
}

}  // namespace cvn
