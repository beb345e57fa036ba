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
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qlx/update/update_job.h"

namespace qlx::update {

using InstallLog = std::function<void(const std::string&)>;

inline constexpr const char* kInstallJournal = ".qlx-update-journal";
inline constexpr const char* kInstallLock = ".qlx-update-lock";
inline constexpr const char* kNewSuffix = ".qlx-new";

// The journal's record: what an install writes into the installation, known before its first
// copy. Text: "state=", "backup=", then "folder=<path>" and "file=<0|1> <sha256> <path>" lines.
struct JournalItem {
  std::string path;  // normalised, relative to the installation
  bool had_old = false;
  std::string sha256;
  bool operator==(const JournalItem&) const = default;
};
struct InstallJournal {
  // "preparing" (written before the first copy), "prepared" (from older updaters) or
  // "committing" (the renames have begun).
  std::string state;
  std::filesystem::path backup_dir;
  std::vector<JournalItem> items;
  std::vector<std::string> created_folders;  // parents first, relative to the installation
  bool operator==(const InstallJournal&) const = default;
};
std::string FormatInstallJournal(const InstallJournal& journal);
// Nothing when a path in it is not a safe relative path an update may write.
std::optional<InstallJournal> ParseInstallJournal(std::string_view text);

// The manifest's lines: each a normalised, unprotected path that is none of the updater's own
// names; nothing (with `error`) otherwise, or when it names no file.
std::optional<std::vector<std::string>> ParseManifest(std::string_view text, std::string& error);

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

// The updater's note of an install it could not make, left in the installation for the
// launcher it restarts, which shows the reason once and names the updater's log. An
// installation that cannot be written gets it in `fallback_folder` (the user's folder of update
// workspaces, which both know), named after the installation.
inline constexpr const char* kInstallFailureNote = ".qlx-update-failed";
struct InstallFailureNote {
  std::string reason;
  std::filesystem::path updater_log;
};
bool WriteInstallFailureNote(const std::filesystem::path& install_dir, const InstallFailureNote& note,
                             const std::filesystem::path& fallback_folder = {});
// The note, removed as it is read (the installation's first, then the fallback's); nothing
// when there is none (or it is no plain file).
std::optional<InstallFailureNote> TakeInstallFailureNote(const std::filesystem::path& install_dir,
                                                         const std::filesystem::path& fallback_folder = {});
// Where the note of `install_dir` goes in `fallback_folder`.
std::filesystem::path FallbackFailureNotePath(const std::filesystem::path& fallback_folder,
                                              const std::filesystem::path& install_dir);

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
