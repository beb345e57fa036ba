/*
 * Replaces the files of an installation with staged ones, under a lock and with a journal that
 * lets a later run settle what a killed one left. InstallUpdate first ends any earlier install,
 * then reads the manifest, lets Prepare copy and hash everything, marks the journal "committing",
 * renames the new files into place and checks their digests. The journal file is the state shared
 * between runs: Resume rebuilds the list of files from it and decides by its state. It is
 * therefore removed only after the files it lists have been dealt with. The remaining functions
 * wait for a process to end and start the next program.
 */
#include "qlx/update/install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "qlx/update/sha256.h"
#include "qlx/update/staging.h"

// POSIX leaves it to the program to declare this; the spawn below passes it on as the child's
// environment.
extern char** environ;

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

struct Item {
  std::string path;  // normalised, relative to the installation
  // Whether the target existed when the install was prepared. Restore copies it back from the
  // backup when true and deletes the target when false.
  bool had_old = false;
  // Digest of the staged file, so of the new content and not of the file it replaces.
  std::string sha256;
};

struct Journal {
  std::string state;  // "prepared" or "committing"
  // Kept in the journal because Resume has no job to take it from.
  fs::path backup_dir;
  std::vector<Item> items;
};

// Holds an exclusive lock on the installation's lock file while an install works on it.
class InstallLock {
 public:
  explicit InstallLock(const fs::path& install_dir) {
    // Close-on-exec keeps a program started later from holding the lock through an inherited
    // descriptor.
    fd_ = ::open((install_dir / ".qlx-update-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Does not wait: a lock held elsewhere leaves `locked_` false at once. The kernel drops the
    // lock when the holder dies, so the lock file may stay behind without blocking the next run.
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// Syncing a folder makes the renames and removals in it last through a power loss; syncing a file
// does not cover its name.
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
  // With O_EXCL the open fails if anything has taken the name since the unlink, instead of writing
  // into it.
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
    // A write may take fewer bytes than asked for, so the loop goes on from `done` until the whole
    // block is out.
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
  // The umask may have trimmed the mode given to open (0775 under 022 becomes 0755), so it is set
  // again. The sync comes before any caller renames the copy, so the final name does not get ahead
  // of its data.
  ok = ok && ::fchmod(out, info.st_mode & 0777) == 0 && ::fsync(out) == 0;
  ::close(in);
  // The close comes first in the condition so that it runs after a failure too; its own error also
  // fails the copy.
  return ::close(out) == 0 && ok;
}

// Every existing folder between the installation and the target is a real folder, no link.
bool FoldersAreReal(const fs::path& install_dir, const std::string& relative) {
  fs::path folder = install_dir;
  const fs::path parent = fs::path(relative).parent_path();
  // For "a/b/c.txt" this looks at "a" and then "a/b"; the file itself is left to the caller.
  for (const fs::path& part : parent) {
    folder /= part;
    struct stat info {};
    // Below a missing folder nothing can exist, so the walk ends well there. Any other error
    // counts as not real.
    if (::lstat(folder.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

// One "key=value" line each, such as "file=1", a blank, the digest, a blank and "bin/app". The
// path comes last, so blanks in it need no quoting. ReadJournal relies on these exact positions.
std::string FormatJournal(const Journal& journal) {
  std::string text = "state=" + journal.state + "\nbackup=" + journal.backup_dir.string() + "\n";
  for (const Item& item : journal.items) {
    text += "file=" + std::string(item.had_old ? "1" : "0") + " " + item.sha256 + " " + item.path + "\n";
  }
  return text;
}

bool WriteJournal(const fs::path& install_dir, const Journal& journal) {
  const fs::path path = install_dir / kInstallJournal;
  const fs::path temp = install_dir / (std::string(kInstallJournal) + ".tmp");
  const std::string text = FormatJournal(journal);
  // Written to a side file, synced and then renamed over the journal, so a reader finds either the
  // previous journal or the whole new one.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return false;
  return ::rename(temp.c_str(), path.c_str()) == 0 && SyncFolder(install_dir);
}

std::optional<Journal> ReadJournal(const fs::path& install_dir) {
  std::ifstream in(install_dir / kInstallJournal, std::ios::binary);
  if (!in) return std::nullopt;
  Journal journal;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("state=", 0) == 0) {
      journal.state = line.substr(6);
    } else if (line.rfind("backup=", 0) == 0) {
      journal.backup_dir = line.substr(7);
    } else if (line.rfind("file=", 0) == 0 && line.size() > 5 + 2 + 64 + 1) {
      Item item;
      // Offsets in the line: the flag at 5, the digest from 7 to 70, the path from 72. The length
      // test above therefore leaves a path of at least one character.
      item.had_old = line[5] == '1';
      item.sha256 = line.substr(7, 64);
      item.path = line.substr(7 + 64 + 1);
      std::string normalized;
      // The paths are checked again because they are about to be renamed and deleted. One that is
      // refused discards the whole journal, and Resume then touches none of the files it lists.
      if (!CheckRelativePath(item.path, normalized, nullptr) || normalized != item.path || IsProtectedPath(item.path)) {
        return std::nullopt;
      }
      journal.items.push_back(std::move(item));
    }
  }
  return journal;
}

void RemoveJournal(const fs::path& install_dir) {
  ::unlink((install_dir / kInstallJournal).c_str());
  SyncFolder(install_dir);
}

// "bin/app" gives "bin/app.qlx-new" in the same folder, so the later rename stays within one
// folder and swaps the file in one step.
fs::path NewFile(const fs::path& install_dir, const std::string& path) { return install_dir / (path + kNewSuffix); }

// Names that are already gone are passed over. Callers run this before RemoveJournal, since after
// a crash the journal is the only list of these files.
void RemoveNewFiles(const fs::path& install_dir, const Journal& journal) {
  for (const Item& item : journal.items) ::unlink(NewFile(install_dir, item.path).c_str());
}

// Reads back what is now installed and stops at the first file that differs, leaving its path in
// `failed`.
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
    // Copied beside the target and renamed, so the target is never half-written. `ok` stands last
    // so that one failure does not keep the remaining files from being restored.
    ok = CopyFileSynced(backup_dir / item.path, temp) && ::rename(temp.c_str(), target.c_str()) == 0 && ok;
  }
  RemoveNewFiles(install_dir, journal);
  SyncFolder(install_dir);
  return ok;
}

// The renames that make the new files current; a rename of a file already moved is skipped, so
// running this again after an interruption finishes the same install.
bool Commit(const fs::path& install_dir, const Journal& journal) {
  int moved = 0;
  // Acted on only in builds with CVN_TEST_SEAMS: "2" pauses after the second rename made by this
  // run.
  const char* pause = std::getenv("CVN_TEST_UPDATER_PAUSE_AFTER");
  for (const Item& item : journal.items) {
    const fs::path source = NewFile(install_dir, item.path);
    struct stat info {};
    // No new file here means an earlier run has already renamed it.
    if (::lstat(source.c_str(), &info) != 0) continue;
    if (::rename(source.c_str(), (install_dir / item.path).c_str()) != 0) return false;
    SyncFolder((install_dir / item.path).parent_path());
    ++moved;
#if defined(CVN_TEST_SEAMS)
    // Tests kill the updater here, half-way through the renames.
    if (pause != nullptr && moved == std::atoi(pause)) std::this_thread::sleep_for(std::chrono::seconds(60));
#endif
  }
  (void)pause;
  return true;
}

// Ends an interrupted install found in the installation: roll forward when it was committing,
// else drop its leftovers. The backup restores when the rolled-forward files do not check out.
std::string Resume(const fs::path& install_dir) {
  const std::optional<Journal> journal = ReadJournal(install_dir);
  if (!journal) {
    RemoveJournal(install_dir);
    return "Removed an unreadable update journal";
  }
  // Before "committing" is on disk no target has been renamed, so deleting the copies is enough.
  if (journal->state != "committing") {
    RemoveNewFiles(install_dir, *journal);
    RemoveJournal(install_dir);
    return "Dropped an update that was interrupted before it changed anything";
  }
  std::string failed;
  // Verify goes through every item, including those moved before the interruption.
  if (Commit(install_dir, *journal) && Verify(install_dir, *journal, failed)) {
    RemoveJournal(install_dir);
    return "Finished an interrupted update";
  }
  Restore(install_dir, journal->backup_dir, *journal);
  RemoveJournal(install_dir);
  return "Undid an interrupted update that did not check out (" + failed + ")";
}

// The updater's own files in the installation, which no package may name.
bool IsInstallerFile(const std::string& path) {
  // Only the last part of the path counts, so these names are refused in every folder. A package
  // file called "app.qlx-new" would collide with the copy made for "app".
  const std::string name = fs::path(path).filename().string();
  auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return name.rfind(".qlx-update", 0) == 0 || ends_with(kNewSuffix) || ends_with(".qlx-old");
}

std::optional<std::vector<std::string>> ReadManifest(const fs::path& manifest, std::string& error) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    error = "Cannot read the update manifest.";
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::string normalized;
    const bool ours = IsInstallerFile(line);
    // Only the already normalised spelling is accepted, so the path that was checked is the path
    // used later. One bad line refuses the whole manifest, before anything is copied.
    if (!CheckRelativePath(line, normalized, nullptr) || normalized != line || IsProtectedPath(line) || ours) {
      error = "The update manifest names an unsafe path: " + line + ".";
      return std::nullopt;
    }
    lines.push_back(line);
  }
  if (lines.empty()) {
    error = "The update manifest is empty.";
    return std::nullopt;
  }
  return lines;
}

// Copies the new files beside their targets and the old ones into the backup.
bool Prepare(const UpdateJob& job, const std::vector<std::string>& files, Journal& journal, std::string& error) {
  journal.state = "prepared";
  journal.backup_dir = job.backup_dir;
  for (const std::string& path : files) {
    const fs::path staged = job.staging_dir / path;
    const fs::path target = job.install_dir / path;
    if (!IsPlainFile(staged) || !IsInsideFolder(staged, job.staging_dir)) {
      error = "The staged file " + path + " is missing.";
      return false;
    }
    // A link in place of a folder would lead the copies and renames out of the installation.
    if (!FoldersAreReal(job.install_dir, path)) {
      error = "The installation holds something other than a folder on the path of " + path + ".";
      return false;
    }
    struct stat info {};
    // lstat does not follow links, so a link at the target counts as existing and is refused
    // below.
    const bool exists = ::lstat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      error = "The installation holds something other than a file at " + path + ".";
      return false;
    }
    Item item{path, exists, {}};
    item.sha256 = Sha256OfFile(staged, error);
    if (item.sha256.empty()) return false;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (exists) fs::create_directories((job.backup_dir / path).parent_path(), ec);
    if (ec || (exists && !CopyFileSynced(target, job.backup_dir / path))) {
      error = "Cannot back up " + path + ".";
      return false;
    }
    // Listed before the copy is made, so that the caller's RemoveNewFiles also deletes a copy that
    // failed half-way.
    journal.items.push_back(item);
    if (!CopyFileSynced(staged, NewFile(job.install_dir, path))) {
      error = "Cannot copy " + path + " into the installation.";
      return false;
    }
  }
  if (!WriteJournal(job.install_dir, journal)) {
    error = "Cannot write the update journal.";
    return false;
  }
  return true;
}

}  // namespace

bool WaitForProcessEnd(std::uint32_t pid, int timeout_ms) {
  // To kill, pid 0 means the caller's own process group, and the caller cannot wait for its own
  // end; neither is waited for.
  if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Signal 0 only asks whether the process exists; EPERM means it does but belongs to someone
  // else. With a timeout of 120 ms it is asked at about 0, 50, 100 and 150 ms before giving up.
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string InstallUpdate(const UpdateJob& job, const InstallLog& log) {
  // Held until the function returns, so recovery, copying and renaming all happen under one lock.
  InstallLock lock(job.install_dir);
  if (!lock.locked()) return "Another update is being installed.";
  struct stat info {};
  // Must come before Prepare: the backup has to be taken from settled files, and the new journal
  // replaces the old one.
  if (::lstat((job.install_dir / kInstallJournal).c_str(), &info) == 0) log(Resume(job.install_dir));

  std::string error;
  const std::optional<std::vector<std::string>> files = ReadManifest(job.manifest, error);
  if (!files) return error;
  Journal journal;
  if (!Prepare(job, *files, journal, error)) {
    RemoveNewFiles(job.install_dir, journal);
    RemoveJournal(job.install_dir);
    return error;
  }
  // The turning point: once this state is on disk, an interrupted install is carried forward
  // instead of dropped.
  journal.state = "committing";
  if (!WriteJournal(job.install_dir, journal)) {
    RemoveNewFiles(job.install_dir, journal);
    RemoveJournal(job.install_dir);
    return "Cannot write the update journal.";
  }
  std::string failed;
  if (!Commit(job.install_dir, journal) || !Verify(job.install_dir, journal, failed)) {
    // The journal goes only after Restore, so a kill in between still leaves the next run
    // something to work from.
    const bool restored = Restore(job.install_dir, job.backup_dir, journal);
    RemoveJournal(job.install_dir);
    return restored ? "The installed files did not check out; the previous version was restored."
                    : "The installed files did not check out, and the previous version could not be restored fully.";
  }
  RemoveJournal(job.install_dir);
  log("Installed " + std::to_string(journal.items.size()) + " files");
  return {};
}

std::string RecoverInterruptedInstall(const fs::path& install_dir) {
  struct stat info {};
  // Asked before locking, because taking the lock would create the lock file in an installation
  // that has nothing to recover.
  if (::lstat((install_dir / kInstallJournal).c_str(), &info) != 0) return {};
  InstallLock lock(install_dir);
  if (!lock.locked()) return {};
  return Resume(install_dir);
}

int SpawnInOwnSession(const fs::path& program, std::vector<std::string> arguments, const fs::path& folder) {
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which must not change from here until the
  // spawn. The program's path was put in front as argv[0].
  for (std::string& arg : arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // Takes effect before the program is executed, so a relative `program` is looked up from
  // `folder`.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno. A missing program gives ENOENT,
  // which StartRestartProgram reports as "(2)".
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
