#include "qlx/update/updater_install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "qlx/lock_file.h"
#include "qlx/update/sha256.h"
#include "qlx/update/staging.h"

extern char** environ;

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

using Item = JournalItem;
using Journal = InstallJournal;

qlx::LockFile TakeInstallLock(const fs::path& install_dir) { return qlx::LockFile::Take(install_dir / kInstallLock); }

// Why an updater could not take the installation's lock when nobody holds it: its own error,
// which the launcher it restarts is told.
std::string UnwritableInstallationText(const fs::path& install_dir, int error) {
  return "The program folder " + install_dir.string() + " cannot be written (" + std::strerror(error) + ").";
}

bool SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Copies into a new file (never over a link), with the source's permission bits, synced.
bool CopyFileSynced(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return false;
  }
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) ok = false;
    if (got <= 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  ok = ok && ::fchmod(out, info.st_mode & 0777) == 0 && ::fsync(out) == 0;
  ::close(in);
  return ::close(out) == 0 && ok;
}

// Every existing folder between the installation and the target is a real folder, no link.
bool FoldersAreReal(const fs::path& install_dir, const std::string& relative) {
  fs::path folder = install_dir;
  const fs::path parent = fs::path(relative).parent_path();
  for (const fs::path& part : parent) {
    folder /= part;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

// Writes `text` as the whole file at `path` through a temporary file beside it: synced, renamed
// over it, the folder synced. A failure leaves no temporary file.
bool ReplaceFileWith(const fs::path& path, const std::string& text, mode_t mode) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return SyncFolder(path.parent_path());
}

bool WriteJournal(const fs::path& install_dir, const Journal& journal) {
  return ReplaceFileWith(install_dir / kInstallJournal, FormatInstallJournal(journal), 0600);
}

std::string ReadSmallFile(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return ok ? std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) : std::string();
}

std::optional<Journal> ReadJournal(const fs::path& install_dir) {
  bool ok = false;
  const std::string text = ReadSmallFile(install_dir / kInstallJournal, ok);
  if (!ok) return std::nullopt;
  return ParseInstallJournal(text);
}

void RemoveJournal(const fs::path& install_dir) {
  ::unlink((install_dir / kInstallJournal).c_str());
  SyncFolder(install_dir);
}

fs::path NewFile(const fs::path& install_dir, const std::string& path) { return install_dir / (path + kNewSuffix); }

void RemoveNewFiles(const fs::path& install_dir, const Journal& journal) {
  for (const Item& item : journal.items) ::unlink(NewFile(install_dir, item.path).c_str());
}

// The folders the update made, deepest first; one that holds anything (a file the user put
// there) stays.
void RemoveCreatedFolders(const fs::path& install_dir, const Journal& journal) {
  for (auto it = journal.created_folders.rbegin(); it != journal.created_folders.rend(); ++it) {
    ::rmdir((install_dir / *it).c_str());
  }
}

// What an install that did not get to its renames leaves: the copies beside their targets and
// the folders made for them. The targets themselves are still the old files.
void RemoveLeftovers(const fs::path& install_dir, const Journal& journal) {
  RemoveNewFiles(install_dir, journal);
  RemoveCreatedFolders(install_dir, journal);
  SyncFolder(install_dir);
}

bool Verify(const fs::path& install_dir, const Journal& journal, std::string& failed) {
  for (const Item& item : journal.items) {
    std::string error;
    if (!IsPlainFile(install_dir / item.path) || Sha256OfFile(install_dir / item.path, error) != item.sha256) {
      failed = item.path;
      return false;
    }
  }
  return true;
}

// Puts every replaced file back from the backup and removes the files the update added.
bool Restore(const fs::path& install_dir, const fs::path& backup_dir, const Journal& journal) {
  bool ok = true;
  for (const Item& item : journal.items) {
    const fs::path target = install_dir / item.path;
    if (!item.had_old) {
      ::unlink(target.c_str());
      continue;
    }
    const fs::path temp = install_dir / (item.path + ".qlx-old");
    ok = CopyFileSynced(backup_dir / item.path, temp) && ::rename(temp.c_str(), target.c_str()) == 0 && ok;
  }
  RemoveLeftovers(install_dir, journal);
  return ok;
}

// The renames that make the new files current; a rename of a file already moved is skipped, so
// running this again after an interruption finishes the same install.
bool Commit(const fs::path& install_dir, const Journal& journal) {
  int moved = 0;
#if defined(CVN_TEST_SEAMS)
  const char* pause = std::getenv("CVN_TEST_UPDATER_PAUSE_AFTER");
#endif
  for (const Item& item : journal.items) {
    const fs::path source = NewFile(install_dir, item.path);
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) continue;
    if (::rename(source.c_str(), (install_dir / item.path).c_str()) != 0) return false;
    SyncFolder((install_dir / item.path).parent_path());
    ++moved;
#if defined(CVN_TEST_SEAMS)
    // Tests kill the updater here, half-way through the renames.
    if (pause != nullptr && moved == std::atoi(pause)) std::this_thread::sleep_for(std::chrono::seconds(60));
#endif
  }
  (void)moved;
  return true;
}

struct Resumed {
  std::string line;
  bool settled = true;    // false: the installation is mixed and the journal is kept
  bool replaced = false;  // files of the installation were rolled forward or put back
};

// Ends an interrupted install found in the installation: roll forward when it was committing,
// else drop its leftovers. The backup restores when the rolled-forward files do not check out;
// when that fails too, the journal stays, since it is the only record of what is half-done.
Resumed Resume(const fs::path& install_dir) {
  const std::optional<Journal> journal = ReadJournal(install_dir);
  if (!journal) {
    RemoveJournal(install_dir);
    return {"Removed an unreadable update journal"};
  }
  if (journal->state != "committing") {
    RemoveLeftovers(install_dir, *journal);
    RemoveJournal(install_dir);
    return {"Dropped an update that was interrupted before it changed anything"};
  }
  std::string failed;
  if (Commit(install_dir, *journal) && Verify(install_dir, *journal, failed)) {
    RemoveJournal(install_dir);
    return {"Finished an interrupted update", true, true};
  }
  if (!Restore(install_dir, journal->backup_dir, *journal)) {
    return {"Could not undo an interrupted update that did not check out (" + failed +
                "): the previous version's backup is incomplete; the update journal is kept",
            false};
  }
  RemoveJournal(install_dir);
  return {"Undid an interrupted update that did not check out (" + failed + ")", true, true};
}

std::optional<std::vector<std::string>> ReadManifest(const fs::path& manifest, std::string& error) {
  bool ok = false;
  const std::string text = ReadSmallFile(manifest, ok);
  if (!ok) {
    error = "Cannot read the update manifest.";
    return std::nullopt;
  }
  return ParseManifest(text, error);
}

// The folders on the way to `path` that do not exist yet, parents first.
void AddMissingFolders(const fs::path& install_dir, const std::string& path, std::vector<std::string>& folders) {
  fs::path relative;
  for (const fs::path& part : fs::path(path).parent_path()) {
    relative /= part;
    const std::string name = relative.generic_string();
    struct stat info {};
    if (::lstat((install_dir / relative).c_str(), &info) == 0) continue;
    if (std::find(folders.begin(), folders.end(), name) == folders.end()) folders.push_back(name);
  }
}

// Checks every file of the manifest and records what the install will write, before anything
// is written.
bool Plan(const UpdateJob& job, const std::vector<std::string>& files, Journal& journal, std::string& error) {
  journal.state = "preparing";
  journal.backup_dir = job.backup_dir;
  for (const std::string& path : files) {
    const fs::path staged = job.staging_dir / path;
    if (!IsPlainFile(staged) || !IsInsideFolder(staged, job.staging_dir)) {
      error = "The staged file " + path + " is missing.";
      return false;
    }
    if (!FoldersAreReal(job.install_dir, path)) {
      error = "The installation holds something other than a folder on the path of " + path + ".";
      return false;
    }
    struct stat info {};
    const bool exists = ::lstat((job.install_dir / path).c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      error = "The installation holds something other than a file at " + path + ".";
      return false;
    }
    Item item{path, exists, Sha256OfFile(staged, error)};
    if (item.sha256.empty()) return false;
    AddMissingFolders(job.install_dir, path, journal.created_folders);
    journal.items.push_back(std::move(item));
  }
  return true;
}

#if defined(CVN_TEST_SEAMS)
// Tests kill the updater here, with some copies made.
void TestPauseWhilePreparing(int copied) {
  const char* pause = std::getenv("CVN_TEST_UPDATER_PAUSE_PREPARING");
  if (pause != nullptr && copied == std::atoi(pause)) std::this_thread::sleep_for(std::chrono::seconds(60));
}
#else
void TestPauseWhilePreparing(int) {}
#endif

// Copies the new files beside their targets and the old ones into the backup. The journal names
// every file it will write first, so that whatever a kill leaves behind is found and removed.
bool Prepare(const UpdateJob& job, const std::vector<std::string>& files, Journal& journal, std::string& error) {
  if (!Plan(job, files, journal, error)) return false;
  if (!WriteJournal(job.install_dir, journal)) {
    error = "Cannot write the update journal.";
    return false;
  }
  int copied = 0;
  for (const Item& item : journal.items) {
    const fs::path target = job.install_dir / item.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (item.had_old) fs::create_directories((job.backup_dir / item.path).parent_path(), ec);
    if (ec || (item.had_old && !CopyFileSynced(target, job.backup_dir / item.path))) {
      error = "Cannot back up " + item.path + ".";
      return false;
    }
    if (!CopyFileSynced(job.staging_dir / item.path, NewFile(job.install_dir, item.path))) {
      error = "Cannot copy " + item.path + " into the installation.";
      return false;
    }
    TestPauseWhilePreparing(++copied);
  }
  return true;
}

// Each line split off at LF, the last one also without it (as getline gives them).
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsInstallPath(std::string_view path) {
  std::string normalized;
  return CheckRelativePath(path, normalized, nullptr) && normalized == path && !IsProtectedPath(path);
}

}  // namespace

std::string FormatInstallJournal(const InstallJournal& journal) {
  std::string text = "state=" + journal.state + "\nbackup=" + journal.backup_dir.string() + "\n";
  for (const std::string& folder : journal.created_folders) text += "folder=" + folder + "\n";
  for (const JournalItem& item : journal.items) {
    text += "file=" + std::string(item.had_old ? "1" : "0") + " " + item.sha256 + " " + item.path + "\n";
  }
  return text;
}

std::optional<InstallJournal> ParseInstallJournal(std::string_view text) {
  InstallJournal journal;
  bool valid = true;
  ForEachLine(text, [&](std::string_view line) {
    if (!valid) return;
    if (line.rfind("folder=", 0) == 0) {
      journal.created_folders.emplace_back(line.substr(7));
      valid = IsInstallPath(journal.created_folders.back());
    } else if (line.rfind("state=", 0) == 0) {
      journal.state = line.substr(6);
    } else if (line.rfind("backup=", 0) == 0) {
      journal.backup_dir = std::string(line.substr(7));
    } else if (line.rfind("file=", 0) == 0 && line.size() > 5 + 2 + 64 + 1) {
      JournalItem item;
      item.had_old = line[5] == '1';
      item.sha256 = line.substr(7, 64);
      item.path = line.substr(7 + 64 + 1);
      valid = IsInstallPath(item.path);
      journal.items.push_back(std::move(item));
    }
  });
  if (!valid) return std::nullopt;
  return journal;
}

std::optional<std::vector<std::string>> ParseManifest(std::string_view text, std::string& error) {
  std::vector<std::string> lines;
  bool valid = true;
  ForEachLine(text, [&](std::string_view line) {
    if (!valid) return;
    if (!IsInstallPath(line) || IsUpdaterOwnName(line)) {
      error = "The update manifest names an unsafe path: " + std::string(line) + ".";
      valid = false;
      return;
    }
    lines.emplace_back(line);
  });
  if (!valid) return std::nullopt;
  if (lines.empty()) {
    error = "The update manifest is empty.";
    return std::nullopt;
  }
  return lines;
}

bool WaitForProcessEnd(std::uint32_t pid, int timeout_ms) {
  if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

InstallResult InstallUpdate(const UpdateJob& job, const InstallLog& log) {
  const qlx::LockFile lock = TakeInstallLock(job.install_dir);
  if (lock.state() == qlx::LockFile::State::kBusy) return {"Another update is being installed.", true};
  if (!lock.held()) return {UnwritableInstallationText(job.install_dir, lock.error())};
  struct stat info {};
  if (::lstat((job.install_dir / kInstallJournal).c_str(), &info) == 0) {
    const Resumed resumed = Resume(job.install_dir);
    log(resumed.line);
    if (!resumed.settled) return {"An earlier update could not be finished or undone; nothing was installed."};
  }

  std::string error;
  const std::optional<std::vector<std::string>> files = ReadManifest(job.manifest, error);
  if (!files) return {error};
  Journal journal;
  if (!Prepare(job, *files, journal, error)) {
    RemoveLeftovers(job.install_dir, journal);
    RemoveJournal(job.install_dir);
    return {error};
  }
  journal.state = "committing";
  if (!WriteJournal(job.install_dir, journal)) {
    RemoveLeftovers(job.install_dir, journal);
    RemoveJournal(job.install_dir);
    return {"Cannot write the update journal."};
  }
  std::string failed;
  if (!Commit(job.install_dir, journal) || !Verify(job.install_dir, journal, failed)) {
    if (!Restore(job.install_dir, job.backup_dir, journal)) {
      return {"The installed files did not check out, and the previous version could not be restored fully."};
    }
    RemoveJournal(job.install_dir);
    return {"The installed files did not check out; the previous version was restored."};
  }
  RemoveJournal(job.install_dir);
  log("Installed " + std::to_string(journal.items.size()) + " files");
  return {};
}

namespace {

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

constexpr std::uintmax_t kMaxNoteBytes = 65536;

std::optional<InstallFailureNote> TakeNoteFile(const fs::path& path) {
  if (!IsPlainFile(path)) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::optional<InstallFailureNote> note;
  if (!ec && size <= kMaxNoteBytes) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    InstallFailureNote read;
    while (std::getline(in, line)) {
      if (line.rfind("reason=", 0) == 0) read.reason = line.substr(7);
      if (line.rfind("log=", 0) == 0) read.updater_log = line.substr(4);
    }
    if (!read.reason.empty()) note = std::move(read);
  }
  ::unlink(path.c_str());
  return note;
}

}  // namespace

fs::path FallbackFailureNotePath(const fs::path& fallback_folder, const fs::path& install_dir) {
  const std::string digest = Sha256Hex(install_dir.lexically_normal().string());
  return fallback_folder / (std::string(kInstallFailureNote) + "-" + digest.substr(0, 16));
}

bool WriteInstallFailureNote(const fs::path& install_dir, const InstallFailureNote& note, const fs::path& fallback_folder) {
  const std::string text = "reason=" + OneLine(note.reason) + "\nlog=" + OneLine(note.updater_log.string()) + "\n";
  if (ReplaceFileWith(install_dir / kInstallFailureNote, text, 0644)) return true;
  return !fallback_folder.empty() && ReplaceFileWith(FallbackFailureNotePath(fallback_folder, install_dir), text, 0644);
}

std::optional<InstallFailureNote> TakeInstallFailureNote(const fs::path& install_dir, const fs::path& fallback_folder) {
  std::optional<InstallFailureNote> note = TakeNoteFile(install_dir / kInstallFailureNote);
  if (fallback_folder.empty()) return note;
  std::optional<InstallFailureNote> fallback = TakeNoteFile(FallbackFailureNotePath(fallback_folder, install_dir));
  return note ? note : fallback;
}

Recovery RecoverInterruptedInstall(const fs::path& install_dir) {
  struct stat info {};
  const bool journal = ::lstat((install_dir / kInstallJournal).c_str(), &info) == 0;
  const bool lock_file = ::lstat((install_dir / kInstallLock).c_str(), &info) == 0;
  if (!journal && !lock_file) return {};
  // A lock file left by an updater that has ended is free to take, and goes when let go.
  const qlx::LockFile lock = TakeInstallLock(install_dir);
  if (lock.state() == qlx::LockFile::State::kBusy) return {{}, true};
  if (!lock.held()) {
    if (!journal) return {};
    return {"Cannot finish an interrupted update: " + UnwritableInstallationText(install_dir, lock.error())};
  }
  if (!journal) return {};
  const Resumed resumed = Resume(install_dir);
  return {resumed.line, false, resumed.replaced};
}

int SpawnInOwnSession(const fs::path& program, std::vector<std::string> arguments, const fs::path& folder) {
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result;
}

std::string StartRestartProgram(const UpdateJob& job) {
  const int result = SpawnInOwnSession(job.restart, job.arguments, job.install_dir);
  return result == 0 ? std::string() : "Could not start " + job.restart.string() + " (" + std::to_string(result) + ").";
}

}  // namespace qlx::update
