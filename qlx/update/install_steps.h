// The steps of an install, each named for what it does, in the order the install runs them:
// the lock, an earlier install's end, the manifest, the plan, the journal, the copies, the
// renames and their check. Each step returns false, with the run's error, when the install
// cannot go on; what is then undone depends on how far it got (InstallUpdate).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qlx/lock_file.h"
#include "qlx/update/install_journal.h"
#include "qlx/update/update_job.h"

namespace qlx::update {

struct InstallRun {
  InstallRun(const UpdateJob& install_job, const std::function<void(const std::string&)>& install_log)
      : job(install_job), log(install_log) {}

  const UpdateJob& job;
  const std::function<void(const std::string&)>& log;
  qlx::LockFile lock;
  std::vector<std::string> files;  // the manifest's, in its order
  InstallJournal journal;
  std::string error;  // why the step that failed did
  bool busy = false;  // another updater holds the lock
};

bool TakeTheLock(InstallRun& run);
// Finishes or undoes an install a killed updater left (and logs what it did).
bool EndAnEarlierInstall(InstallRun& run);
bool ReadTheManifest(InstallRun& run);
bool PlanTheFiles(InstallRun& run);
bool JournalThePlan(InstallRun& run);
// The new files beside their targets, and the files they replace into the backup.
bool CopyTheFiles(InstallRun& run);
bool JournalTheCommit(InstallRun& run);
// The renames that make the new files current.
bool RenameIntoPlace(InstallRun& run);
bool VerifyTheFiles(InstallRun& run);
// Removes the journal and logs the count.
bool FinishTheInstall(InstallRun& run);

// What undoes an install stopped before its renames: the copies and made folders go, then the
// journal.
void RemoveTheCopies(InstallRun& run);
// What undoes an install stopped during or after its renames: the backup goes back, and the
// error says so, or names each file it could not put back. The journal stays when that fails,
// since it is the only record of what is half-done.
void RestoreTheBackup(InstallRun& run);

// A file the undo could not put back: what stands at its place now, and what failed.
struct NotRestored {
  std::string path;
  std::string holds;  // "the new version", "no file" or "a file other than the new version"
  std::string cause;  // "copying its backup: No such file or directory"
};
// "a.dll holds the new version (copying its backup: No such file or directory); ..."
std::string NotRestoredText(const std::vector<NotRestored>& files);

// The lock of an installation, and why an updater could not take it when nobody holds it.
qlx::LockFile TakeInstallLock(const std::filesystem::path& install_dir);
std::string UnwritableInstallationText(const std::filesystem::path& install_dir, int error);

// How an interrupted install was ended.
struct Resumed {
  std::string line;
  bool settled = true;    // false: the installation is mixed and the journal is kept
  bool replaced = false;  // files of the installation were rolled forward or put back
};
// Ends an interrupted install found in the installation: roll forward when it was committing,
// else drop its leftovers. The backup restores when the rolled-forward files do not check out.
Resumed Resume(const std::filesystem::path& install_dir);

}  // namespace qlx::update
