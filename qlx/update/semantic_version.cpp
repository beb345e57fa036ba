/*
 * Parses semantic versions, puts them in order and writes them back as text. Parse cuts the text
 * at the first '-' and '+' into core, pre-release and build, and a fault in one of them rejects
 * the whole text. Compare relies on what Parse has checked, above all that numeric pre-release
 * identifiers have no leading zeros.
 */
#include "qlx/update/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace qlx::update {

namespace {

bool IsVersionWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierCharacter(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool IsAllDigits(std::string_view s) {
  // Empty text is not a number; ParseCoreNumber depends on this to refuse the gap in "1..3".
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// A single "0" is allowed; "01" is not.
bool HasLeadingZero(std::string_view digits) { return digits.size() > 1 && digits.front() == '0'; }

std::string_view TrimVersionWhiteSpace(std::string_view s) {
  while (!s.empty() && IsVersionWhiteSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsVersionWhiteSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> ParseCoreNumber(std::string_view part) {
  if (!IsAllDigits(part) || HasLeadingZero(part)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
  // A number above 18446744073709551615 is reported as out of range and refused, not wrapped.
  if (result.ec != std::errc() || result.ptr != part.data() + part.size()) return std::nullopt;
  return value;
}

bool ParseCore(std::string_view core, SemanticVersion& out) {
  std::uint64_t* fields[] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return false;
    const std::string_view part = last ? core : core.substr(0, dot);
    const auto value = ParseCoreNumber(part);
    if (!value) return false;
    *fields[i] = *value;
    if (!last) core.remove_prefix(dot + 1);
  }
  return true;
}

// Used for both suffixes. `numeric_rule` is set for the pre-release, where "01" is refused, and
// not for the build, where it is allowed.
std::optional<std::vector<std::string>> SplitIdentifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> identifiers;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    // Catches a doubled dot, and also a trailing one: after "rc." the remaining text is empty and
    // the loop comes back here.
    if (identifier.empty()) return std::nullopt;
    for (char c : identifier) {
      if (!IsIdentifierCharacter(c)) return std::nullopt;
    }
    if (numeric_rule && IsAllDigits(identifier) && HasLeadingZero(identifier)) return std::nullopt;
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return identifiers;
}

// std::string::compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

template <typename T>
int CompareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareIdentifiers(const std::string& a, const std::string& b) {
  // Two numbers compare by value, so "9" comes before "10" although its byte is larger. A number
  // ranks below an identifier with letters or hyphens, and two of those compare by bytes.
  const bool a_numeric = IsAllDigits(a);
  const bool b_numeric = IsAllDigits(b);
  if (a_numeric && b_numeric) {
    // Parsed numeric identifiers carry no leading zeros, so length then bytes is numeric
    // order without any size limit.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return Sign(a.compare(b));
  }
  if (a_numeric) return -1;
  if (b_numeric) return 1;
  return Sign(a.compare(b));
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::Parse(std::string_view text) {
  text = TrimVersionWhiteSpace(text);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  const std::size_t dash = text.find('-');
  const std::size_t plus = text.find('+');
  // A dash after the plus belongs to the build text: "1.0.0+a-b" has no pre-release.
  const bool has_prerelease = dash != std::string_view::npos && (plus == std::string_view::npos || dash < plus);
  const std::size_t core_end = has_prerelease ? dash : plus;

  SemanticVersion version;
  if (!ParseCore(text.substr(0, core_end), version)) return std::nullopt;
  if (has_prerelease) {
    const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
    // For "1.2.3-rc.1+b7" the dash is at 5 and the plus at 10, so this takes 4 characters from 6:
    // "rc.1".
    auto identifiers = SplitIdentifiers(text.substr(dash + 1, end - dash - 1), true);
    if (!identifiers) return std::nullopt;
    version.prerelease = std::move(*identifiers);
  }
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    // The split only checks the build here. It is stored as plain text because Compare does not
    // use it.
    if (!SplitIdentifiers(build, false)) return std::nullopt;
    version.build = std::string(build);
  }
  return version;
}

// Returns -1, 0 or 1. Versions that differ only in their build compare as equal, so 0 does not
// mean the same text.
int SemanticVersion::Compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = CompareValues(a.major, b.major)) return c;
  if (int c = CompareValues(a.minor, b.minor)) return c;
  if (int c = CompareValues(a.patch, b.patch)) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A normal version ranks above any pre-release of the same core.
    return CompareValues(a.prerelease.empty(), b.prerelease.empty());
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int c = CompareIdentifiers(a.prerelease[i], b.prerelease[i])) return c;
  }
  // When all shared identifiers are equal, the longer list ranks higher: "rc" comes before "rc.1".
  return CompareValues(a.prerelease.size(), b.prerelease.size());
}

std::string SemanticVersion::CoreString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Writes the normal form, without the leading "v" or surrounding white space that Parse accepts.
std::string SemanticVersion::ToString() const {
  std::string out = CoreString();
  if (!prerelease.empty()) {
    out += '-';
    for (std::size_t i = 0; i < prerelease.size(); ++i) {
      if (i > 0) out += '.';
      out += prerelease[i];
    }
  }
  if (!build.empty()) {
    out += '+';
    out += build;
  }
  return out;
}

}  // namespace qlx::update
