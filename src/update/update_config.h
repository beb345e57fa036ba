// This product's update configuration: its release feed, package names, installation, restart
// program, required files and the test overrides of test mode.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qlx/update/update_config.h"

namespace cvn {

// Filled for the installation folder of the running program. Never throws: a helper whose
// presence cannot be told counts as missing and is logged. An installation with a folder that
// takes no file offers no install (helper_present false) and says why.
qlx::update::UpdateConfig MakeUpdateConfig(const std::filesystem::path& install_dir);

// "Corvane-v<major.minor.patch>-linux-x64": this platform's package name.
std::string UpdateAssetBaseName(const qlx::update::SemanticVersion& version);
std::string UpdatePackageAssetName(const qlx::update::SemanticVersion& version);
std::string UpdateChecksumAssetName(const qlx::update::SemanticVersion& version);

// The arguments of the restarted program: the own ones without any "--cvn_skip_launcher..." or
// "--cvn_launcher..." argument, then "--cvn_launcher=true".
std::vector<std::string> UpdateRestartArguments(const std::vector<std::string>& own_arguments);

// The release feed's address, from the build's API host, owner and repository.
std::string UpdateReleaseUrl();

inline constexpr const char* kUpdateHelperFile = "qlx-updater";
inline constexpr const char* kUpdateRestartFile = "corvane_bundle";
inline constexpr const char* kUpdateHelperMissingText =
    "The update helper is missing from this installation. Reinstall this release to enable automatic updates.";

// Why an update is not offered for installing when `folder` of the installation takes no file.
std::string UnwritableInstallationReason(const std::filesystem::path& folder);

// The files every package of this build holds (names as they are on disk here).
const std::vector<std::string>& UpdateRequiredFiles();
// The programs among them, which must be executable once installed.
const std::vector<std::string>& UpdateProgramFiles();

}  // namespace cvn
