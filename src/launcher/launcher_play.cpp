// The launcher's readiness texts, the Play page's status card, the install task's body and
// report, and the dialog's Play page with installing from a disc image.
#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "core/setting_keys.h"
#include "launcher/launcher_dialog.h"
#include "qlx/draw_helpers.h"
#include "rex/logging.h"
#include "rex/ui/window.h"

namespace cvn {

namespace {

#if defined(CVN_TEST_SEAMS)
// Words the state of the game files for the player and the log, decides when keys and focus act,
// and installs a game from a disc image. An install goes from BrowseAndInstall through
// PollFileDialog to StartInstall, whose task runs RunLauncherInstall; PollInstall later collects
// the result, scans the game again and shows what ReportFinishedInstall worded. The job and the
// dialog share one InstallOutcome, which the dialog reads after the task has reported its end. The
// Play page is drawn from the same state, so its card and its install row change together with the
// task.
std::mutex g_free_space_lock;
// Empty means the real free space is asked for. The lock is there because the install job reads
// this value while a test may be setting it.
std::optional<uint64_t> g_free_space;
// One press: InstallPressedBySeam clears it as it reads it.
bool g_press_install = false;
#endif

InstallFileOps LauncherInstallFileOps() {
  InstallFileOps ops = InstallFileOps::System();
#if defined(CVN_TEST_SEAMS)
  std::optional<uint64_t> free_space;
  {
    std::lock_guard<std::mutex> guard(g_free_space_lock);
    free_space = g_free_space;
  }
  // The value is copied under the lock and captured, so one install sees the same free space
  // throughout, whatever a test sets later.
  if (free_space) ops.available_space = [free_space](const std::filesystem::path&) { return free_space; };
#endif
  return ops;
}

// Whether a test pressed the Play page's install button for this frame.
bool InstallPressedBySeam() {
#if defined(CVN_TEST_SEAMS)
  return std::exchange(g_press_install, false);
#else
  return false;
#endif
}

}  // namespace

// The array length is fixed by kLauncherPageCount: an entry too many does not compile, and one too
// few leaves the last page value-initialised.
const PageInfo kLauncherPages[kLauncherPageCount] = {
    {"Play", "Check the game files and start playing."},
    {"Display", "Window, monitor and how the picture fits your screen."},
    {"Graphics", "Render resolution, anti-aliasing and texture filtering."},
    {"Gameplay", "What the window shows while you play."},
    {"Achievements", "Your achievements on this PC."},
    {"Controls", "Controller and keyboard."},
    {"About", "About this port, and where your files and settings live."},
};

// Bit n stands for the page with value n, so a mask of 5 holds pages 0 and 2. The range check
// comes first because shifting a 32-bit value by 32 or more is undefined.
bool PageBitSet(uint32_t launcher_pages, LauncherPage page) {
  const auto bit = static_cast<uint32_t>(page);
  return bit < 32 && (launcher_pages >> bit & 1u) != 0;
}

// A game without runtime support is named before the given reason, since no reason matters until
// it can start. With files that are not valid the reason is ignored and the player is sent to the
// Play page, whose card explains the file problem.
std::string NotReadyMessage(const GameDefinition& game, GameFilesStatus status, std::string_view reason) {
  if (status == GameFilesStatus::Valid && game.runtime_supported == 0) {
    return fmt::format("{} cannot be started by this port yet.", game.title);
  }
  if (status == GameFilesStatus::Valid && !reason.empty()) return std::string(reason);
  return "The game files are not ready: see the Play page.";
}

// Missing parts get words of their own, so the line keeps its form: no definition reads "unknown",
// no profile "none", and an empty digest "not read".
std::string GameFilesLogText(const GameState& state) {
  const GameFilesCheck& check = state.files_check;
  const std::string_view key = state.definition != nullptr ? state.definition->key : std::string_view("unknown");
  const std::string_view profile = check.profile != nullptr ? check.profile->profile_id : std::string_view("none");
  return fmt::format("Game files ({}): {} (profile {}, default.xex {} bytes, SHA-256 {})", key,
                     GameFilesStatusWord(check.status), profile, check.default_xex_size,
                     check.sha256.empty() ? std::string("not read") : check.sha256);
}

// Ctrl+S is left alone while text is typed, a popup is open or a key is being captured, because
// the press is then meant for those.
bool ShouldSaveOnCtrlS(const SaveKeyInput& input) {
  return input.s_pressed && input.ctrl_held && !input.wants_text_input && !input.popup_open &&
         !input.play_pending && !input.capturing_key;
}

// A pending request blocks the key, so a second press cannot reverse a switch that has not settled
// yet.
bool ShouldToggleFullscreenOnF11(const FullscreenKeyInput& input) {
  return input.f11_pressed && !input.play_pending && !input.request_pending && !input.dialog_open &&
         !input.capturing_key;
}

// A quit result is ignored on a frame where Escape was pressed and while a start is pending.
bool ShouldQuit(qlx::FrameResult frame_result, bool play_pending, bool escape_pressed) {
  return frame_result == qlx::FrameResult::kQuit && !play_pending && !escape_pressed;
}

// The running install is tested first and hides the file status, which is out of date while files
// are being written. Past that point the state must have a definition, as it is dereferenced.
StatusCardText PlayStatusCard(const GameState& state, std::string_view reason, bool install_running,
                              float task_progress) {
  // Progress at or below zero is shown as 0, so the busy card does not carry the -1 that the other
  // cards use.
  if (install_running) return {qlx::CardState::kBusy, "Installing game files", "", task_progress > 0.0f ? task_progress : 0.0f};
  const GameDefinition& game = *state.definition;
  const GameFilesCheck& check = state.files_check;
  switch (check.status) {
    case GameFilesStatus::Valid:
      // Same order as in NotReadyMessage: missing support first, then the reason, and "Ready to
      // play" when neither applies.
      if (game.runtime_supported == 0) {
        return {qlx::CardState::kAttention, "Game files verified", "This game has no recompiled runtime in this build yet.", -1.0f};
      }
      if (!reason.empty()) return {qlx::CardState::kAttention, "Game files verified", std::string(reason), -1.0f};
      return {qlx::CardState::kReady, "Ready to play", state.folder.string(), -1.0f};
    case GameFilesStatus::Incomplete:
      return {qlx::CardState::kAttention, "Game files incomplete", fmt::format("Missing or changed: {}", check.detail), -1.0f};
    case GameFilesStatus::Unrecognized:
    case GameFilesStatus::DifferentVersion:
      return {qlx::CardState::kAttention, "Different version of the game", "The installed files are not the supported version.", -1.0f};
    case GameFilesStatus::ReadError:
      return {qlx::CardState::kAttention, "Could not read the game files", "Check that the game folder and default.xex can be read.", -1.0f};
    // Covers Missing and whatever status has no case above.
    default:
      return {qlx::CardState::kAttention, "Game files needed", "This port requires your own Xbox 360 disc image.", -1.0f};
  }
}

std::string GamePackageHelp(const GameDefinition& game) {
  // The two escaped bytes are the UTF-8 form of a middle dot. The ID is padded to eight upper-case
  // digits, so 0x1234 reads 00001234.
  return fmt::format("{} \xC2\xB7 Title ID {:08X}", game.source_label, ProfileForGame(game).title_id);
}

// Focus moves only if it was on the control that went away; a player who has moved elsewhere is
// not pulled back. When an install ends with the game ready it goes to Play, otherwise to the
// row's new control, such as Cancel after a start.
InstallRowFocus FocusAfterInstallRowChange(bool focus_was_on_replaced_control, bool install_running,
                                           bool game_ready) {
  if (!focus_was_on_replaced_control) return InstallRowFocus::kStay;
  return !install_running && game_ready ? InstallRowFocus::kPlay : InstallRowFocus::kRowControl;
}

InstallReport ReportFinishedInstall(const InstallOutcome& outcome, int32_t /*task_state*/, std::string_view task_result) {
  InstallReport report;
  // An outcome without a game borrows the first definition, just to have something to word the
  // texts with.
  const GameDefinition& target = outcome.target_game != nullptr ? *outcome.target_game : kGameDefinitions[0];
  const auto [title, line] = DescribeInstallStatus(outcome, target);
  switch (outcome.status) {
    // A cancelled install is no warning: it gives a toast and leaves no message on the page.
    case InstallStatus::Cancelled:
      report.log_text = "Game install cancelled";
      report.toast = title + ". " + line;
      return report;
    case InstallStatus::Installed:
      report.installed = true;
      report.log_text = fmt::format("Game files installed: {} files, {} bytes", outcome.files, outcome.bytes);
      report.toast = title + ". " + line;
      return report;
    default:
      break;
  }
  // A job that ended early never wrote its outcome: what the task says is all that is known.
  const bool unwritten = outcome.status == InstallStatus::Unfinished;
  // For an unfinished outcome the task's own text is the reason, so "read failed" gives "Install
  // failed: read failed". With an empty text, or an outcome that was written, the title stands in.
  const std::string reason = unwritten && !task_result.empty() ? std::string(task_result) : title;
  const std::string detail = unwritten ? std::string(task_result) : outcome.detail;
  report.warning = true;
  report.log_text = fmt::format("Game install failed: {} ({})", title, detail);
  report.message_title = title;
  report.message_detail = unwritten && line.empty() ? std::string(task_result) : line;
  report.toast = "Install failed: " + reason;
  report.toast_seconds = 8.0;
  return report;
}

// Runs inside the task and returns an empty string on success, otherwise the failure title. The
// outcome must already name its game, as StartInstall sees to. It is filled in before the return,
// because an outcome left unwritten is reported as unfinished.
std::string RunLauncherInstall(qlx::Task& task, InstallOutcome& outcome, const std::filesystem::path& image,
                               const std::filesystem::path& games_root, const FolderCheck& verify) {
  InstallProgress progress;
  // A new step clears both counters, so the bar does not carry the last step's progress over to
  // it.
  progress.status = [&task](std::string text) {
    task.SetStatus(std::move(text));
    task.done.store(0);
    task.total.store(0);
  };
  // Cancelling is cooperative: the install has to ask this function, and nothing stops it from
  // outside.
  progress.cancelled = [&task] { return task.cancel.load(); };
  InstallServices services = DiscInstallServices(task);
  // A catalog's own check reads the files itself, and it alone knows the release: the profile's
  // sizes do not refuse the disc beforehand.
  if (verify) {
    services.verify = [verify](const GameDefinition& game, const std::filesystem::path& folder, const WrittenDigests&) {
      return verify(game, folder);
    };
    // Reports Valid without looking at the folder, which leaves the decision to the verify step
    // above.
    services.check_sizes = [](const GameDefinition&, const std::filesystem::path&) {
      GameFilesCheck unchecked;
      unchecked.status = GameFilesStatus::Valid;
      return unchecked;
    };
  }
  const InstallResult result =
      InstallGameFiles(*outcome.target_game, image, games_root, services, progress, LauncherInstallFileOps());
  outcome.Take(result);
  if (result.status == InstallStatus::Installed) return {};
  return DescribeInstallStatus(outcome, *outcome.target_game).first;
}

// ---- Play page and installing -------------------------------------------------------------------

bool LauncherDialog::InstallRunning() const {
  return install_task_.state.load() == static_cast<int32_t>(qlx::Task::State::Running);
}

void LauncherDialog::DrawPlayPage(qlx::Ui& ui) {
  const GameState& state = Selected();
  const StatusCardText card =
      PlayStatusCard(state, ReasonFor(*state.definition), InstallRunning(), install_task_.Progress());
  // The strings belong to the local card, so the pointers are good for this call. An empty detail
  // is passed as null.
  ui.StatusCard(card.state, card.title.c_str(), card.detail.empty() ? nullptr : card.detail.c_str(), card.progress);
  DrawInstallMessage(ui);
  DrawInstallRow(ui);
  ui.ShowLauncherRow(keys::kLauncher);
  ui.EndRows();
}

// Shows the last failure, which stays on the page until StartInstall clears it for the next
// attempt.
void LauncherDialog::DrawInstallMessage(qlx::Ui& ui) {
  if (install_message_title_.empty()) return;
  ui.Gap(4);
  ImGui::PushStyleColor(ImGuiCol_Text, ui.Theme().Slot(14));
  ImGui::TextUnformatted(install_message_title_.c_str());
  ImGui::PopStyleColor();
  if (!install_message_detail_.empty()) ui.Caption(install_message_detail_.c_str());
  ui.Gap(4);
}

void LauncherDialog::DrawInstallRow(qlx::Ui& ui) {
  const GameState& state = Selected();
  const std::string help = GamePackageHelp(*state.definition);
  ui.BeginRow("Game package", help.c_str());
  if (InstallRunning()) {
    // Its last item is the task's Cancel.
    if (ui.TaskProgress(install_task_)) FollowInstallRowControl();
    return;
  }
  const ImVec2 size(ImGui::GetContentRegionAvail().x, 0.0f);
  bool pressed = false;
  // The prominent button appears only when files are missing. Other states, damaged files
  // included, offer a plain reinstall.
  if (state.files_check.status == GameFilesStatus::Missing) {
    pressed = ui.AccentButton("Install from package...", size);
  } else {
    pressed = ImGui::Button("Reinstall from package...", size);
  }
  FollowInstallRowControl();
  if (InstallPressedBySeam()) pressed = true;
  if (!pressed) return;
  // A job that has ended since the last poll is collected first, so its outcome is reported before
  // StartInstall replaces it. The browse is skipped if a task is still running.
  PollInstall();
  if (!InstallRunning()) BrowseAndInstall();
}

// The row's control, the item just drawn, replaces the one it had when the install started or
// ended: focus on the control that went would be on nothing, with the hint saying Enter selects
// and Enter doing nothing.
void LauncherDialog::FollowInstallRowControl() {
  // This reads the item drawn last, so it must be called directly after the control, before
  // another item is submitted.
  const ImGuiID control = ImGui::GetItemID();
  const ImGuiID replaced = std::exchange(install_row_control_, control);
  // Zero means the row had no control before, as on its first drawing; an unchanged ID means
  // nothing was replaced.
  if (replaced == 0 || replaced == control) return;
  const bool focused = ImGui::GetCurrentContext()->NavId == replaced;
  switch (FocusAfterInstallRowChange(focused, InstallRunning(), IsSelectedGameReady())) {
    case InstallRowFocus::kStay:
      return;
    case InstallRowFocus::kRowControl:
      qlx::draw::MoveFocusTo(control, ImGui::GetCurrentWindow());
      return;
    case InstallRowFocus::kPlay:
      launcher_->FocusPlay();
      return;
  }
}

void LauncherDialog::BrowseAndInstall() {
  const GameDefinition& game = *Selected().definition;
  rex::ui::Window* window = NativeWindow();
  // The dialog is attached to the launcher's window, or to none, given as 0, when there is no
  // native window. The result is polled at once even when opening fails, so an error goes through
  // the same log line and toast as a later one.
  if (!file_dialog_.OpenFile(fmt::format("Select your {} disc image", game.title),
                             {{"Xbox 360 disc image", "*.iso;*.xiso"}}, window != nullptr ? window->x11_window() : 0)) {
    PollFileDialog();
    return;
  }
  // An answer that is there at once starts the install in this frame.
  PollFileDialog();
}

void LauncherDialog::PollFileDialog() {
  switch (file_dialog_.Poll()) {
    case qlx::FileDialog::State::kOpen:
      // Asks for another frame while the dialog is open, so the answer is noticed without the
      // player touching the launcher.
      launcher_->RequestFrameAt(ImGui::GetTime() + kFileDialogPollSeconds);
      return;
    case qlx::FileDialog::State::kChosen:
      StartInstall(file_dialog_.answer());
      return;
    case qlx::FileDialog::State::kFailed:
      REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::PollFileDialog", "{}",
                file_dialog_.error());
      launcher_->ShowToast(file_dialog_.error(), 8.0, qlx::ToastKind::kFailure);
      return;
    case qlx::FileDialog::State::kCancelled:
    case qlx::FileDialog::State::kIdle:
      return;
  }
}

// Clears what the last install left on the page before the new one starts, so an old failure is
// not shown beside it.
void LauncherDialog::StartInstall(const std::string& answer) {
  const GameDefinition& game = *Selected().definition;
  install_message_title_.clear();
  install_message_detail_.clear();
  achievements_page_.Drop();
  // A fresh outcome for this install, shared with the job, so it stays alive as long as either
  // side still holds it.
  install_outcome_ = std::make_shared<InstallOutcome>(game);
  const std::filesystem::path image(answer);
  // The job holds its own copies of the image path, the games folder and the check, so it does not
  // reach into the dialog or its catalog while it runs.
  qlx::Task::Job job = [outcome = install_outcome_, image, root = catalog_.games_root,
                        verify = catalog_.check_folder](qlx::Task& task) {
    return RunLauncherInstall(task, *outcome, image, root, verify);
  };
  if (install_task_.Start("Reading disc...", std::move(job))) {
    REXLOG_IN("core", spdlog::level::info, "cvn::(anonymous namespace)::LauncherDialog::BrowseAndInstall",
              "Installing {} from {}", game.title, answer);
  }
}

// State 0 means there is nothing to collect. Otherwise the outcome is moved out of the member, so
// one install is reported once.
void LauncherDialog::PollInstall() {
  std::string result;
  const int32_t state = install_task_.Poll(&result);
  if (state == 0) return;
  const std::shared_ptr<InstallOutcome> outcome = std::move(install_outcome_);
  install_outcome_.reset();
  if (!outcome) return;
  const InstallReport report = ReportFinishedInstall(*outcome, state, result);
  // The folder is scanned again after a failure or a cancel too, since files may have been written
  // by then. It comes before the log call below, which would otherwise describe the old files.
  if (outcome->target_game != nullptr) catalog_.ScanGame(outcome->target_game->id);
  REXLOG_IN("core", report.warning ? spdlog::level::warn : spdlog::level::info,
            "cvn::(anonymous namespace)::LauncherDialog::PollInstall", "{}", report.log_text);
  if (report.installed && outcome->target_game != nullptr) {
    LogGameFiles(catalog_.games[ToIndex(outcome->target_game->id)]);
  }
  // Only a failure leaves a message on the page; success and cancelling are told by the toast
  // alone.
  if (report.warning) {
    install_message_title_ = report.message_title;
    install_message_detail_ = report.message_detail;
  }
  launcher_->ShowToast(report.toast, report.toast_seconds,
                       report.warning ? qlx::ToastKind::kFailure : qlx::ToastKind::kNotice);
}

#if defined(CVN_TEST_SEAMS)
namespace testing {
// An empty value brings back the real free space query for installs that start afterwards.
void SetInstallFreeSpace(std::optional<uint64_t> bytes) {
  std::lock_guard<std::mutex> guard(g_free_space_lock);
  g_free_space = bytes;
}
// The press waits until DrawInstallRow reaches its button; while an install runs, that function
// returns earlier and the press stays set.
void PressInstallButton() { g_press_install = true; }
}  // namespace testing
#endif

}  // namespace cvn
