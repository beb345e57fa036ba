/*
 * Runs a job's install steps, settles an install that was interrupted, and starts programs
 * detached from the caller. InstallUpdate plans and runs the steps over one shared run state.
 * RecoverInterruptedInstall looks for traces without a lock, then takes the installation's lock
 * before it lets Resume act. StartRestartProgram passes the job's program to SpawnInOwnSession and
 * turns an error number into text.
 */
#include "qlx/update/updater_install.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include "qlx/update/install_sequence.h"
#include "qlx/update/install_steps.h"

extern char** environ;

namespace qlx::update {

namespace fs = std::filesystem;

InstallResult InstallUpdate(const UpdateJob& job, const InstallLog& log) {
  InstallRun run{job, log};
  if (RunSteps(run, PlanSteps(InstallStart::kJob))) return {};
  return {InstallReason(run), run.busy};
}

Recovery RecoverInterruptedInstall(const fs::path& install_dir) {
  const auto exists = [&](const std::string& name) {
    struct stat info {};
    // lstat also finds a link whose target is gone.
    return ::lstat((install_dir / name).c_str(), &info) == 0;
  };
  const bool journal = exists(kInstallJournal);
  const bool leftovers = exists(kInstallLock) || exists(std::string(kInstallJournal) + kReplacingSuffix);
  if (!journal && !leftovers) return {};
  // A lock file left by an updater that has ended is free to take, and goes when let go.
  const qlx::LockFile lock = TakeInstallLock(install_dir);
  if (lock.state() == qlx::LockFile::State::kBusy) return {{}, true};
  if (!lock.held()) {
    // Without a journal there is no install to finish, so a lock that cannot be taken is not worth
    // reporting.
    if (!journal) return {};
    return {"Cannot finish an interrupted update: " + UnwritableInstallationText(install_dir, lock.error())};
  }
  // What was seen before the lock may have changed: an updater that held it finished since.
  // Resume judges the journal as it is now.
  const Resumed resumed = Resume(install_dir);
  return {resumed.line, false, resumed.replaced};
}

std::string StartErrorText(int error) { return std::string(std::strerror(error)) + ", error " + std::to_string(error); }

int SpawnInOwnSession(const fs::path& program, std::vector<std::string> arguments, const fs::path& folder) {
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  // These pointers refer into `arguments`, which must not change until the spawn returns.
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
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result;
}

std::string StartRestartProgram(const UpdateJob& job) {
  const int result = SpawnInOwnSession(job.restart, job.arguments, job.install_dir);
  return result == 0 ? std::string() : "Could not start " + job.restart.string() + " (" + StartErrorText(result) + ").";
}

}  // namespace qlx::update
