// The release check job and the options of every update request.
#include <fstream>
#include <iterator>

#include "update/update_controller.h"

namespace qlx::update {

namespace {

// The release document: the fixture file in test mode, else the feed over https.
std::string FetchReleaseText(qlx::Task& task, const UpdateConfig& config, std::string& text) {
  // A fixture path, when set, replaces the network entirely, so the https rule applies only to the
  // feed address.
  if (!config.test_release_json) {
    if (!config.release_url.starts_with("https://")) return "The update address is not secure.";
    return qlx::HttpGet(config.release_url, text, &task,
                        MakeRequestOptions(config, kReleaseRequestMs, kReleaseRequestBytes));
  }
  std::ifstream file(*config.test_release_json, std::ios::binary);
  if (!file) return "Cannot read the release fixture.";
  // One byte past the limit is enough to tell an oversized file.
  text.resize(static_cast<std::size_t>(kReleaseRequestBytes) + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only bad() is tested: a fixture shorter than the buffer sets the end and fail bits on a normal
  // read. gcount() then gives the real length.
  if (file.bad()) return "Cannot read the release fixture.";
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (static_cast<std::int64_t>(text.size()) > kReleaseRequestBytes) return "The release response is too large.";
  return {};
}

// The version's own suffix counts as well as the two flags, so a release numbered like 1.2.0-beta
// is held back even when it is not marked as a prerelease.
bool NotOffered(const ReleaseInfo& release) {
  return release.draft || release.prerelease || !release.version.prerelease.empty();
}

}  // namespace

std::string PackageSizeProblem(std::int64_t size, std::int64_t max_bytes) {
  if (size < 1) return "The update package has an invalid size.";
  if (size <= max_bytes) return {};
  // Worked out only for a size above the limit, so it is at least 1: a size of 1001 against a
  // limit of 1000 reads "1 byte over".
  const std::int64_t over = size - max_bytes;
  return "The update package is too large: " + std::to_string(size) + " bytes, " + std::to_string(over) +
         (over == 1 ? " byte" : " bytes") + " over the limit of " + std::to_string(max_bytes) + " bytes.";
}

qlx::HttpOptions MakeRequestOptions(const UpdateConfig& config, std::int32_t total_timeout_ms, std::int64_t max_bytes) {
  qlx::HttpOptions options;
  options.user_agent = config.user_agent;
  options.connect_timeout_ms = 15000;
  options.receive_timeout_ms = 30000;
  options.total_timeout_ms = total_timeout_ms;
  options.max_bytes = max_bytes;
  // Zero stands for no promised size. The package download replaces this field and max_bytes with
  // values taken from the asset.
  options.expected_bytes = 0;
  options.headers = {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
  return options;
}

std::string RunReleaseCheck(qlx::Task& task, const UpdateConfig& config, const SemanticVersion& local_version,
                            CheckOutcome& outcome) {
  std::string text;
  if (std::string error = FetchReleaseText(task, config, text); !error.empty()) return error;

  std::string parse_error;
  std::optional<ReleaseInfo> release = ParseRelease(text, parse_error);
  if (!release) return parse_error.empty() ? "The update response could not be read." : parse_error;
  // Stored before the verdicts below, so the caller has the release details even when it is not
  // offered or not newer.
  outcome.release = *release;

  if (NotOffered(*release)) {
    outcome.not_offered = true;
    return {};
  }
  // An older release counts as up to date too: with 1.3.0 installed and 1.2.0 published, no
  // downgrade is offered.
  if (SemanticVersion::Compare(release->version, local_version) <= 0) {
    outcome.up_to_date = true;
    return {};
  }

  const std::string name = config.package_asset_name != nullptr ? config.package_asset_name(release->version) : "";
  if (name.empty()) return "The updater has no package name for this build.";
  const ReleaseAsset* package = FindAsset(*release, name);
  if (package == nullptr) return "The latest release does not include " + name + ".";
  if (!IsAllowedDownloadUrl(package->url, config.allow_loopback_http)) return "The update package address is not secure.";
  // Bounded by what the download and the unpacking accept, so nothing is offered that fails later.
  if (std::string problem = PackageSizeProblem(package->size, MaxPackageBytes(config.package_kind)); !problem.empty()) {
    return problem;
  }
  outcome.package_asset = *package;

  const std::string checksum_name =
      config.checksum_asset_name != nullptr ? config.checksum_asset_name(release->version) : "";
  if (!checksum_name.empty()) {
    // A missing checksum asset is no error here. The download job can still use the digest listed
    // with the package, and fails only if it has neither.
    if (const ReleaseAsset* checksum = FindAsset(*release, checksum_name)) {
      if (!IsAllowedDownloadUrl(checksum->url, config.allow_loopback_http)) return "The checksum address is not secure.";
      outcome.checksum_asset = *checksum;
    }
  }
  // Set last, after the package and any checksum asset passed their checks, so an error return
  // above never sets it. The flags are only ever raised here, so the caller must pass a fresh
  // outcome.
  outcome.update_available = true;
  return {};
}

}  // namespace qlx::update
