// The update client's state machine: release check, package download, hand-off to the updater.
// Lives on the UI thread; network and file work runs as jobs on its own task.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "qlx/fonts.h"
#include "qlx/http.h"
#include "qlx/task.h"
#include "qlx/theme.h"
#include "qlx/update/release.h"
#include "qlx/update/semantic_version.h"
#include "qlx/update/update_config.h"
#include "update/update_workspace.h"

namespace qlx::update {

enum class UpdateState : std::int32_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Downloading = 4,
  Verifying = 5,
  Ready = 6,
  Failed = 7,
};

// What a failure came from, and what Retry repeats.
enum class UpdateAction : std::int32_t { Check = 0, Download = 1, Install = 2 };

enum class JobKind : std::int32_t { None = 0, Check = 1, Download = 2 };

// The banner's button pressed in a frame: "UPDATE NOW", "RETRY" or "RESTART TO UPDATE".
enum class BannerPress : std::int32_t { None = 0, UpdateNow = 1, Retry = 2, RestartToUpdate = 3 };

// What the banner shows; written by the controller only.
struct UpdateStatus {
  UpdateState state = UpdateState::Idle;
  std::string current_version;
  std::string latest_version;
  std::string release_page;
  std::string package_name;
  std::string message;
  std::string install_unavailable_reason;
  // "The last update could not be installed: <reason>." when the updater left that note for
  // this start; shown with whatever else the banner shows until an update is tried again.
  std::string last_install_failure;
  float progress = -1.0f;
  bool install_available = false;
  bool retryable = false;
  bool check_failed = false;
  bool user_requested = false;

  // Draws the banner for this status inside an ImGui frame: 0 nothing pressed (or nothing
  // shown), 1 "UPDATE NOW", 2 "RETRY", 3 "RESTART TO UPDATE".
  BannerPress DrawBanner(const qlx::Theme& theme, const qlx::Fonts& fonts, float header_height) const;
};

// What the banner decides, apart from drawing: whether it shows, its title, the download line.
bool BannerShown(const UpdateStatus& status);
// The sentence the banner shows for the reason the updater gave.
std::string LastInstallFailureText(const std::string& reason);
const char* BannerTitle(const UpdateStatus& status);
std::string DownloadProgressText(float progress);
// What the banner says in place of "UPDATE NOW" when this build cannot install.
std::string InstallUnavailableText(const UpdateStatus& status);

// Shared by the check job and the controller; read by the controller only after the job ended.
struct CheckOutcome {
  std::optional<ReleaseInfo> release;
  std::optional<ReleaseAsset> package_asset;
  std::optional<ReleaseAsset> checksum_asset;
  bool not_offered = false;
  bool up_to_date = false;
  bool update_available = false;
};

// Options of every update request: the configuration's user agent, the service's API headers.
qlx::HttpOptions MakeRequestOptions(const UpdateConfig& config, std::int32_t total_timeout_ms, std::int64_t max_bytes);

inline constexpr std::int32_t kReleaseRequestMs = 30000;
inline constexpr std::int64_t kReleaseRequestBytes = 4194304;

// The check job's body: fills `outcome`; returns empty on success (also when nothing is offered),
// else the failure sentence.
std::string RunReleaseCheck(qlx::Task& task, const UpdateConfig& config, const SemanticVersion& local_version,
                            CheckOutcome& outcome);

// What the download job works on: its own copies, and the controller's verifying flag.
struct DownloadJob {
  UpdateConfig config;
  ReleaseAsset package;
  std::optional<ReleaseAsset> checksum;
  std::filesystem::path package_path;
  std::filesystem::path staging_dir;
  std::filesystem::path manifest_path;
  std::atomic<std::int32_t>* verifying = nullptr;
};

// The download job's body: trusted digest, download, size and digest checks, unpacking,
// validation and the manifest. Empty on success, else the failure sentence.
std::string RunPackageDownload(qlx::Task& task, const DownloadJob& job);

// Downloads the package to its path, keeping its bytes in `package`, and checks its size and
// its SHA-256 against `digest`. Empty on success, else the failure sentence.
std::string DownloadAndVerifyPackage(qlx::Task& task, const DownloadJob& job, const std::string& digest,
                                     std::string& package);

// Why the release's package size cannot be offered; empty when it can (1 byte up to `max_bytes`).
std::string PackageSizeProblem(std::int64_t size, std::int64_t max_bytes);

// Whether a download that should be a package begins as a web page does (an error or sign-in
// page served in its place, with status 200).
bool LooksLikeAWebPage(std::string_view bytes);

// "update" + the asset name's extension when it is short and plain (".zip"), else ".bin".
std::string PackageFileName(std::string_view asset_name);

inline constexpr std::int32_t kChecksumRequestMs = 20000;
inline constexpr std::int64_t kChecksumRequestBytes = 65536;
inline constexpr std::int32_t kPackageRequestMs = 1800000;

class UpdateController {
 public:
  explicit UpdateController(UpdateConfig config);
  ~UpdateController();
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  void StartCheck(bool user_requested);
  void StartDownload();
  bool StartInstall();
  void Poll();
  bool Retry();

  UpdateStatus status;

  const UpdateConfig& config() const { return config_; }
  qlx::Task& task() { return task_; }
  JobKind job() const { return job_; }
  UpdateAction failed_action() const { return failed_action_; }
  const std::optional<ReleaseInfo>& release() const { return release_; }
  const std::optional<ReleaseAsset>& package_asset() const { return package_asset_; }
  const std::optional<ReleaseAsset>& checksum_asset() const { return checksum_asset_; }
  const std::filesystem::path& workspace_dir() const { return workspace_dir_; }

 private:
  void FinishCheck(std::int32_t final_state, const std::string& result);
  void FinishDownload(std::int32_t final_state, const std::string& result);
  // Each takes the caller's place in the source, which the record then names.
  void FailCheck(const std::string& message, bool user_requested,
                 std::source_location where = std::source_location::current());
  void Fail(const std::string& message, UpdateAction action, bool check_failed,
            std::source_location where = std::source_location::current());
  void DiscardWorkspace();
  void Log(const std::string& text, std::source_location where = std::source_location::current()) const;
  void Warn(const std::string& text, std::source_location where = std::source_location::current()) const;
  void Error(const std::string& text, std::source_location where = std::source_location::current()) const;

  UpdateConfig config_;
  std::optional<SemanticVersion> local_version_;
  WorkspaceGuard workspace_guard_;
  qlx::Task task_;
  JobKind job_ = JobKind::None;
  UpdateAction failed_action_ = UpdateAction::Check;
  std::shared_ptr<CheckOutcome> outcome_;
  std::optional<ReleaseInfo> release_;
  std::optional<ReleaseAsset> package_asset_;
  std::optional<ReleaseAsset> checksum_asset_;
  std::filesystem::path workspace_dir_;
  std::filesystem::path package_path_;
  std::filesystem::path staging_dir_;
  std::filesystem::path backup_dir_;
  std::filesystem::path manifest_path_;
  std::atomic<std::int32_t> verifying_{0};
  bool handed_over_ = false;
};

}  // namespace qlx::update
