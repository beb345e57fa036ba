/*
 * Turns facts gathered elsewhere, such as the files check, the program's image record and the
 * start arguments, into start-up decisions and the texts that explain them. The runtime-reason
 * functions return an empty string for "nothing against it", and IsGameReady combines that string
 * with the files check. RoutePaths and ShouldShowLauncher take such a verdict as `ready` rather
 * than working it out, and NotReadyReason puts the refusal into words. Most functions depend on
 * their arguments alone, which keeps disk, image and gamepad queries in a few small wrappers.
 */
#include "platform/game_routing.h"

#include <fmt/format.h>

#include "qlx/ascii.h"
#include "rex/filesystem.h"
#include "rex/gamepad.h"

namespace cvn {
namespace fs = std::filesystem;

std::optional<GameId> running_game;

namespace {

std::string PathText(const fs::path& path) { return path.string(); }

}  // namespace

// ---- Why a game cannot start ------------------------------------------------------------------

std::string BuildRuntimeReason(const GameDefinition& row, const RecompiledImage& image) {
  // An `own_game` without a value equals no id, so a program without its own game gets the second
  // text for every row.
  if (image.own_game == row.id) {
    return image.has_generated_code ? std::string()
                                    : std::string("Recompiled game code has not been generated for this build yet.");
  }
  return fmt::format("{} runs in its own program.", row.title);
}

fs::path GameProgramPath(const GameDefinition& row, const fs::path& program_folder) {
  return program_folder / ProgramFileOnDisk(row.program_file);
}

std::string BundleRuntimeReason(const GameDefinition& row, const fs::path& program_folder) {
  // Tested before a path is built, so a row without a program file gets its own text instead of
  // that of an absent one.
  if (row.program_file.empty()) return fmt::format("{} has no runtime yet.", row.title);
  std::error_code error;
  // The error_code overload reports failure without throwing; a failed query and an absent file
  // lead to the same text.
  const fs::file_status status = fs::status(GameProgramPath(row, program_folder), error);
  if (error || !fs::exists(status)) return fmt::format("The {} runtime is not part of this build.", row.title);
  return {};
}

std::string RuntimeUnavailableReason(const GameDefinition& row, const RecompiledImage& image,
                                     const fs::path& program_folder) {
  // Whether `own_game` is set decides the kind of program; when it is, `program_folder` is not
  // looked at.
  if (image.own_game) return BuildRuntimeReason(row, image);
  return BundleRuntimeReason(row, program_folder);
}

std::string BuildRuntimeReason(const GameDefinition& row) { return BuildRuntimeReason(row, GetRecompiledImage()); }

std::string RuntimeUnavailableReason(const GameDefinition& row) {
  return RuntimeUnavailableReason(row, GetRecompiledImage(), rex::filesystem::GetExecutableFolder());
}

bool IsGameReady(const GameState& state, std::string_view reason) {
  // The null test must stay first: the last operand dereferences `definition`.
  return state.definition != nullptr && state.files_check.status == GameFilesStatus::Valid && reason.empty() &&
         state.definition->runtime_supported == 1;
}

std::string FilesCheckFinding(const GameFilesCheck& check) {
  switch (check.status) {
    case GameFilesStatus::Missing:
      return check.detail.empty() ? "there is no default.xex" : "default.xex " + check.detail;
    case GameFilesStatus::ReadError:
      return "default.xex cannot be read";
    case GameFilesStatus::Unrecognized: return "default.xex is not a release this port knows";
    case GameFilesStatus::DifferentVersion:
      if (check.profile == nullptr) return "default.xex is another version of the game";
      // Sizes are compared first because they are the plainer difference to report; the hash is
      // named only when both sizes agree.
      if (check.default_xex_size != check.profile->default_xex_size) {
        return fmt::format("default.xex is {} bytes, the release's is {} bytes", check.default_xex_size,
                           check.profile->default_xex_size);
      }
      return fmt::format("default.xex has the SHA-256 {}, not the release's", check.sha256);
    case GameFilesStatus::Incomplete: return fmt::format("{} is missing or differs from the release", check.detail);
    case GameFilesStatus::Valid: return {};
  }
  // Reached only by a value outside the enumerators. Without a default label, a compiler that
  // checks enum switches can point out a status added later.
  return {};
}

std::string NotReadyReason(const GameState& state, std::string_view runtime_reason) {
  const std::string_view title = state.definition ? state.definition->title : std::string_view("The game");
  // The files come before the runtime reason, so with both at fault the text names the files.
  // Valid files and an empty reason fall through to the last text.
  if (state.files_check.status != GameFilesStatus::Valid) {
    return fmt::format("Game files of {} in {}: {}: {}", title, PathText(state.folder),
                       GameFilesStatusWord(state.files_check.status), FilesCheckFinding(state.files_check));
  }
  if (!runtime_reason.empty()) return std::string(runtime_reason);
  return fmt::format("{} cannot run in this port yet.", title);
}

// ---- Paths of a game program ------------------------------------------------------------------

RoutedPaths RoutePaths(const rex::PathConfig& incoming, const GameState& state, bool ready) {
  RoutedPaths result;
  result.paths = incoming;
  // A missing definition turns `ready` into a refusal, so the row dereferenced below exists.
  result.ready = ready && state.definition != nullptr;
  if (!result.ready) {
    result.paths.game_data_root.clear();
    result.line = fmt::format("{} cannot be started: refusing to boot it",
                              state.definition ? state.definition->title : std::string_view("The game"));
    return result;
  }
  const GameDefinition& row = *state.definition;
  result.paths.game_data_root = state.folder;
  result.paths.user_data_root = GameFolder(row, incoming.user_data_root);
  result.paths.cache_root = GameFolder(row, incoming.cache_root);
  result.line = fmt::format("Game paths: game={} data={} saves={} cache={}", row.key,
                            PathText(result.paths.game_data_root), PathText(result.paths.user_data_root),
                            PathText(result.paths.cache_root));
  return result;
}

std::string PipelineStorageSummary(const fs::path& cache_root, uint32_t title_id) {
  // The id is padded to eight uppercase hex digits: 0x1234 gives "00001234.xsh".
  static constexpr std::string_view kExtensions[] = {"xsh", "rov.d3d12.xpso", "rtv.d3d12.xpso"};
  std::string summary;
  for (std::string_view extension : kExtensions) {
    const fs::path path = cache_root / "shaders" / "shareable" / fmt::format("{:08X}.{}", title_id, extension);
    std::error_code error;
    // Any failure to read the size, not just absence, is shown as "missing".
    const uintmax_t size = fs::file_size(path, error);  // follows links
    const std::string size_text = error ? std::string("missing") : fmt::format("{} bytes", size);
    summary += fmt::format("{}{} {}", summary.empty() ? "" : " | ", path.filename().string(), size_text);
  }
  return summary;
}

// ---- Start-up decisions of the application ----------------------------------------------------

bool ShouldShowLauncher(bool ready, bool launcher_setting, bool shift_held, bool skip_launcher) {
  // Comes first so that `skip_launcher` cannot hide the launcher from a game that is not ready.
  if (!ready) return true;
  return (launcher_setting || shift_held) && !skip_launcher;
}

// Why the folder the user named is not used: it is not there, or no game (of this program) is in
// it. A game program goes on with the games folder only when its game is there; otherwise what
// the folder lacks is reported next, for that folder.
std::string UnusedDataRootWarning(const GameSelectionInput& input) {
  const std::string folder = PathText(input.data_root_argument);
  // The suffix is left out only for a game program whose game was not found in the games folder
  // either, since it would promise a fallback that did not happen.
  const std::string_view then =
      !input.own_game || input.games_folder_used ? "; using the games folder" : "";
  if (input.data_root_missing) return fmt::format("--game_data_root {} does not exist{}", folder, then);
  if (input.own_game) {
    return fmt::format("--game_data_root {} does not hold {}{}", folder, FindGameDefinition(*input.own_game).title,
                       then);
  }
  return fmt::format("--game_data_root {} does not hold a supported game{}", folder, then);
}

GameSelection SelectGame(const GameSelectionInput& input) {
  GameSelection result;
  // The first match wins: own game, game found under the argument, argument without a game, then
  // the flag. `cvn_game` is therefore checked only when no folder was named.
  if (input.own_game) {
    result.select = input.own_game;
    // A game program given a folder without its game runs the copy in the games folder: said, not silent.
    const bool unused = !input.data_root_argument.empty() &&
                        (input.data_root_missing || input.data_root_game != input.own_game);
    // A `data_root_game` without a value differs from a set `own_game`, so a folder where nothing
    // was found warns too.
    if (unused) result.warnings.push_back(UnusedDataRootWarning(input));
  } else if (input.data_root_game) {
    result.select = input.data_root_game;
  } else if (!input.data_root_argument.empty()) {
    result.warnings.push_back(UnusedDataRootWarning(input));
  } else if (!FindGameByKey(input.cvn_game)) {
    const GameDefinition& fallback = FindGameDefinition(GameId::Cvn1Gold);
    // The settings' load has already fallen back to that game.
    result.warnings.push_back(fmt::format("cvn_game \"{}\" is not a game; selecting {}", input.cvn_game, fallback.key));
  }
  return result;
}

MonitorInfo PickLaunchMonitor(const std::vector<MonitorInfo>& monitors, int32_t setting) {
  if (monitors.empty()) {
    MonitorInfo none;
    none.scale = 1.0f;
    return none;
  }
  // With three monitors, 2 returns index 1, while 0 and 4 go on to the primary. The lower bound
  // matters because 0 would pass the size test and index -1.
  if (setting >= 1 && static_cast<size_t>(setting) <= monitors.size()) return monitors[setting - 1];
  for (const MonitorInfo& monitor : monitors) {
    if (monitor.primary) return monitor;
  }
  return monitors.front();
}

bool ParseBoolFlag(std::string_view text) {
  const std::string lower = qlx::LowerAscii(text);
  return !(lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

std::string JoinControllerNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    // Tests the text so far, not the position, so a skipped first name leaves no leading comma:
    // "", "A", "B" gives "A, B".
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

std::string ConnectedControllerNames() {
  const bool started = rex::gamepad::InitSubsystem();
  std::vector<std::string> names;
  for (const rex::gamepad::GamepadId id : rex::gamepad::GetGamepads()) {
    names.push_back(rex::gamepad::GetGamepadNameForId(id));
  }
  // Quits only what this call started; the names are already held as strings by then.
  if (started) rex::gamepad::QuitSubsystem();
  return JoinControllerNames(names);
}

bool CountLoggedUnlock(std::atomic<uint32_t>& counter) {
  // fetch_add returns the value before the addition, so 0 to 15 pass, which is 16 calls.
  // Concurrent callers get distinct values, and relaxed order is enough because the counter guards
  // no other data.
  return counter.fetch_add(1, std::memory_order_relaxed) < kLoggedUnlocksPerProcess;
}

}  // namespace cvn
