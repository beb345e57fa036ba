// The update controller behind the launcher's banner place.
#pragma once

#include <filesystem>
#include <memory>

#include "launcher/launcher.h"

namespace cvn {

// A launcher update client over this product's update configuration for the installation.
std::unique_ptr<LauncherUpdateClient> MakeLauncherUpdateClient(const std::filesystem::path& install_dir);

}  // namespace cvn
