// The launcher's readiness texts, the Play page's status card, and the install task's body and
// report.
#include <fmt/format.h>

#include <mutex>

#include "launcher/launcher.h"

namespace cvn {

namespace {

#if defined(CVN_TEST_SEAMS)
std::mutex g_free_space_lock;
std::optional<uint64_t> g_free_space;
#endif

InstallFileOps LauncherInstallFileOps() {
  InstallFileOps ops = InstallFileOps::System();
#if defined(CVN_TEST_SEAMS)
  std::optional<uint64_t> free_space;
  {
    std::lock_guard<std::mutex> guard(g_free_space_lock);
    free_space = g_free_space;
  }
  if (free_space) ops.available_space = [free_space](const std::filesystem::path&) { return free_space; };
#endif
  return ops;
}

}  // namespace

const PageInfo kLauncherPages[kLauncherPageCount] = {
    {"Play", "Check the game files and start playing."},
    {"Display", "Window, monitor and how the picture fits your screen."},
    {"Graphics", "Render resolution, anti-aliasing and texture filtering."},
    {"Gameplay", "What the window shows while you play."},
    {"Achievements", "Your achievements on this PC."},
    {"Controls", "Controller and keyboard."},
    {"About", "About this port, and where your files and settings live."},
};

bool PageBitSet(uint32_t launcher_pages, LauncherPage page) {
  const auto bit = static_cast<uint32_t>(page);
  return bit < 32 && (launcher_pages >> bit & 1u) != 0;
}

std::string NotReadyMessage(const GameDefinition& game, GameFilesStatus status, std::string_view reason) {
  if (status == GameFilesStatus::Valid && game.runtime_supported == 0) {
    return fmt::format("{} cannot be started by this port yet.", game.title);
  }
  if (status == GameFilesStatus::Valid && !reason.empty()) return std::string(reason);
  return "The game files are not ready: see the Play page.";
}

PlayStartNotice NoticeBeforeStart(bool saved, std::string_view save_failure) {
  if (saved) return {kStartingGameText, kPlayStartDelay};
  const std::string why = save_failure.empty() ? std::string("Could not save the settings.") : std::string(save_failure);
  return {why + " Starting the game anyway...", kUnsavedPlayStartDelay, qlx::ToastKind::kFailure};
}

std::string GameFilesLogText(const GameState& state) {
  const GameFilesCheck& check = state.files_check;
  const std::string_view key = state.definition != nullptr ? state.definition->key : std::string_view("unknown");
  const std::string_view profile = check.profile != nullptr ? check.profile->profile_id : std::string_view("none");
  return fmt::format("Game files ({}): {} (profile {}, default.xex {} bytes, SHA-256 {})", key,
                     GameFilesStatusWord(check.status), profile, check.default_xex_size,
                     check.sha256.empty() ? std::string("not read") : check.sha256);
}

bool ShouldSaveOnCtrlS(const SaveKeyInput& input) {
  return input.s_pressed && input.ctrl_held && !input.wants_text_input && !input.popup_open &&
         !input.play_pending && !input.capturing_key;
}

bool ShouldToggleFullscreenOnF11(const FullscreenKeyInput& input) {
  return input.f11_pressed && !input.play_pending && !input.request_pending && !input.dialog_open &&
         !input.capturing_key;
}

bool ShouldQuit(int frame_result, bool play_pending, bool escape_pressed) {
  return frame_result == 2 && !play_pending && !escape_pressed;
}

StatusCardText PlayStatusCard(const GameState& state, std::string_view reason, bool install_running,
                              float task_progress) {
  if (install_running) return {2, "Installing game files", "", task_progress > 0.0f ? task_progress : 0.0f};
  const GameDefinition& game = *state.definition;
  const GameFilesCheck& check = state.files_check;
  switch (check.status) {
    case GameFilesStatus::Valid:
      if (game.runtime_supported == 0) {
        return {1, "Game files verified", "This game has no recompiled runtime in this build yet.", -1.0f};
      }
      if (!reason.empty()) return {1, "Game files verified", std::string(reason), -1.0f};
      return {0, "Ready to play", state.folder.string(), -1.0f};
    case GameFilesStatus::Incomplete:
      return {1, "Game files incomplete", fmt::format("Missing or changed: {}", check.detail), -1.0f};
    case GameFilesStatus::Unrecognized:
    case GameFilesStatus::DifferentVersion:
      return {1, "Different version of the game", "The installed files are not the supported version.", -1.0f};
    case GameFilesStatus::ReadError:
      return {1, "Could not read the game files", "Check that the game folder and default.xex can be read.", -1.0f};
    default:
      return {1, "Game files needed", "This port requires your own Xbox 360 disc image.", -1.0f};
  }
}

std::string GamePackageHelp(const GameDefinition& game) {
  return fmt::format("{} \xC2\xB7 Title ID {:08X}", game.source_label, ProfileForGame(game).title_id);
}

InstallReport ReportFinishedInstall(const InstallOutcome& outcome, int32_t /*task_state*/, std::string_view task_result) {
  InstallReport report;
  const GameDefinition& target = outcome.target_game != nullptr ? *outcome.target_game : kGameDefinitions[0];
  const auto [title, line] = DescribeInstallStatus(outcome, target);
  switch (outcome.status) {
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

std::string RunLauncherInstall(qlx::Task& task, InstallOutcome& outcome, const std::filesystem::path& image,
                               const std::filesystem::path& games_root, const FolderCheck& verify) {
  InstallProgress progress;
  progress.status = [&task](std::string text) {
    task.SetStatus(std::move(text));
    task.done.store(0);
    task.total.store(0);
  };
  progress.cancelled = [&task] { return task.cancel.load(); };
  InstallServices services = DiscInstallServices(task);
  // A catalog's own check reads the files itself, and it alone knows the release: the profile's
  // sizes do not refuse the disc beforehand.
  if (verify) {
    services.verify = [verify](const GameDefinition& game, const std::filesystem::path& folder, const WrittenDigests&) {
      return verify(game, folder);
    };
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

#if defined(CVN_TEST_SEAMS)
namespace testing {
void SetInstallFreeSpace(std::optional<uint64_t> bytes) {
  std::lock_guard<std::mutex> guard(g_free_space_lock);
  g_free_space = bytes;
}
}  // namespace testing
#endif

}  // namespace cvn
