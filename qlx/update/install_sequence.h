// Which of the install steps (install_steps.h) a run takes, and the run: a pure plan from where
// the run starts, and a runner that stops at the first step that fails and undoes what that
// step says. The roll-forward of an interrupted install runs the new install's own steps from
// its renames on, so every check after the renames holds for both.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qlx/update/install_journal.h"
#include "qlx/update/install_steps.h"

namespace qlx::update {

// Where a run of the steps starts.
enum class InstallStart {
  kJob,               // a new install of a job's manifest
  kCommitting,        // an interrupted install that had begun its renames: rolled forward
  kPreparing,         // an interrupted install that had not: its copies go
  kUnreadableJournal, // a journal that cannot be read: it goes
};

struct InstallStep {
  bool (*run)(InstallRun&);
  Undo undo;  // what undoes the run when this step fails
};

// The steps a run takes, in order.
std::span<const InstallStep> PlanSteps(InstallStart start);
// Where an interrupted install starts again, from its journal (nothing: it cannot be read).
InstallStart ResumeStart(const std::optional<InstallJournal>& journal);

// Runs the steps in order; at the first that fails, undoes what it says and stops. True when
// every step ran.
bool RunSteps(InstallRun& run, std::span<const InstallStep> steps);

// Why a new install that stopped did, with what its undo came to.
std::string InstallReason(const InstallRun& run);
// "a.dll holds the new version (copying its backup: No such file or directory); ..."
std::string NotRestoredText(const std::vector<NotRestored>& files);

// How an interrupted install was ended.
struct Resumed {
  std::string line;
  bool settled = true;    // false: the installation is mixed and the journal is kept
  bool replaced = false;  // files of the installation were rolled forward or put back
};
// What a resumed run that started at `start` comes to; `finished`: every step ran.
Resumed ResumedOutcome(InstallStart start, bool finished, const InstallRun& run);
// Ends an interrupted install found in the installation (the caller holds its lock): roll
// forward when it was committing, else drop its leftovers. The backup restores when the
// rolled-forward files do not check out.
Resumed Resume(const std::filesystem::path& install_dir);

}  // namespace qlx::update
