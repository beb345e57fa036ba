/*
 * Draws the launcher's About page and carries out its button and toggle actions. DrawAboutPage
 * lays out the rows from top to bottom, and the helpers that open a folder return a handle which
 * the UI then watches together with a folder name. Settings are saved before their file is looked
 * up, and when a target is missing a broader folder is opened in its place.
 */
#include <system_error>

#include <fmt/format.h>

#include "core/setting_keys.h"
#include "diagnostics/session_log.h"
#include "games/game_profiles.h"
#include "launcher/info_pages.h"
#include "qlx/settings_store.h"
#include "qlx/shell.h"
#include "rex/cvar.h"
#include "rex/logging.h"

namespace cvn {
namespace {

// The error_code overload turns a failed query into false instead of an exception; an empty path
// is rejected first.
bool IsDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

void DrawFolderRows(qlx::Ui& ui, const AboutPageInput& input) {
  // A selected game whose folder is gone is treated like no game at all, so the row then offers
  // the common games folder.
  if (input.game != nullptr && IsDirectory(input.game->folder)) {
    ui.OpenFolderRow("Game files", "Where the game data is read from.", "Open game folder",
                     input.game->folder.string());
  } else {
    ui.OpenFolderRow("Games folder", "Where the game folders and disc images go.", "Open games folder",
                     input.games_root.string());
  }
  const LauncherEnvironment& environment = *input.environment;
  ui.OpenFolderRow("Saves and settings", UserDataHelpText(environment.user_data_kind), "Open data folder",
                   environment.user_data_root.string());
  if (ui.ButtonRow("Settings file", "Your launcher choices, as plain text. Loaded after corvane.toml.",
                   "Show settings file", false)) {
    // A null handle means that nothing was opened, so there is nothing to watch.
    // ShownSettingsFolder runs after the save and so sees a settings file that this very click
    // created.
    if (auto open = ShowSettingsFile(input.save_settings, environment.settings_file, environment.user_data_root)) {
      ui.WatchOpen(ShownSettingsFolder(environment.settings_file, environment.user_data_root), std::move(open));
    }
  }
}

void DrawDiagnostics(qlx::Ui& ui, const AboutPageInput& input) {
  ui.Heading("Diagnostics");
  if (ui.Toggle("Detailed logging", "Keeps logs for normal sessions. Crash diagnostics are always preserved.",
                keys::kDetailedLogging, "Off", "On")) {
    // Passes on the UI's settings pointer, which may be null.
    ApplyDetailedLogging(ui.Settings());
  }
  if (ui.ButtonRow("Logs folder", "Open the folder containing session and crash logs", "Open logs folder", false)) {
    const std::filesystem::path& logs = input.environment->logs_folder;
    ui.WatchOpen(logs.string(), OpenLogsFolder(logs));
  }
}

}  // namespace

const char* UserDataHelpText(UserDataLocation::Kind kind) {
  switch (kind) {
    case UserDataLocation::Kind::MigrationFailed:
      return "Saves, achievements and settings are stored in the previous system folder, because moving them into "
             "the portable user_data folder failed. It is tried again at the next start";
    case UserDataLocation::Kind::PortableUnavailable:
      return "Saves, achievements and settings are stored in the system user data folder, because the portable "
             "user_data folder is not writable";
    case UserDataLocation::Kind::ExplicitRoot:
      return "Saves, achievements and settings are stored in the folder given by --user_data_root";
    case UserDataLocation::Kind::PortableNotWritable:
      return "Saves, achievements and settings are read from the portable user_data folder, but it cannot be "
             "written now (the session log says why): changes cannot be saved until it can";
    // Kinds without a case of their own get the plain portable text.
    default:
      return "Saves, achievements and settings are stored in the portable user_data folder";
  }
}

std::string AboutGameText(const GameDefinition& game) {
  // The title id is padded to eight upper-case hex digits: 0x1A2B prints as 00001A2B.
  return fmt::format("Xbox 360 disc, title {:08X}, {}", ProfileForGame(game).title_id, game.title);
}

void ApplyDetailedLogging(const qlx::SettingsStore* settings) {
  // The launcher's own log follows at once, before any save.
  const std::string value =
      settings != nullptr ? settings->Text(keys::kDetailedLogging) : qlx::DefaultText(keys::kDetailedLogging);
  // The flag is set before the sinks are configured, because ConfigureLogSinks is handed no value
  // of its own.
  rex::cvar::SetFlagByName(keys::kDetailedLogging, value);
  ConfigureLogSinks();
}

std::shared_ptr<const qlx::ShellOpen> OpenLogsFolder(const std::filesystem::path& logs_folder) {
  std::error_code ec;
  std::filesystem::create_directories(logs_folder, ec);
  std::error_code query;
  // Whether the folder is there now decides, not the result of creating it, so an existing folder
  // opens even if the create call reported an error.
  if (std::filesystem::is_directory(logs_folder, query)) return qlx::ShowInExplorer(logs_folder.string());
  // With neither error set, the path exists but is something other than a folder, hence the fixed
  // text.
  const std::error_code& why = query ? query : ec;
  REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LauncherDialog::OpenLogsFolder",
            "Could not create the logs folder: {}", why ? why.message() : std::string("not a folder"));
  return qlx::ShowInExplorer(logs_folder.parent_path().string());
}

// Makes the same exists-or-not choice as ShowSettingsFile, so the name given to the UI matches the
// folder that was opened. The two must change together.
std::string ShownSettingsFolder(const std::filesystem::path& settings_file,
                                const std::filesystem::path& user_data_root) {
  std::error_code ec;
  return std::filesystem::exists(settings_file, ec) ? settings_file.parent_path().string() : user_data_root.string();
}

std::shared_ptr<const qlx::ShellOpen> ShowSettingsFile(const std::function<bool()>& save,
                                                       const std::filesystem::path& settings_file,
                                                       const std::filesystem::path& user_data_root) {
  // Saving first puts the current choices on disk before the file is shown. A missing callback or
  // a failed save returns null and opens nothing.
  if (!save || !save()) return nullptr;
  std::error_code ec;
  if (std::filesystem::exists(settings_file, ec)) return qlx::ShowInExplorer(settings_file.string());
  return qlx::ShowInExplorer(user_data_root.string());
}

void DrawAboutPage(qlx::Ui& ui, const AboutPageInput& input) {
  ui.Note(kAboutNote);
  ui.Gap(4);
  DrawFolderRows(ui, input);
  ui.ResetSettingsRow();
  DrawDiagnostics(ui, input);
  ui.ValueRow("Port version", PortVersion().c_str());
  ui.ValueRow("Libraries", kLibrariesText);
  // A game can be selected without a definition, and the text needs one.
  if (input.game != nullptr && input.game->definition != nullptr) {
    ui.ValueRow("Game", AboutGameText(*input.game->definition).c_str());
  }
  ui.EndRows();
}

}  // namespace cvn
