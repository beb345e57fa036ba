// Semantic Versioning 2.0.0 versions of the product and of its releases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::string build;

  // Strict grammar plus surrounding white space and one leading "v" or "V".
  static std::optional<SemanticVersion> Parse(std::string_view text);

  // -1, 0 or 1 by precedence; build metadata takes no part.
  static int Compare(const SemanticVersion& a, const SemanticVersion& b);

  // "major.minor.patch" only.
  std::string CoreString() const;
  std::string ToString() const;
};

}  // namespace qlx::update
