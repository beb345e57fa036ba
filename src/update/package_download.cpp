// The package download: workspace, trusted digest, download, verification of the very bytes
// that are unpacked, staging and the manifest.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include "qlx/update/sha256.h"
#include "update/update_archive.h"
#include "update/update_controller.h"
#include "qlx/update/staging.h"

namespace qlx::update {

namespace {

namespace fs = std::filesystem;

// Turns a chosen release package into a staged folder, partly on the controller and partly inside
// a task. StartDownload checks the preconditions, makes a workspace and hands the task a job with
// its own copies of the settings and paths. RunPackageDownload then settles the digest, downloads,
// verifies, unpacks, validates and writes the manifest, in that order, and stops at the first
// failure. The job's steps return an error text, where empty means success. FinishDownload takes
// that text with the task's final state and either marks the update ready or discards the
// workspace.
constexpr std::int32_t kTaskSucceeded = static_cast<std::int32_t>(qlx::Task::State::Succeeded);

// The digest the package must have, settled before any byte of the package is fetched.
std::string TrustedDigest(qlx::Task& task, const DownloadJob& job, std::string& digest) {
  // Three sources are tried in order: the test checksum, the digest listed with the package, then
  // the checksum file. A test checksum that is set but empty counts as unset, while a malformed
  // one ends the job instead of falling through to the next source.
  const std::optional<std::string>& test = job.config.test_asset_sha256;
  if (test && !test->empty()) {
    std::optional<std::string> lower = LowerSha256Hex(*test);
    if (!lower) return "The update test checksum is not valid.";
    digest = std::move(*lower);
    return {};
  }
  if (std::optional<std::string> published = ParseDigest(job.package.digest)) {
    digest = *published;
    return {};
  }
  if (!job.checksum) return "The release does not provide a trusted SHA-256 checksum.";
  std::string text;
  const std::string error = qlx::HttpGet(job.checksum->url, text, &task,
                                         MakeRequestOptions(job.config, kChecksumRequestMs, kChecksumRequestBytes));
  if (!error.empty()) return error;
  // The checksum file's own digest is optional. When it parses, it is compared with the hash of
  // the raw response text, before anything is read out of that text.
  if (std::optional<std::string> own = ParseDigest(job.checksum->digest)) {
    if (Sha256Hex(text) != *own) return "The published checksum file does not match its own digest.";
  }
  std::optional<std::string> listed = NormalizeSha256(text);
  if (!listed) return "The published checksum file is not valid.";
  digest = *listed;
  return {};
}

bool WriteManifest(const fs::path& path, const std::vector<std::string>& files) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  bool ok = true;
  for (const std::string& line : files) {
    ok = ok && std::fwrite(line.data(), 1, line.size(), file.get()) == line.size() && std::fputc('\n', file.get()) != EOF;
  }
  // release() comes first so that the smart pointer does not close the file a second time. fclose
  // stands left of && so it runs even after a failed write, and its result counts because buffered
  // bytes may reach the disk only here.
  return std::fclose(file.release()) == 0 && ok;
}

long long NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Keeps only the last extension of the asset's name, so the name itself never becomes part of a
// path: "game-1.2.zip" gives "update.zip" and "a.tar.gz" gives "update.gz". An extension over 12
// characters, dot included, or one with a character such as '/' falls back to "update.bin".
std::string PackageFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    bool plain = extension.size() <= 12;
    for (char c : extension) plain = plain && (c == '.' || std::isalnum(static_cast<unsigned char>(c)));
    if (plain) return "update" + std::string(extension);
  }
  return "update.bin";
}

bool LooksLikeAWebPage(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);  // a UTF-8 byte order mark
  const std::size_t start = bytes.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return false;
  // 15 characters are enough, since the longest prefix tested below, "<!doctype html", has 14.
  // Blank or empty input has already returned false.
  std::string head(bytes.substr(start, 15));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
         head.starts_with("<body") || head.starts_with("<?xml") || head.starts_with("<!--");
}

std::string DownloadAndVerifyPackage(qlx::Task& task, const DownloadJob& job, const std::string& digest,
                                     std::string& package) {
  qlx::HttpOptions options = MakeRequestOptions(job.config, kPackageRequestMs, 0);
  // The limit leaves 1 MiB above the listed size, so a 5,000,000-byte package may send up to
  // 6,048,576 bytes. The exact size is enforced after the download.
  options.max_bytes = job.package.size + 1048576;
  options.expected_bytes = job.package.size;
  // The digest is taken from the held bytes while they are written to the disk.
  std::string actual;
  if (std::string error = qlx::DownloadFileKeepingBody(&task, job.package.url, job.package_path.string(), options,
                                                        package, [&](std::string_view bytes) { actual = Sha256Hex(bytes); });
      !error.empty()) {
    return error;
  }
  // Tested before the size and the digest, which a web page would normally fail too, so that the
  // user gets the more telling message.
  if (LooksLikeAWebPage(package)) return "The server sent a web page instead of the update package.";
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(job.package_path, ec);
  // The file on disk and the bytes in memory must both have the listed size. ec is tested first
  // because file_size returns no usable size on an error.
  if (ec || size != static_cast<std::uintmax_t>(job.package.size) || package.size() != size) {
    return "The update download is incomplete.";
  }
  if (actual != digest) return "The downloaded update does not match its SHA-256 checksum.";
  return {};
}

std::string RunPackageDownload(qlx::Task& task, const DownloadJob& job) {
  std::string digest;
  if (std::string error = TrustedDigest(task, job, digest); !error.empty()) return error;
  // The package stays in memory once written: the bytes hashed are the bytes unpacked, and
  // nothing reads the file back.
  std::string package;
  if (std::string error = DownloadAndVerifyPackage(task, job, digest, package); !error.empty()) return error;
  // Set only after the digest has matched, so whoever reads the flag sees the job move from
  // downloading to unpacking. The pointer may be null.
  if (job.verifying != nullptr) job.verifying->exchange(1);
  if (job.config.package_kind != PackageKind::Zip) return {};

  std::string error;
  const std::span<const std::uint8_t> archive(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  if (!ExtractUpdateArchiveBytes(archive, job.staging_dir, ArchiveLimits{}, job.config.program_files, error)) {
    return error;
  }
  // Swapping with an empty temporary gives the package's memory back before the remaining steps,
  // which clear() need not do. The archive span dangles from here on and must not be used again.
  std::string().swap(package);
  if (!ValidateStagingFolder(job.staging_dir, job.config.required_files, error)) return error;
  const std::vector<std::string> files = ListStagingFiles(job.staging_dir, error);
  if (!error.empty()) return error;
  if (!WriteManifest(job.manifest_path, files)) return "Cannot write the update manifest.";
  return {};
}

void UpdateController::StartDownload() {
  if (job_ != JobKind::None || !release_ || !package_asset_) return;
  if (!config_.helper_present) {
    Fail(config_.install_unavailable_reason.empty() ? "Automatic installation is not available in this build."
                                                    : config_.install_unavailable_reason,
         UpdateAction::Check, false);
    return;
  }
  // Only a ZIP package can be staged and installed: nothing else is fetched to end up unusable.
  if (config_.package_kind != PackageKind::Zip) {
    Fail("Automatic installation is not available for this package type.", UpdateAction::Check, false);
    status.retryable = false;
    return;
  }
  // Any earlier workspace goes first, because the path members that lead to it are overwritten
  // below.
  DiscardWorkspace();
  const NewWorkspace workspace = CreateWorkspace(config_.install_dir, static_cast<long>(::getpid()), NowMilliseconds());
  if (workspace.dir.empty()) {
    Fail(workspace.error, UpdateAction::Download, false);
    return;
  }
  workspace_dir_ = workspace.dir;
  workspace_guard_.path = workspace_dir_;
  workspace_guard_.armed = true;
  package_path_ = workspace_dir_ / PackageFileName(package_asset_->name);
  staging_dir_ = workspace_dir_ / "staging";
  backup_dir_ = workspace_dir_ / "backup";
  manifest_path_ = workspace_dir_ / "manifest.txt";

  verifying_.store(0);
  status.state = UpdateState::Downloading;
  status.progress = 0.0f;
  status.message.clear();
  status.retryable = false;
  job_ = JobKind::Download;
  // The job copies the settings, assets and paths but only points to verifying_, so this
  // controller must outlive the running task.
  DownloadJob job{config_, *package_asset_, checksum_asset_, package_path_, staging_dir_, manifest_path_, &verifying_};
  if (!task_.Start("Downloading update...", [job = std::move(job)](qlx::Task& task) { return RunPackageDownload(task, job); })) {
    // job_ was set before Start, so a refused start has to undo it; otherwise the check at the top
    // would turn away every later attempt.
    job_ = JobKind::None;
    DiscardWorkspace();
    Fail("The update download could not start.", UpdateAction::Download, false);
  }
}

void UpdateController::FinishDownload(std::int32_t final_state, const std::string& result) {
  status.user_requested = false;
  // Success needs both a task that ended as succeeded and an empty error text, because a job that
  // returns an error text can still end normally. A task that failed without a text gets the
  // general message.
  if (final_state != kTaskSucceeded || !result.empty()) {
    DiscardWorkspace();
    Fail(result.empty() ? "The update download failed." : result, UpdateAction::Download, false);
    return;
  }
  status.state = UpdateState::Ready;
  status.progress = 1.0f;
  status.message.clear();
  status.retryable = false;
  Log("Update downloaded and verified: " + status.latest_version);
}

}  // namespace qlx::update
