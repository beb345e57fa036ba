// How a product describes itself to the update client: running version, release feed, package
// and checksum names, installation, restart, required files, helper, test overrides, log sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qlx/update/semantic_version.h"

namespace qlx::update {

enum class PackageKind : std::int32_t { Zip = 0 };

// Where in the update client a log record comes from. A plain record rather than
// std::source_location, which the fuzz targets' compiler cannot build with this library.
struct LogPlace {
  const char* file;
  int line;
  const char* function;
};

// Name of a release asset for a release version; null or an empty result: no such asset.
using AssetNameFunction = std::string (*)(const SemanticVersion& version);

// Plain data: built once by the product, then only read (the controller copies it into jobs).
struct UpdateConfig {
  std::string current_version;
  std::string release_url;
  std::string user_agent;
  PackageKind package_kind = PackageKind::Zip;
  AssetNameFunction package_asset_name = nullptr;
  AssetNameFunction checksum_asset_name = nullptr;
  std::filesystem::path install_dir;
  std::filesystem::path restart_program;
  std::vector<std::string> restart_arguments;
  // Relative paths with forward slashes; every package must hold each as a plain file.
  std::vector<std::string> required_files;
  // The installation's programs (the restart program and the updater among them): staged and
  // installed executable whatever the package's modes say; every other file is not.
  std::vector<std::string> program_files;
  // An install can be handed over: the updater is there and can write the installation.
  bool helper_present = false;
  bool allow_loopback_http = false;
  std::string install_unavailable_reason;
  std::optional<std::filesystem::path> test_release_json;
  std::optional<std::string> test_asset_sha256;
  std::function<void(const std::string&)> log;
  // The same, told where in the update client the record comes from; used in place of `log`
  // when set, so each record names its own source line rather than the sink's.
  std::function<void(const std::string&, const LogPlace&)> log_at;
  // Records of what keeps the user from an update that was found (an installation that cannot
  // be written): warnings, where the others are news. Unset, they go where the others go.
  std::function<void(const std::string&, const LogPlace&)> warn_at;
  // Records of a failure the user was shown (an install, a download or a check they asked for):
  // errors, so the log a user is asked to send keeps them whatever its detail. Unset, they go
  // where the warnings go.
  std::function<void(const std::string&, const LogPlace&)> error_at;
};

// The largest package the release check offers and the download accepts. A ZIP package is
// read whole before unpacking, so it is bounded by the archive limit of the staging step.
inline constexpr std::int64_t kMaxPackageBytes = 1073741824;       // 1 GiB
inline constexpr std::int64_t kMaxArchiveBytes = 536870912;        // 512 MiB
std::int64_t MaxPackageBytes(PackageKind kind);

// The program's own command-line arguments after the program name, as UTF-8 texts; an empty
// argument stays as an empty text.
std::vector<std::string> CurrentArguments();
// The same split of a NUL-separated command line as /proc/self/cmdline holds it.
std::vector<std::string> SplitCommandLine(const std::string& nul_separated);

}  // namespace qlx::update
