// The updater program's own install steps (qlx-updater, tools/qlx_updater/main.cpp): installing
// the staged files of a job into the installation so that it is either wholly old or wholly
// new, even when the updater is killed half-way.
//
// A journal in the installation folder first lists every file the install will write (and the
// folders it makes); then every staged file is copied beside its target as "<target>.qlx-new"
// and every file it replaces into the backup folder; the journal then records "committing"
// before the first rename. The next updater run (or the launcher at start) removes what an
// install killed before its renames left, rolls an interrupted commit forward, and restores the
// backup when the files do not check out.
//
// The journal's and the manifest's texts are in install_journal.h, the plan in install_plan.h,
// the steps in install_steps.h, which of them a run takes in install_sequence.h and the note of
// a failed install in install_failure_note.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qlx/update/install_failure_note.h"
#include "qlx/update/install_journal.h"
#include "qlx/update/update_job.h"

namespace qlx::update {

using InstallLog = std::function<void(const std::string&)>;

struct InstallResult {
  std::string error;  // empty when installed, else why nothing was changed (or what was restored)
  // Another updater holds the installation's lock: it must be left alone. A lock that cannot be
  // taken for another reason (a read-only installation) is this updater's own error.
  bool busy = false;
};

// Installs the job's manifest into its installation (the parent must already have ended).
InstallResult InstallUpdate(const UpdateJob& job, const InstallLog& log);

// Finishes or undoes an install that was interrupted in `install_dir`; nothing when there is
// none. When neither works the journal stays and the line says so.
struct Recovery {
  std::string line;             // for the log; empty when there was nothing to do
  bool busy = false;            // an updater works on the installation now: nothing was done
  bool replaced_files = false;  // files of the installation were rolled forward or put back
};
Recovery RecoverInterruptedInstall(const std::filesystem::path& install_dir);

// Starts the restart program with its arguments from the installation folder, not waited for.
std::string StartRestartProgram(const UpdateJob& job);

// A spawn's error number in words, with the number: "Permission denied, error 13".
std::string StartErrorText(int error);

// Starts `program` with `arguments` in a session of its own (it outlives the caller and the
// terminal), working in `folder`, with no descriptor above 2 inherited. The spawn's error
// number, 0 when it started.
int SpawnInOwnSession(const std::filesystem::path& program, std::vector<std::string> arguments,
                      const std::filesystem::path& folder);

}  // namespace qlx::update
