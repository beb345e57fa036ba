/*
 * Reads a release document into a ReleaseInfo, and checks the download addresses and SHA-256
 * digests that go with it. ParseRelease parses the JSON, then passes the tree to small member
 * readers that return false and set `error` when a member breaks the rules; one such fault rejects
 * the whole release. The other functions are independent text checks that keep no state. Both
 * digest parsers end in LowerSha256Hex, so their results can be compared directly as strings.
 */
#include "qlx/update/release.h"

#include <algorithm>
#include <utility>

#include "qlx/ascii.h"
#include "qlx/update/json.h"

namespace qlx::update {

namespace {

constexpr std::size_t kSha256HexLength = 64;
constexpr std::string_view kDigestPrefix = "sha256:";

std::string MissingMember(std::string_view name) {
  return "The release response is missing " + std::string(name) + ".";
}

std::string InvalidMember(std::string_view name) {
  return "The release response has an invalid " + std::string(name) + ".";
}

// Separates an absent member from one of the wrong kind in the message, and leaves `out` alone in
// both cases. An empty string is accepted.
bool ReadRequiredString(const json::Value& object, std::string_view name, std::string& out,
                        std::string& error) {
  const json::Value* member = object.Find(name);
  if (!member) {
    error = MissingMember(name);
    return false;
  }
  if (member->kind != json::Kind::String) {
    error = InvalidMember(name);
    return false;
  }
  out = member->text;
  return true;
}

// A member of the wrong kind counts as absent: both give an empty string and no error.
std::string ReadOptionalString(const json::Value& object, std::string_view name) {
  const json::Value* member = object.Find(name);
  return member && member->kind == json::Kind::String ? member->text : std::string();
}

bool ReadBoolean(const json::Value& object, std::string_view name, bool& out, std::string& error) {
  out = false;
  const json::Value* member = object.Find(name);
  // An absent flag means false and is no error. A present one must be a JSON boolean, so null is
  // refused.
  if (!member) return true;
  if (member->kind != json::Kind::Bool) {
    error = InvalidMember(name);
    return false;
  }
  out = member->boolean;
  return true;
}

bool ReadAssetSize(const json::Value& asset, std::int64_t& out, std::string& error) {
  const json::Value* size = asset.Find("size");
  if (!size || size->kind != json::Kind::Number) {
    error = "The release response has an asset without a size.";
    return false;
  }
  // Text such as 1.5 or 1e3, and integers beyond 64 bits, have `is_integer` false and are refused
  // along with negative sizes. Zero is accepted.
  if (!size->is_integer || size->integer < 0) {
    error = "The release response has an asset with an invalid size.";
    return false;
  }
  out = size->integer;
  return true;
}

bool ReadAsset(const json::Value& element, ReleaseAsset& out, std::string& error) {
  if (element.kind != json::Kind::Object) {
    error = "The release response has an invalid asset.";
    return false;
  }
  // Both required reads run, so with both members missing the later one is reported.
  const bool has_name = ReadRequiredString(element, "name", out.name, error);
  const bool has_url = ReadRequiredString(element, "browser_download_url", out.url, error);
  out.digest = ReadOptionalString(element, "digest");
  if (!has_name || !has_url) return false;
  return ReadAssetSize(element, out.size, error);
}

bool ReadAssets(const json::Value& document, std::vector<ReleaseAsset>& out, std::string& error) {
  const json::Value* assets = document.Find("assets");
  // A release without an assets member is valid and has an empty list.
  if (!assets) return true;
  if (assets->kind != json::Kind::Array || !assets->array) {
    error = "The release response has an invalid assets list.";
    return false;
  }
  out.reserve(assets->array->size());
  for (const json::Value& element : *assets->array) {
    ReleaseAsset asset;
    // One bad asset fails the whole list. Those already added stay in `out`, which ParseRelease
    // then discards.
    if (!ReadAsset(element, asset, error)) return false;
    out.push_back(std::move(asset));
  }
  return true;
}

bool IsAsciiWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Exact comparison, so other spellings of the same host, such as upper case, do not match. The
// IPv6 form includes its brackets because the caller passes them along.
bool IsLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// What may follow the host in the authority: nothing, or ":" and a decimal port. Anything
// else ("[::1]evil.example", "localhost:80:x") is not a loopback address a client would
// read the same way, so it is refused.
bool IsPortSuffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<ReleaseInfo> ParseRelease(std::string_view json_text, std::string& error) {
  error.clear();
  // On failure the parser's own message is already in `error` and is returned unchanged.
  const auto document = json::Parse(json_text, &error);
  if (!document) return std::nullopt;
  if (document->kind != json::Kind::Object) {
    error = "The release response is not a JSON object.";
    return std::nullopt;
  }
  ReleaseInfo release;
  if (!ReadRequiredString(*document, "tag_name", release.tag, error)) return std::nullopt;
  // `tag` keeps the published text, for instance "v1.2.3", while `version` holds the parsed
  // numbers used for ordering.
  auto version = SemanticVersion::Parse(release.tag);
  if (!version) {
    error = "The release tag is not a semantic version: " + release.tag + ".";
    return std::nullopt;
  }
  release.version = std::move(*version);
  // Both flags are read before either result is tested, so when both are invalid the message names
  // "prerelease".
  const bool draft_ok = ReadBoolean(*document, "draft", release.draft, error);
  const bool prerelease_ok = ReadBoolean(*document, "prerelease", release.prerelease, error);
  if (!draft_ok || !prerelease_ok) return std::nullopt;
  release.html_url = ReadOptionalString(*document, "html_url");
  if (!ReadAssets(*document, release.assets, error)) return std::nullopt;
  return release;
}

const ReleaseAsset* FindAsset(const ReleaseInfo& release, std::string_view name) {
  for (const ReleaseAsset& asset : release.assets) {
    // The pointer refers into `release.assets` and lasts only as long as that vector is neither
    // changed nor destroyed.
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

bool IsAllowedDownloadUrl(std::string_view url, bool allow_loopback_http) {
  // The scheme must be in lower case. For https the host is not examined.
  if (url.starts_with("https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!allow_loopback_http || !url.starts_with(kHttp)) return false;
  std::string_view authority = url.substr(kHttp.size());
  // The authority ends at the first slash, question mark or hash. With none of them find_first_of
  // gives npos, and substr keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // In "localhost:1@other" the real host is "other", and the part before the '@' is only user
  // information. Refusing '@' keeps that part from being taken for the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  const std::size_t bracket = authority.rfind(']');
  // An IPv6 host contains colons itself, so its end is found by the bracket: "[::1]:8080" splits
  // at 5 into "[::1]" and ":8080". Without a bracket the first colon ends the host, at 9 for
  // "localhost:8080".
  const std::size_t host_end = bracket != std::string_view::npos ? bracket + 1 : authority.find(':');
  const std::string_view host = authority.substr(0, host_end);
  // npos means there is no port. It needs its own branch because substr throws when it starts past
  // the end.
  const std::string_view rest = host_end == std::string_view::npos ? std::string_view() : authority.substr(host_end);
  return IsLoopbackHost(host) && IsPortSuffix(rest);
}

std::optional<std::string> ParseDigest(std::string_view text) {
  const std::string trimmed = TrimWhitespace(text);
  // The text must be exactly 7 + 64 = 71 characters. Testing this first also keeps the prefix loop
  // within bounds.
  if (trimmed.size() != kDigestPrefix.size() + kSha256HexLength) return std::nullopt;
  for (std::size_t i = 0; i < kDigestPrefix.size(); ++i) {
    // The prefix may be in either case, so "SHA256:" is accepted too.
    if (LowerAscii(trimmed[i]) != kDigestPrefix[i]) return std::nullopt;
  }
  return LowerSha256Hex(std::string_view(trimmed).substr(kDigestPrefix.size()));
}

std::optional<std::string> LowerSha256Hex(std::string_view hex) {
  if (hex.size() != kSha256HexLength || !std::all_of(hex.begin(), hex.end(), IsHexDigit)) return std::nullopt;
  return LowerAscii(hex);
}

std::optional<std::string> NormalizeSha256(std::string_view text) {
  const std::string trimmed = TrimWhitespace(text);
  // `token` is a view into `trimmed`, which must therefore stay a named local. Trimming comes
  // first because a leading blank would otherwise give an empty token. Empty input does give one,
  // and the length check refuses it.
  const std::string_view token = std::string_view(trimmed).substr(0, trimmed.find_first_of(" \t\r\n"));
  return LowerSha256Hex(token);
}

std::string TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsAsciiWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiWhiteSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace qlx::update
