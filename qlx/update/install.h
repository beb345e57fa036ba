// The updater program's work: installing the staged files of a job into the installation so
// that it is either wholly old or wholly new, even when the updater is killed half-way.
//
// Every staged file is first copied beside its target as "<target>.qlx-new" and every file it
// replaces is copied into the backup folder; a journal in the installation folder then records
// "committing" before the first rename, so that an interrupted install is rolled forward by the
// next updater run (or by the launcher at start), and a failed check restores the backup.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qlx/update/update_job.h"

namespace qlx::update {

using InstallLog = std::function<void(const std::string&)>;

inline constexpr const char* kInstallJournal = ".qlx-update-journal";
inline constexpr const char* kNewSuffix = ".qlx-new";

// Installs the job's manifest into its installation (the parent must already have ended).
// Empty on success, else why nothing was changed (or everything was restored).
std::string InstallUpdate(const UpdateJob& job, const InstallLog& log);

// Finishes or undoes an install that was interrupted in `install_dir`; nothing when there is
// none, or when an updater still works on it. Returns a line for the log, empty when idle.
std::string RecoverInterruptedInstall(const std::filesystem::path& install_dir);

// Waits up to `timeout_ms` for the process to end; true when it has.
bool WaitForProcessEnd(std::uint32_t pid, int timeout_ms);

// Starts the restart program with its arguments from the installation folder, not waited for.
std::string StartRestartProgram(const UpdateJob& job);

// Starts `program` with `arguments` in a session of its own (it outlives the caller and the
// terminal), working in `folder`, with no descriptor above 2 inherited. The spawn's error
// number, 0 when it started.
int SpawnInOwnSession(const std::filesystem::path& program, std::vector<std::string> arguments,
                      const std::filesystem::path& folder);

}  // namespace qlx::update
