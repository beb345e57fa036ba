#include "update/update_config.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/game_table.h"
#include "core/launch_arguments.h"
#include "qlx/file_util.h"
#include "rex/logging.h"

#ifndef CVN_UPDATE_API_HOST
#define CVN_UPDATE_API_HOST "api.github.com"
#endif
#ifndef CVN_UPDATE_OWNER
#define CVN_UPDATE_OWNER "corvane-host"
#endif
#ifndef CVN_UPDATE_REPOSITORY
#define CVN_UPDATE_REPOSITORY "corvane"
#endif

namespace cvn {

namespace {

namespace fs = std::filesystem;
constexpr const char* kFunction = "cvn::MakeUpdateConfig";

// "void cvn::UpdateController::Fail(const string&, ...)" as the kit's records name a function:
// its qualified name without the return type and the parameters.
std::string QualifiedFunctionName(std::string_view signature) {
  std::string_view name = signature.substr(0, signature.find('('));
  const size_t space = name.rfind(' ');
  if (space != std::string_view::npos) name.remove_prefix(space + 1);
  return std::string(name);
}

// The update client's records at `level`, each naming the line of the client it comes from.
std::function<void(const std::string&, const qlx::update::LogPlace&)> LogAtPlace(spdlog::level::level_enum level) {
  return [level](const std::string& text, const qlx::update::LogPlace& where) {
    const std::string function = QualifiedFunctionName(where.function);
    rex::LogAt("core", level, where.file, where.line, function.c_str(), "Updater: " + text);
  };
}

// Set means present and not empty.
const char* EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool TestModeOn() {
  const char* value = EnvironmentValue("CVN_UPDATE_TEST");
  return value != nullptr && std::string_view(value) == "1";
}

void ApplyTestOverrides(qlx::update::UpdateConfig& config) {
  if (!TestModeOn()) return;
  if (const char* version = EnvironmentValue("CVN_UPDATE_TEST_CURRENT_VERSION")) {
    config.current_version = version;
    REXLOG_IN("core", spdlog::level::warn, kFunction, "{}",
              "Updater test mode: reporting version " + config.current_version);
  }
  if (!TestModeOn()) return;
  if (const char* fixture = EnvironmentValue("CVN_UPDATE_TEST_RELEASE_JSON")) {
    config.test_release_json = fs::path(fixture);
    config.allow_loopback_http = true;
    REXLOG_IN("core", spdlog::level::warn, kFunction, "{}",
              std::string("Updater test mode: reading the release from ") + fixture + " and allowing loopback http");
  }
  if (!TestModeOn()) return;
  if (const char* digest = EnvironmentValue("CVN_UPDATE_TEST_ASSET_SHA256")) {
    config.test_asset_sha256 = std::string(digest);
    REXLOG_IN("core", spdlog::level::warn, kFunction, "{}",
              std::string("Updater test mode: trusting the package digest ") + digest);
  }
}

// The folders an update writes into that exist now: the installation's own first, then those of
// the required files. The first of them no file can be written in; none when all take one.
std::optional<fs::path> FirstUnwritableFolder(const fs::path& install_dir, const std::vector<std::string>& files) {
  std::vector<fs::path> folders = {install_dir};
  for (const std::string& file : files) {
    const fs::path folder = (install_dir / file).parent_path();
    std::error_code error;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end() && fs::is_directory(folder, error)) {
      folders.push_back(folder);
    }
  }
  for (const fs::path& folder : folders) {
    if (!qlx::CanWriteInFolder(folder.string())) return folder;
  }
  return std::nullopt;
}

}  // namespace

std::string UnwritableInstallationReason(const fs::path& folder) {
  return folder.string() + " cannot be written, so this update cannot be installed here. Install it by hand from "
                           "the release page.";
}

std::string UpdateAssetBaseName(const qlx::update::SemanticVersion& version) {
  return "Corvane-v" + version.CoreString() + "-linux-x64";
}

std::string UpdatePackageAssetName(const qlx::update::SemanticVersion& version) {
  return UpdateAssetBaseName(version) + ".zip";
}

std::string UpdateChecksumAssetName(const qlx::update::SemanticVersion& version) {
  return UpdateAssetBaseName(version) + ".sha256";
}

std::vector<std::string> UpdateRestartArguments(const std::vector<std::string>& own_arguments) {
  std::vector<std::string> args;
  for (const std::string& arg : own_arguments) {
    if (arg.starts_with(ArgumentFlag(kSkipLauncherArgument)) || arg.starts_with(ArgumentFlag(kShowLauncherArgument))) {
      continue;
    }
    args.push_back(arg);
  }
  args.emplace_back(kShowLauncherArgument);
  return args;
}

std::string UpdateReleaseUrl() {
  return std::string("https://") + CVN_UPDATE_API_HOST + "/repos/" + CVN_UPDATE_OWNER + "/" + CVN_UPDATE_REPOSITORY +
         "/releases/latest";
}

const std::vector<std::string>& UpdateRequiredFiles() {
  // The installation's files (the install rules lay out the same list). The kit's runtime is
  // linked into each program here, so it has no file of its own to require.
  static const std::vector<std::string> files = {"corvane_bundle",
                                                 "corvane_cvn1",
                                                 "corvane_cvn1_gold",
                                                 "corvane_cvn2",
                                                 "qlx-updater",
                                                 "rexgpu-xenos.so",
                                                 "corvane.toml",
                                                 "assets/launcher/header-art-cvn1.png",
                                                 "assets/launcher/header-art-cvn1-gold.png",
                                                 "assets/launcher/header-art-cvn2.png",
                                                 "licenses/THIRD-PARTY-LICENSES.txt"};
  return files;
}

const std::vector<std::string>& UpdateProgramFiles() {
  static const std::vector<std::string> programs = {"corvane_bundle", "corvane_cvn1", "corvane_cvn1_gold",
                                                    "corvane_cvn2", "qlx-updater"};
  return programs;
}

qlx::update::UpdateConfig MakeUpdateConfig(const fs::path& install_dir) {
  qlx::update::UpdateConfig config;
  config.current_version = PortVersion();
  config.release_url = UpdateReleaseUrl();
  config.user_agent = "Corvane-Updater/" + PortVersion();
  config.install_dir = install_dir;
  config.restart_arguments = UpdateRestartArguments(qlx::update::CurrentArguments());
  config.package_kind = qlx::update::PackageKind::Zip;
  config.package_asset_name = &UpdatePackageAssetName;
  config.checksum_asset_name = &UpdateChecksumAssetName;
  config.restart_program = install_dir / kUpdateRestartFile;
  config.required_files = UpdateRequiredFiles();
  config.program_files = UpdateProgramFiles();

  const fs::path helper = install_dir / kUpdateHelperFile;
  std::error_code error;
  config.helper_present = fs::exists(helper, error);
  if (error) {
    config.helper_present = false;
    REXLOG_IN("core", spdlog::level::warn, kFunction, "{}",
              "Updater: cannot tell whether " + helper.string() + " exists (" + error.message() +
                  "); treating it as missing");
  }
  if (!config.helper_present) config.install_unavailable_reason = kUpdateHelperMissingText;
  // The updater could not install into a folder it cannot write (a read-only installation):
  // nothing is downloaded that would end there. Said when a check finds an update, not at every
  // start: without one there is nothing it keeps from the user.
  if (config.helper_present) {
    if (const std::optional<fs::path> folder = FirstUnwritableFolder(install_dir, config.required_files)) {
      config.helper_present = false;
      config.install_unavailable_reason = UnwritableInstallationReason(*folder);
    }
  }

  config.log = [](const std::string& text) {
    REXLOG_IN("core", spdlog::level::info, kFunction, "{}", "Updater: " + text);
  };
  config.log_at = LogAtPlace(spdlog::level::info);
  config.warn_at = LogAtPlace(spdlog::level::warn);
  config.error_at = LogAtPlace(spdlog::level::err);
  ApplyTestOverrides(config);
  return config;
}

}  // namespace cvn
