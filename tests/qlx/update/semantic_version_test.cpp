#include "qlx/update/semantic_version.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qlx::update {
namespace {

SemanticVersion MustParse(std::string_view text) {
  const auto v = SemanticVersion::Parse(text);
  EXPECT_TRUE(v.has_value()) << "text: " << text;
  return v.value_or(SemanticVersion{});
}

TEST(SemanticVersionParse, SplitsCorePreReleaseAndBuild) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> prerelease;
    std::string build;
  };
  const Case cases[] = {
      {"1.2.3", 1, 2, 3, {}, ""},
      {" v1.2.3\r\n", 1, 2, 3, {}, ""},
      {"\tV1.2.3 ", 1, 2, 3, {}, ""},
      {"0.0.0", 0, 0, 0, {}, ""},
      {"1.2.3-rc.1+build.5", 1, 2, 3, {"rc", "1"}, "build.5"},
      {"1.2.3+build-5", 1, 2, 3, {}, "build-5"},
      {"1.2.3-alpha-1", 1, 2, 3, {"alpha-1"}, ""},
      {"1.2.3-0", 1, 2, 3, {"0"}, ""},
      {"1.2.3-0a", 1, 2, 3, {"0a"}, ""},
      {"1.2.3--", 1, 2, 3, {"-"}, ""},
      {"1.2.3+001", 1, 2, 3, {}, "001"},
      {"1.2.3+a.-.0", 1, 2, 3, {}, "a.-.0"},
      {"2.0.0-beta.1+7", 2, 0, 0, {"beta", "1"}, "7"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, ""},
      {"0.18446744073709551615.18446744073709551615", 0, 18446744073709551615ull, 18446744073709551615ull, {}, ""},
      {"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, ""},
  };
  for (const auto& c : cases) {
    const SemanticVersion v = MustParse(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
  }
}

TEST(SemanticVersionParse, RefusesWhatTheGrammarDoesNot) {
  const char* const cases[] = {
      "", " ", "\t\r\n", "v", "V", " v ", "vv1.2.3", "v 1.2.3", "x1.2.3", "1.2", "1.2.3.4", "1..3", ".1.2.3",
      "1.2.3.", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-alpha..1",
      "1.2.3-alpha.", "1.2.3-.alpha", "1.2.3+a+b", "1.2.3-a+b+c", "1.2.3-beta_1", "1.2.3+b..1",
      "1.2.3-\xC3\xA9", "-1.2.3", "+1.2.3", "1.-2.3", "1.2.+3", "1 .2.3", "1.2.3 -rc", "1.2.3\v",
      "18446744073709551616.0.0", "0.0.18446744073709551616", "99999999999999999999999.0.0",
      "1.2.3-rc.1 +b", "a.b.c",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(SemanticVersion::Parse(text).has_value()) << "text: " << text;
  }
}

TEST(SemanticVersionCompare, FollowsThePrecedenceChain) {
  const char* const chain[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1-0", "1.0.1", "1.1.0", "2.0.0",
      "18446744073709551615.0.0",
  };
  std::vector<SemanticVersion> versions;
  for (const char* text : chain) versions.push_back(MustParse(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(SemanticVersion::Compare(versions[i], versions[j]), expected) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(SemanticVersionCompare, PairsOfInterest) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.0.0+a", "1.0.0+b", 0},
      {"v1.0.0", "1.0.0+anything", 0},
      {"1.0.0-RC.1", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1+x", "1.0.0-rc.1+y", 0},
      // Numeric identifiers: length first, then bytes; no size limit.
      {"1.0.0-9", "1.0.0-10", -1},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000", -1},
      {"1.0.0-123", "1.0.0-124", -1},
      // Numeric identifiers rank below alphanumeric ones.
      {"1.0.0-999", "1.0.0-a", -1},
      {"1.0.0-1a", "1.0.0-1", 1},
      // Alphanumeric: ASCII order, then the shorter first.
      {"1.0.0-alpha", "1.0.0-alphaa", -1},
      {"1.0.0--", "1.0.0-0a", -1},
      {"1.0.0-a.b", "1.0.0-a", 1},
      {"10.0.0", "9.0.0", 1},
      {"1.10.0", "1.9.99", 1},
  };
  for (const auto& c : cases) {
    const SemanticVersion a = MustParse(c.a);
    const SemanticVersion b = MustParse(c.b);
    EXPECT_EQ(SemanticVersion::Compare(a, b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(SemanticVersion::Compare(b, a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SemanticVersionText, CoreStringAndToString) {
  const SemanticVersion v = MustParse("v2.0.0-beta.1+7");
  EXPECT_EQ(v.ToString(), "2.0.0-beta.1+7");
  EXPECT_EQ(v.CoreString(), "2.0.0");
  EXPECT_EQ(MustParse(" 1.4.2\n").ToString(), "1.4.2");
  EXPECT_EQ(MustParse("1.4.2+b.9").ToString(), "1.4.2+b.9");
  EXPECT_EQ(MustParse("1.4.2-x.0").ToString(), "1.4.2-x.0");
  EXPECT_EQ(MustParse("18446744073709551615.0.1").CoreString(), "18446744073709551615.0.1");
  EXPECT_EQ(SemanticVersion{}.ToString(), "0.0.0");
}

}  // namespace
}  // namespace qlx::update
