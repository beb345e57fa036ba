/*
 * Turns a staged update into a running updater process. StartInstall copies the updater into the
 * workspace, writes a job file beside it with this process's id, the folders, the manifest and the
 * restart command, then has StartProgram launch the copy on that file. The order matters, since
 * the launch needs both files in place. Only a successful launch disarms the workspace guard.
 */
#include "update/update_handoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "qlx/update/updater_install.h"
#include "qlx/update/staging.h"
#include "update/update_controller.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

}  // namespace

bool StartProgram(const fs::path& program, const fs::path& job_file, std::string& error) {
  if (!IsPlainFile(program) || !IsPlainFile(job_file)) {
    error = "The update helper is missing from this installation.";
    return false;
  }
  // Its own session: it outlives this program and the terminal it was started from.
  const int result = SpawnInOwnSession(program, {"--job", job_file.string()}, job_file.parent_path());
  if (result != 0) {
    error = "Could not start the program (" + StartErrorText(result) + ").";
    return false;
  }
  return true;
}

bool UpdateController::StartInstall() {
  // Failed is a valid starting point only when the failed action was Install; a failed check or
  // download is turned away with the status untouched.
  const bool retrying = status.state == UpdateState::Failed && failed_action_ == UpdateAction::Install;
  if (status.state != UpdateState::Ready && !retrying) return false;
  if (!config_.helper_present) {
    status.state = UpdateState::Failed;
    status.message = config_.install_unavailable_reason.empty() ? "Automatic installation is not available in this build."
                                                                : config_.install_unavailable_reason;
    status.retryable = false;
    return false;
  }
  if (config_.package_kind != PackageKind::Zip) {
    Fail("Automatic installation is not available for this package type.", UpdateAction::Install, false);
    return false;
  }
  const fs::path helper = workspace_dir_ / kUpdaterFile;
  std::error_code ec;
  const fs::path source = config_.install_dir / kUpdaterFile;
  // overwrite_existing lets a retry replace the copy an earlier attempt left, where a plain copy
  // would end in an error.
  if (!IsPlainFile(source) || !fs::copy_file(source, helper, fs::copy_options::overwrite_existing, ec) || ec) {
    Fail("The update helper is missing from this installation.", UpdateAction::Install, false);
    return false;
  }
  fs::permissions(helper, fs::perms::owner_all, fs::perm_options::replace, ec);
  UpdateJob job;
  job.parent_pid = static_cast<std::uint32_t>(::getpid());
  job.install_dir = config_.install_dir;
  job.staging_dir = staging_dir_;
  job.backup_dir = backup_dir_;
  job.manifest = manifest_path_;
  job.restart = config_.restart_program;
  job.log = workspace_dir_ / "updater.log";
  job.arguments = config_.restart_arguments;
  const fs::path job_file = workspace_dir_ / "job.txt";
  std::string error;
  // Evaluation stops at the first failure, so the helper starts only once its job file is written.
  if (!WriteUpdateJob(job_file, job, error) || !StartProgram(helper, job_file, error)) {
    Fail(error, UpdateAction::Install, false);
    return false;
  }
  handed_over_ = true;
  // The updater now works from the workspace, so destroying this controller must no longer remove
  // it.
  workspace_guard_.armed = false;
  Log("Update helper started");
  return true;
}

}  // namespace qlx::update
