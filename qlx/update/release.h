// The latest-release document of the release feed, and the text rules applied to what a
// release publishes (asset names, download addresses, digests, checksum files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qlx/update/semantic_version.h"

namespace qlx::update {

struct ReleaseAsset {
  std::string name;
  std::string url;
  // As published, e.g. "sha256:" and 64 hexadecimal digits; empty when absent.
  std::string digest;
  std::int64_t size = 0;
};

struct ReleaseInfo {
  std::string tag;
  SemanticVersion version;
  bool draft = false;
  bool prerelease = false;
  std::string html_url;
  std::vector<ReleaseAsset> assets;
};

// Clears `error` on entry; on failure returns nothing and leaves the reason in `error`.
std::optional<ReleaseInfo> ParseRelease(std::string_view json_text, std::string& error);

// First asset whose name matches byte for byte, or nullptr.
const ReleaseAsset* FindAsset(const ReleaseInfo& release, std::string_view name);

// "https://" always; plain "http://" only to a loopback host and only when allowed.
bool IsAllowedDownloadUrl(std::string_view url, bool allow_loopback_http);

// A published "sha256:<64 hex>" digest as 64 lower-case hexadecimal digits.
std::optional<std::string> ParseDigest(std::string_view text);

// Exactly 64 hexadecimal digits of either case, in lower case.
std::optional<std::string> LowerSha256Hex(std::string_view hex);

// The digest of a checksum file (bare, or "<digest>  <file name>") in lower case.
std::optional<std::string> NormalizeSha256(std::string_view text);

// Without leading and trailing space, tab, LF, VT, FF and CR.
std::string TrimWhitespace(std::string_view text);

}  // namespace qlx::update
