// The steps of an install, each named for what it does, in the order the install runs them:
// the lock, an earlier install's end, the manifest, the plan, the journal, the copies, the
// renames and their check. Each step returns false, with the run's error, when the install
// cannot go on; what is then undone depends on how far it got. Which steps a run takes, and
// their undoing, is install_sequence.h.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qlx/lock_file.h"
#include "qlx/update/install_journal.h"
#include "qlx/update/update_job.h"

namespace qlx::update {

// What undoes a step that failed.
enum class Undo {
  kNothing,  // nothing was written yet
  kCopies,   // the journal and the copies beside their targets go
  kBackup,   // renames may have begun: the backup goes back
};

// A file the undo could not put back: what stands at its place now, and what failed.
struct NotRestored {
  std::string path;
  std::string holds;  // "the new version", "no file" or "a file other than the new version"
  std::string cause;  // "copying its backup: No such file or directory"
};

struct InstallRun {
  InstallRun(const UpdateJob& install_job, const std::function<void(const std::string&)>& install_log)
      : job(install_job), log(install_log) {}

  // A resumed install's names only its installation: it has no staging, and nothing to start.
  const UpdateJob& job;
  const std::function<void(const std::string&)>& log;
  bool resumed = false;  // an interrupted install run again from its journal
  qlx::LockFile lock;
  std::vector<std::string> files;  // the manifest's, in its order
  InstallJournal journal;
  std::string error;          // why the step that failed did, as the install's reason says it
  std::string resumed_error;  // the same as a resumed install's line says it: "that did not check out (b.dll)"
  bool busy = false;          // another updater holds the lock
  Undo undone = Undo::kNothing;           // what the run undid after the step that failed
  std::vector<NotRestored> not_restored;  // what that undo could not put back, in journal order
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
bool MoveTheNewFilesIn(InstallRun& run);
bool VerifyTheFiles(InstallRun& run);
// Removes the journal and logs the count.
bool FinishTheInstall(InstallRun& run);
// What an interrupted install that had not begun its renames comes to: its copies go.
bool DropTheCopies(InstallRun& run);
// What a journal that cannot be read comes to.
bool RemoveTheJournal(InstallRun& run);

// What undoes an install stopped before its renames: the copies and made folders go, then the
// journal.
void RemoveTheCopies(InstallRun& run);
// What undoes an install stopped during or after its renames: the backup goes back, and the run
// notes each file it could not put back. The journal stays then, since it is the only record of
// what is half-done.
void RestoreTheBackup(InstallRun& run);

// The journal an interrupted install left, as it is once the lock is held: gone (an updater
// finished meanwhile), unreadable, or read. A journal write a kill ended goes first.
struct FoundJournal {
  bool missing = false;
  std::optional<InstallJournal> journal;
};
FoundJournal FindTheJournal(const std::filesystem::path& install_dir);

// The lock of an installation, and why an updater could not take it when nobody holds it.
qlx::LockFile TakeInstallLock(const std::filesystem::path& install_dir);
std::string UnwritableInstallationText(const std::filesystem::path& install_dir, int error);

}  // namespace qlx::update
