/*
 * Runs release checks on a background task and turns their results into `status`, which the banner
 * draws from. StartCheck gives the worker copies of its inputs and a shared outcome to fill;
 * repeated calls to Poll mirror the progress and, once the task has ended, pass the result to
 * FinishCheck or FinishDownload. `job_` names the job in progress and bars a second check
 * meanwhile. Failures shown to the user go through Fail, which also records the action that Retry
 * repeats.
 */
#include "update/update_controller.h"

#include <utility>

#include "qlx/update/updater_install.h"
#include "update/update_workspace.h"

namespace qlx::update {

namespace {

constexpr std::int32_t kTaskFailed = static_cast<std::int32_t>(qlx::Task::State::Failed);
constexpr std::int32_t kTaskCancelled = static_cast<std::int32_t>(qlx::Task::State::Cancelled);

// States in which a check runs or has delivered something the controller keeps.
bool BlocksCheck(UpdateState state) { return state != UpdateState::Idle && state != UpdateState::Failed; }

LogPlace PlaceOf(const std::source_location& where) {
  return {where.file_name(), int(where.line()), where.function_name()};
}

}  // namespace

// An unreadable version leaves `local_version_` empty, which makes StartCheck return at once for
// the life of this object.
UpdateController::UpdateController(UpdateConfig config) : config_(std::move(config)) {
  RemoveStaleWorkspaces();
  status.current_version = config_.current_version;
  status.install_available = config_.helper_present;
  status.install_unavailable_reason = config_.install_unavailable_reason;
  // The updater that restarted this program could not install: say why, once. An installation
  // it could not write holds no note; then it is in this user's folder of workspaces.
  const std::optional<std::filesystem::path> workspaces = WorkspaceRoot(false, nullptr);
  if (const std::optional<InstallFailureNote> note =
          TakeInstallFailureNote(config_.install_dir, workspaces.value_or(std::filesystem::path()))) {
    status.last_install_failure = LastInstallFailureText(note->reason);
    Log(status.last_install_failure + " The updater's log: " + note->updater_log.string());
  }
  local_version_ = SemanticVersion::Parse(config_.current_version);
  if (!local_version_) {
    status.state = UpdateState::Failed;
    status.message = "This build's version could not be read.";
    Log("Update check disabled: invalid local version");
  }
}

UpdateController::~UpdateController() {
  // The task's destructor joins the worker before the guard removes an abandoned workspace.
  task_.cancel.store(true);
}

void UpdateController::Log(const std::string& text, std::source_location where) const {
  if (config_.log_at) {
    config_.log_at(text, PlaceOf(where));
  } else if (config_.log) {
    config_.log(text);
  }
}

void UpdateController::Warn(const std::string& text, std::source_location where) const {
  if (config_.warn_at) {
    config_.warn_at(text, PlaceOf(where));
  } else {
    Log(text, where);
  }
}

// Each level falls back to the one below when its sink is not set: Error to Warn, Warn to Log, and
// Log to the plain sink, which loses the place. With no sink at all the text is dropped.
void UpdateController::Error(const std::string& text, std::source_location where) const {
  if (config_.error_at) {
    config_.error_at(text, PlaceOf(where));
  } else {
    Warn(text, where);
  }
}

void UpdateController::StartCheck(bool user_requested) {
  // A check that found nothing blocks another one too, since UpToDate is neither Idle nor Failed.
  if (!local_version_ || job_ != JobKind::None || BlocksCheck(status.state)) return;
  status.state = UpdateState::Checking;
  status.user_requested = user_requested;
  status.message.clear();
  // -1 stands for progress not yet known.
  status.progress = -1.0f;
  status.retryable = false;
  status.check_failed = false;
  failed_action_ = UpdateAction::Check;
  outcome_ = std::make_shared<CheckOutcome>();
  job_ = JobKind::Check;
  // The worker gets its own copies of the configuration and version and shares ownership of the
  // outcome, so it reads none of the controller's members while it runs.
  auto job = [config = config_, version = *local_version_, outcome = outcome_](qlx::Task& task) {
    return RunReleaseCheck(task, config, version, *outcome);
  };
  if (!task_.Start("Checking for updates...", std::move(job))) {
    // Undone by hand because Poll would otherwise treat the job as started and wait for a result.
    job_ = JobKind::None;
    status.user_requested = false;
    FailCheck("The update check could not start.", user_requested);
  }
}

void UpdateController::Poll() {
  if (job_ == JobKind::None) return;
  if (task_.state.load() == static_cast<std::int32_t>(qlx::Task::State::Running)) {
    if (job_ == JobKind::Check) {
      status.state = UpdateState::Checking;
    } else {
      // One download job appears as two states; `verifying_` tells which part the worker is in.
      status.state = verifying_.load() != 0 ? UpdateState::Verifying : UpdateState::Downloading;
    }
    status.progress = task_.Progress();
    return;
  }
  // Cleared before the result is handled, so that the state left by the handlers accepts a new
  // check.
  const JobKind ended = std::exchange(job_, JobKind::None);
  std::string result;
  const std::int32_t final_state = task_.Poll(&result);
  if (ended == JobKind::Check) {
    FinishCheck(final_state, result);
  } else {
    FinishDownload(final_state, result);
  }
}

void UpdateController::FinishCheck(std::int32_t final_state, const std::string& result) {
  const bool user_requested = std::exchange(status.user_requested, false);
  // Taken out of the member first, so every return below leaves no outcome behind for the next
  // check.
  const std::shared_ptr<CheckOutcome> outcome = std::move(outcome_);
  outcome_.reset();
  if (final_state == kTaskFailed || final_state == kTaskCancelled || !outcome) {
    FailCheck(result.empty() ? "The update check failed." : result, user_requested);
    return;
  }
  // A task can end without failing and still bring no release; the code below dereferences it.
  if (!outcome->release) {
    FailCheck("The update check failed.", user_requested);
    return;
  }
  release_ = std::move(outcome->release);
  if (outcome->not_offered || outcome->up_to_date || !outcome->update_available) {
    // Assets kept from an earlier check must not outlive a result that offers nothing.
    package_asset_.reset();
    checksum_asset_.reset();
    status.state = UpdateState::UpToDate;
    status.progress = -1.0f;
    status.message.clear();
    status.retryable = false;
    Log("No update available");
    return;
  }
  package_asset_ = std::move(outcome->package_asset);
  checksum_asset_ = std::move(outcome->checksum_asset);
  status.state = UpdateState::Available;
  status.latest_version = release_->version.ToString();
  // A page address that is not https is dropped, and the banner then shows no link.
  status.release_page = release_->html_url.starts_with("https://") ? release_->html_url : std::string();
  status.package_name = package_asset_ ? package_asset_->name : std::string();
  status.progress = -1.0f;
  status.message.clear();
  status.retryable = false;
  Log("Update available: " + status.latest_version + " (current " + status.current_version + ")");
  // What the banner says in place of its button, for the log that is read when a user asks why.
  if (!status.install_available) Warn(InstallUnavailableText(status));
}

// A failed background check goes back to Idle and is only logged, so it raises no banner and a
// later check can start. `where` is passed on so that the log names the place of the failure, not
// this method.
void UpdateController::FailCheck(const std::string& message, bool user_requested, std::source_location where) {
  if (user_requested) {
    Fail(message, UpdateAction::Check, true, where);
    return;
  }
  status.state = UpdateState::Idle;
  Log("Update check failed: " + message, where);
}

void UpdateController::Fail(const std::string& message, UpdateAction action, bool check_failed,
                            std::source_location where) {
  status.state = UpdateState::Failed;
  status.user_requested = false;
  status.message = message;
  status.progress = -1.0f;
  status.retryable = true;
  status.check_failed = check_failed;
  failed_action_ = action;
  // What the user saw fail: the session's log keeps it, and is kept, even with detailed logging off.
  Error("Update error: " + message, where);
}

// True comes only from StartInstall. Download and check merely start here, so false does not mean
// that the retry failed; their result arrives through Poll.
bool UpdateController::Retry() {
  if (status.state != UpdateState::Failed) return false;
  switch (failed_action_) {
    case UpdateAction::Install:
      return StartInstall();
    case UpdateAction::Download:
      StartDownload();
      return false;
    case UpdateAction::Check:
      // The retry counts as requested by the user, so a second failure is shown again instead of
      // ending silently in Idle.
      StartCheck(true);
      return false;
  }
  return false;
}

// Once the workspace is handed over, neither the folder nor the stored paths are touched. Before
// that, removal is best effort: an error is ignored and the paths are forgotten all the same.
void UpdateController::DiscardWorkspace() {
  if (handed_over_) return;
  if (!workspace_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(workspace_dir_, ignored);
  }
  workspace_dir_.clear();
  package_path_.clear();
  staging_dir_.clear();
  backup_dir_.clear();
  manifest_path_.clear();
  workspace_guard_.path.clear();
  // Disarmed along with the cleared path, since the guard has nothing left to remove.
  workspace_guard_.armed = false;
}

}  // namespace qlx::update
