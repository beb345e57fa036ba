#include "qlx/update/install_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "qlx/file_io.h"
#include "qlx/update/install_files.h"
#include "qlx/update/install_plan.h"
#include "qlx/update/install_sequence.h"
#include "qlx/update/sha256.h"
#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

// ---- The journal and the copies on disk ----------------------------------------------------

bool WriteJournal(const fs::path& install_dir, const InstallJournal& journal) {
  return ReplaceFileAndSyncFolder(install_dir / kInstallJournal, FormatInstallJournal(journal), 0600);
}

void RemoveJournal(const fs::path& install_dir) {
  ::unlink((install_dir / kInstallJournal).c_str());
  SyncFolder(install_dir);
}

// The temporary file of a journal write that a kill ended before its rename; nothing reads it.
void RemoveUnfinishedJournalWrite(const fs::path& install_dir) {
  ::unlink((install_dir / (std::string(kInstallJournal) + kReplacingSuffix)).c_str());
}

bool HasJournal(const fs::path& install_dir) {
  struct stat info {};
  return ::lstat((install_dir / kInstallJournal).c_str(), &info) == 0;
}

fs::path NewFile(const fs::path& install_dir, const std::string& path) { return install_dir / (path + kNewSuffix); }

void RemoveNewFiles(const fs::path& install_dir, const InstallJournal& journal) {
  for (const JournalItem& item : journal.items) ::unlink(NewFile(install_dir, item.path).c_str());
}

// The folders the update made, deepest first; one that holds anything (a file the user put
// there) stays.
void RemoveCreatedFolders(const fs::path& install_dir, const InstallJournal& journal) {
  for (auto it = journal.created_folders.rbegin(); it != journal.created_folders.rend(); ++it) {
    ::rmdir((install_dir / *it).c_str());
  }
}

// What an install that did not get to its renames leaves: the copies beside their targets and
// the folders made for them. The targets themselves are still the old files.
void RemoveLeftovers(const fs::path& install_dir, const InstallJournal& journal) {
  RemoveNewFiles(install_dir, journal);
  RemoveCreatedFolders(install_dir, journal);
  SyncFolder(install_dir);
}

// ---- The check and the undo ----------------------------------------------------------------

bool HasItsMode(const fs::path& file, const JournalItem& item, bool modes_recorded) {
  if (!modes_recorded) return true;
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && HasInstalledFileMode(info.st_mode, item.program);
}

#if defined(CVN_TEST_SEAMS)
// Tests fail the check of the file the variable names, after the renames.
bool FailedByTest(const std::string& path) {
  const char* failing = std::getenv("CVN_TEST_UPDATER_FAIL_CHECK");
  return failing != nullptr && path == failing;
}
#else
bool FailedByTest(const std::string&) { return false; }
#endif

// Every file is the staged one, with its mode: a program that cannot run is no installed update.
bool Verify(const fs::path& install_dir, const InstallJournal& journal, std::string& failed) {
  for (const JournalItem& item : journal.items) {
    const fs::path file = install_dir / item.path;
    std::string error;
    if (!IsPlainFile(file) || !HasItsMode(file, item, journal.modes_recorded) ||
        Sha256OfFile(file, error) != item.sha256 || FailedByTest(item.path)) {
      failed = item.path;
      return false;
    }
  }
  return true;
}

// What stands where the undo could not put a file back.
std::string HeldText(const fs::path& target, const JournalItem& item) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return "no file";
  std::string error;
  if (IsPlainFile(target) && Sha256OfFile(target, error) == item.sha256) return "the new version";
  return "a file other than the new version";
}

NotRestored NotRestoredFile(const fs::path& target, const JournalItem& item, const char* step, int error) {
  return {item.path, HeldText(target, item), std::string(step) + ": " + std::strerror(error)};
}

// Puts every replaced file back from the backup, with its owner where the process may give it,
// and removes the files the update added. A file whose new copy is still beside it was never
// replaced. The files it could not put back, in journal order.
std::vector<NotRestored> Restore(const fs::path& install_dir, const fs::path& backup_dir,
                                 const InstallJournal& journal) {
  std::vector<NotRestored> not_restored;
  for (const JournalItem& item : journal.items) {
    const fs::path target = install_dir / item.path;
    if (!item.had_old) {
      if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        not_restored.push_back(NotRestoredFile(target, item, "removing it", errno));
      }
      continue;
    }
    struct stat info {};
    if (::lstat(NewFile(install_dir, item.path).c_str(), &info) == 0) continue;
    const fs::path temp = install_dir / (item.path + ".qlx-old");
    const char* step = "copying its backup";
    if (CopyFileSynced(backup_dir / item.path, temp)) {
      step = "putting it back";
      if (::rename(temp.c_str(), target.c_str()) == 0) continue;
    }
    const int error = errno;
    ::unlink(temp.c_str());
    not_restored.push_back(NotRestoredFile(target, item, step, error));
  }
  RemoveLeftovers(install_dir, journal);
  return not_restored;
}

#if defined(CVN_TEST_SEAMS)
// Tests kill the updater where the variable says: after so many renames, or so many copies.
void TestPause(const char* variable, int done) {
  const char* pause = std::getenv(variable);
  if (pause != nullptr && done == std::atoi(pause)) std::this_thread::sleep_for(std::chrono::seconds(60));
}
#else
void TestPause(const char*, int) {}
#endif

}  // namespace

// ---- The steps -----------------------------------------------------------------------------

FoundJournal FindTheJournal(const fs::path& install_dir) {
  RemoveUnfinishedJournalWrite(install_dir);
  const fs::path path = install_dir / kInstallJournal;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return {true, std::nullopt};
  bool ok = false;
  const std::string text = ReadSmallFile(path, ok);
  if (!ok) return {};
  return {false, ParseInstallJournal(text)};
}

qlx::LockFile TakeInstallLock(const fs::path& install_dir) { return qlx::LockFile::Take(install_dir / kInstallLock); }

std::string UnwritableInstallationText(const fs::path& install_dir, int error) {
  return "The program folder " + install_dir.string() + " cannot be written (" + std::strerror(error) + ").";
}

bool TakeTheLock(InstallRun& run) {
  run.lock = TakeInstallLock(run.job.install_dir);
  if (run.lock.state() == qlx::LockFile::State::kBusy) {
    run.error = "Another update is being installed.";
    run.busy = true;
    return false;
  }
  if (!run.lock.held()) {
    run.error = UnwritableInstallationText(run.job.install_dir, run.lock.error());
    return false;
  }
  RemoveUnfinishedJournalWrite(run.job.install_dir);
  return true;
}

bool EndAnEarlierInstall(InstallRun& run) {
  if (!HasJournal(run.job.install_dir)) return true;
  const Resumed resumed = Resume(run.job.install_dir);
  if (!resumed.line.empty()) run.log(resumed.line);
  if (resumed.settled) return true;
  run.error = "An earlier update could not be finished or undone; nothing was installed.";
  return false;
}

bool ReadTheManifest(InstallRun& run) {
  bool ok = false;
  const std::string text = ReadSmallFile(run.job.manifest, ok);
  if (!ok) {
    run.error = "Cannot read the update manifest.";
    return false;
  }
  std::optional<std::vector<std::string>> files = ParseManifest(text, run.error);
  if (!files) return false;
  run.files = std::move(*files);
  return true;
}

bool PlanTheFiles(InstallRun& run) {
  std::vector<StagedFileSurvey> surveys;
  surveys.reserve(run.files.size());
  for (const std::string& path : run.files) surveys.push_back(SurveyStagedFile(run.job, path));
  InstallPlan plan = PlanInstall(surveys, run.job.backup_dir);
  run.journal = std::move(plan.journal);
  run.error = std::move(plan.error);
  return run.error.empty();
}

bool JournalThePlan(InstallRun& run) {
  if (WriteJournal(run.job.install_dir, run.journal)) return true;
  run.error = "Cannot write the update journal.";
  return false;
}

bool CopyTheFiles(InstallRun& run) {
  const UpdateJob& job = run.job;
  int copied = 0;
  for (const JournalItem& item : run.journal.items) {
    const fs::path target = job.install_dir / item.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (item.had_old) fs::create_directories((job.backup_dir / item.path).parent_path(), ec);
    if (ec || (item.had_old && !CopyFileSynced(target, job.backup_dir / item.path))) {
      run.error = "Cannot back up " + item.path + " (" + (ec ? ec.message() : std::strerror(errno)) + ").";
      return false;
    }
    if (!CopyFileSynced(job.staging_dir / item.path, NewFile(job.install_dir, item.path),
                        InstalledFileMode(item.program))) {
      run.error = "Cannot copy " + item.path + " into the installation (" + std::strerror(errno) + ").";
      return false;
    }
    TestPause("CVN_TEST_UPDATER_PAUSE_PREPARING", ++copied);
  }
  return true;
}

bool JournalTheCommit(InstallRun& run) {
  run.journal.state = "committing";
  return JournalThePlan(run);
}

// A rename of a file already moved is skipped, so running this again after an interruption
// finishes the same install.
bool MoveTheNewFilesIn(InstallRun& run) {
  const fs::path& install_dir = run.job.install_dir;
  int moved = 0;
  for (const JournalItem& item : run.journal.items) {
    const fs::path source = NewFile(install_dir, item.path);
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) continue;
    if (::rename(source.c_str(), (install_dir / item.path).c_str()) != 0) {
      const std::string cause = std::strerror(errno);
      run.error = "The new file " + item.path + " could not be renamed into place (" + cause + ")";
      run.resumed_error = "whose rename of " + item.path + " failed (" + cause + ")";
      return false;
    }
    SyncFolder((install_dir / item.path).parent_path());
    TestPause("CVN_TEST_UPDATER_PAUSE_AFTER", ++moved);
  }
  return true;
}

// The files as journaled, and the program the updater starts next can run.
bool VerifyTheFiles(InstallRun& run) {
  std::string failed;
  if (!Verify(run.job.install_dir, run.journal, failed)) {
    run.log("The installed file " + failed + " did not check out");
    run.resumed_error = "that did not check out (" + failed + ")";
  } else if (!run.resumed && ::access(run.job.restart.c_str(), X_OK) != 0) {
    run.log("The program to restart, " + run.job.restart.string() + ", cannot run (" + std::strerror(errno) + ")");
  } else {
    return true;
  }
  run.error = "The installed files did not check out";
  return false;
}

bool FinishTheInstall(InstallRun& run) {
  RemoveJournal(run.job.install_dir);
  run.log("Installed " + std::to_string(run.journal.items.size()) + " files");
  return true;
}

bool DropTheCopies(InstallRun& run) {
  RemoveTheCopies(run);
  return true;
}

bool RemoveTheJournal(InstallRun& run) {
  RemoveJournal(run.job.install_dir);
  return true;
}

void RemoveTheCopies(InstallRun& run) {
  RemoveLeftovers(run.job.install_dir, run.journal);
  RemoveJournal(run.job.install_dir);
}

void RestoreTheBackup(InstallRun& run) {
  run.not_restored = Restore(run.job.install_dir, run.journal.backup_dir, run.journal);
  if (run.not_restored.empty()) RemoveJournal(run.job.install_dir);
}

}  // namespace qlx::update
