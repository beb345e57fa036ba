#include "qlx/update/release.h"

#include <string>

#include <gtest/gtest.h>

#include "fixtures/release_json.h"

namespace qlx::update {
namespace {

using cvn::fixtures::MakeReleaseJson;
using cvn::fixtures::ReleaseAssetFixture;
using cvn::fixtures::ReleaseFixture;

std::string ReleaseError(std::string_view text) {
  std::string error = "stale text from an earlier call";
  EXPECT_FALSE(ParseRelease(text, error).has_value()) << "text: " << text;
  return error;
}

ReleaseInfo ReleaseOk(std::string_view text) {
  std::string error = "stale text from an earlier call";
  auto release = ParseRelease(text, error);
  EXPECT_TRUE(release.has_value()) << "text: " << text << " error: " << error;
  EXPECT_EQ(error, "");
  return release.value_or(ReleaseInfo{});
}

// A minimal valid document with `assets_json` as its assets member.
std::string WithAssets(std::string_view assets_json) {
  return std::string(R"({"tag_name":"v1.0.0","assets":)") + std::string(assets_json) + "}";
}

std::string WithAssetSize(std::string_view size_json) {
  return WithAssets(std::string(R"([{"name":"a.zip","browser_download_url":"https://x/a.zip","size":)") +
                    std::string(size_json) + "}]");
}

TEST(ParseRelease, ReadsTheServiceDocument) {
  ReleaseFixture fixture = cvn::fixtures::MakeProductRelease(
      "1.4.2", "https://example.invalid/dl", 123456,
      "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  fixture.draft = true;
  const ReleaseInfo release = ReleaseOk(MakeReleaseJson(fixture));
  EXPECT_EQ(release.tag, "v1.4.2");
  EXPECT_EQ(release.version.ToString(), "1.4.2");
  EXPECT_TRUE(release.draft);
  EXPECT_FALSE(release.prerelease);
  EXPECT_EQ(release.html_url, "https://example.invalid/corvane/releases/tag/v1.4.2");
  ASSERT_EQ(release.assets.size(), 2u);
  EXPECT_EQ(release.assets[0].name, "Corvane-v1.4.2-linux-x64.zip");
  EXPECT_EQ(release.assets[0].url, "https://example.invalid/dl/Corvane-v1.4.2-linux-x64.zip");
  EXPECT_EQ(release.assets[0].digest, "sha256:ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(release.assets[0].size, 123456);
  EXPECT_EQ(release.assets[1].name, "Corvane-v1.4.2-linux-x64.sha256");
  EXPECT_EQ(release.assets[1].digest, "");
}

TEST(ParseRelease, OptionalMembersDefault) {
  const ReleaseInfo release = ReleaseOk(R"({"tag_name":"1.2.0-rc.1"})");
  EXPECT_EQ(release.tag, "1.2.0-rc.1");
  EXPECT_FALSE(release.draft);
  EXPECT_FALSE(release.prerelease);
  EXPECT_EQ(release.html_url, "");
  EXPECT_TRUE(release.assets.empty());

  const ReleaseInfo odd = ReleaseOk(R"({"tag_name":"v1.2.0","html_url":7,"prerelease":true,"assets":[]})");
  EXPECT_EQ(odd.tag, "v1.2.0");
  EXPECT_EQ(odd.html_url, "");
  EXPECT_TRUE(odd.prerelease);

  const ReleaseInfo digest = ReleaseOk(WithAssets(R"([{"name":"a","browser_download_url":"u","size":1,"digest":5}])"));
  ASSERT_EQ(digest.assets.size(), 1u);
  EXPECT_EQ(digest.assets[0].digest, "");
}

TEST(ParseRelease, RefusesWithTheMessageThatNamesTheFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON"},
      {R"({"tag_name":"v1.0.0","tag_name":"v2.0.0"})", "duplicate JSON object key"},
      {R"({"tag_name":"v1.0.0"} trailing)", "unexpected text after the JSON value"},
      {"[]", "The release response is not a JSON object."},
      {"\"v1.0.0\"", "The release response is not a JSON object."},
      {"{}", "The release response is missing tag_name."},
      {R"({"tag_name":1})", "The release response has an invalid tag_name."},
      {R"({"tag_name":null})", "The release response has an invalid tag_name."},
      {R"({"tag_name":"release-1"})", "The release tag is not a semantic version: release-1."},
      {R"({"tag_name":""})", "The release tag is not a semantic version: ."},
      {R"({"tag_name":"v1.0.0","draft":null})", "The release response has an invalid draft."},
      {R"({"tag_name":"v1.0.0","draft":"false"})", "The release response has an invalid draft."},
      {R"({"tag_name":"v1.0.0","prerelease":0})", "The release response has an invalid prerelease."},
      // Both booleans are read; the later failure is reported.
      {R"({"tag_name":"v1.0.0","draft":1,"prerelease":1})", "The release response has an invalid prerelease."},
      {R"({"tag_name":"v1.0.0","assets":{}})", "The release response has an invalid assets list."},
      {R"({"tag_name":"v1.0.0","assets":null})", "The release response has an invalid assets list."},
      {WithAssets(R"(["a.zip"])"), "The release response has an invalid asset."},
      {WithAssets(R"([{"name":"a","browser_download_url":"u","size":1},[]])"),
       "The release response has an invalid asset."},
      {WithAssets(R"([{"size":1}])"), "The release response is missing browser_download_url."},
      {WithAssets(R"([{"browser_download_url":"u","size":1}])"), "The release response is missing name."},
      {WithAssets(R"([{"name":"a","size":1}])"), "The release response is missing browser_download_url."},
      {WithAssets(R"([{"name":1,"browser_download_url":"u","size":1}])"), "The release response has an invalid name."},
      {WithAssets(R"([{"name":1,"size":1}])"), "The release response is missing browser_download_url."},
      {WithAssets(R"([{"name":"a","browser_download_url":false,"size":1}])"),
       "The release response has an invalid browser_download_url."},
      {WithAssets(R"([{"name":"a","browser_download_url":"u"}])"), "The release response has an asset without a size."},
      {WithAssetSize("\"10\""), "The release response has an asset without a size."},
      {WithAssetSize("null"), "The release response has an asset without a size."},
      {WithAssetSize("-1"), "The release response has an asset with an invalid size."},
      {WithAssetSize("1.5"), "The release response has an asset with an invalid size."},
      {WithAssetSize("1.0"), "The release response has an asset with an invalid size."},
      {WithAssetSize("1e3"), "The release response has an asset with an invalid size."},
      {WithAssetSize("9223372036854775808"), "The release response has an asset with an invalid size."},
      {WithAssetSize("-9223372036854775808"), "The release response has an asset with an invalid size."},
      // One bad asset fails the whole release.
      {WithAssets(R"([{"name":"a","browser_download_url":"u","size":1},{"name":"b","browser_download_url":"v","size":-2}])"),
       "The release response has an asset with an invalid size."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReleaseError(c.text), c.message) << "text: " << c.text;
  }
}

TEST(ParseRelease, AcceptsSizesAcrossTheSignedRange) {
  EXPECT_EQ(ReleaseOk(WithAssetSize("0")).assets.at(0).size, 0);
  EXPECT_EQ(ReleaseOk(WithAssetSize("-0")).assets.at(0).size, 0);
  EXPECT_EQ(ReleaseOk(WithAssetSize("9223372036854775807")).assets.at(0).size, 9223372036854775807);
}

TEST(ParseRelease, HostileDocumentsGetOneClearError) {
  const std::string deep = R"({"tag_name":"v1.0.0","assets":)" + std::string(100000, '[');
  EXPECT_EQ(ReleaseError(deep), "JSON nesting is too deep");
  const std::string document = MakeReleaseJson(cvn::fixtures::MakeProductRelease("1.0.0", "https://x", 1, ""));
  for (std::size_t cut = 0; cut < document.size(); cut += 7) {
    std::string error;
    EXPECT_FALSE(ParseRelease(std::string_view(document).substr(0, cut), error).has_value()) << cut;
    EXPECT_FALSE(error.empty()) << cut;
  }
}

TEST(ParseRelease, ReadsALargeDocument) {
  const std::string document = cvn::fixtures::MakeLargeReleaseJson(2 * 1024 * 1024);
  ASSERT_GE(document.size(), 2u * 1024 * 1024);
  const ReleaseInfo release = ReleaseOk(document);
  EXPECT_EQ(release.version.ToString(), "3.14.159-rc.2+build.2653");
  EXPECT_TRUE(release.prerelease);
  ASSERT_GT(release.assets.size(), 1000u);
  EXPECT_EQ(release.assets[1].size, 1048573);
}

TEST(FindAsset, IsByteExactAndReturnsTheFirst) {
  ReleaseInfo release;
  release.assets = {{"a.zip", "first", "", 1}, {"A.ZIP", "upper", "", 2}, {"a.zip", "second", "", 3}};
  const ReleaseAsset* found = FindAsset(release, "a.zip");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "first");
  EXPECT_EQ(FindAsset(release, "A.zip"), nullptr);
  EXPECT_EQ(FindAsset(release, "a.zip "), nullptr);
  EXPECT_EQ(FindAsset(ReleaseInfo{}, "a.zip"), nullptr);
}

// The whole name is compared: a longer name that begins with the one asked for (the checksum
// file listed before its package), a shorter one, or one a last byte away is another asset.
TEST(FindAsset, ComparesTheWholeName) {
  ReleaseInfo release;
  release.assets = {{"Corvane-v1.2.0-linux-x64.zip.sha256", "checksum", "", 1},
                    {"Corvane-v1.2.0-linux-x64.zi", "shorter", "", 2},
                    {"Corvane-v1.2.0-linux-x64.zip", "package", "", 3},
                    {"Corvane-v1.2.0-linux-x64.zipx", "longer", "", 4}};
  const struct {
    const char* name;
    const char* url;  // nullptr: none
  } cases[] = {
      {"Corvane-v1.2.0-linux-x64.zip", "package"},
      {"Corvane-v1.2.0-linux-x64.zip.sha256", "checksum"},
      {"Corvane-v1.2.0-linux-x64.zi", "shorter"},
      {"Corvane-v1.2.0-linux-x64.zipx", "longer"},
      {"Corvane-v1.2.0-linux-x64.z", nullptr},
      {"Corvane-v1.2.0-linux-x64.zia", nullptr},
      {"Corvane-v1.2.0-linux-x64.zip.sha25", nullptr},
      {"orvane-v1.2.0-linux-x64.zip", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const ReleaseAsset* found = FindAsset(release, c.name);
    if (c.url == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->url, c.url) << c.name;
    }
  }
}

TEST(IsAllowedDownloadUrl, HttpsAlwaysLoopbackHttpOnlyWithPermission) {
  struct Case {
    const char* url;
    bool without_permission;
    bool with_permission;
  };
  const Case cases[] = {
      {"https://github.com/a/b.zip", true, true},
      {"https://", true, true},
      {"https://user@host/x", true, true},
      {"http://localhost/x.zip", false, true},
      {"http://localhost:8080/x.zip", false, true},
      {"http://localhost", false, true},
      {"http://localhost:", false, true},
      {"http://localhost?x", false, true},
      {"http://localhost#x", false, true},
      {"http://127.0.0.1/x", false, true},
      {"http://127.0.0.1:39127/x", false, true},
      {"http://[::1]/x", false, true},
      {"http://[::1]:8080/x", false, true},
      {"http://LOCALHOST/x", false, false},
      {"http://user@localhost/x", false, false},
      {"http://localhost@evil.example/x", false, false},
      {"http://localhost:80@evil.example/x", false, false},
      {"http://127.0.0.2/x", false, false},
      {"http://127.0.0.1.evil.example/x", false, false},
      {"http://localhost.evil.example/x", false, false},
      {"http://evil.example/x", false, false},
      {"http:///x", false, false},
      {"http://", false, false},
      {"http://[::2]/x", false, false},
      {"http://[::1/x", false, false},
      {"http://::1/x", false, false},
      // Only a port may follow the host.
      {"http://[::1]evil.example/x", false, false},
      {"http://[::1]:80]/x", false, false},
      {"http://localhost:80:81/x", false, false},
      {"http://localhost:8o/x", false, false},
      {"http://localhost\\evil.example/x", false, false},
      {"HTTPS://github.com/x", false, false},
      {"Https://github.com/x", false, false},
      {"ftp://localhost/x", false, false},
      {"file:///etc/passwd", false, false},
      {"localhost/x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAllowedDownloadUrl(c.url, false), c.without_permission) << c.url;
    EXPECT_EQ(IsAllowedDownloadUrl(c.url, true), c.with_permission) << c.url << " (loopback allowed)";
  }
}

// The loopback rule reads the authority as a client would: user info, ports, brackets and hosts
// that only look like loopback. Every address here is refused without the permission; with it,
// only those whose host a client would take as this machine's are allowed.
TEST(IsAllowedDownloadUrl, AuthoritiesAreReadAsAClientReadsThem) {
  struct Case {
    const char* url;
    bool allowed;  // with the permission
  };
  const Case cases[] = {
      // User info: the host is what follows the at sign.
      {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.1:80@x/", false},
      {"http://user:secret@127.0.0.1/", false},
      {"http://@127.0.0.1/", false},
      {"http://[::1]@evil.example/", false},
      {"http://evil.example@127.0.0.1/", false},  // credentials are never sent to a test server
      // Ports and brackets.
      {"http://[::1]:8080/", true},
      {"http://[::1]/", true},
      {"http://127.0.0.1:80/", true},
      {"http://127.0.0.1:/", true},
      {"http://[::1]:/", true},
      {"http://[::1]:8080:9090/", false},
      {"http://[[::1]]/", false},
      {"http://[::1]]/", false},
      {"http://[::1%25lo]/", false},
      {"http://[0:0:0:0:0:0:0:1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://127.0.0.1:-80/", false},
      {"http://127.0.0.1: 80/", false},
      // Hosts that only look like loopback, and other spellings of it.
      {"http://localhost.evil/", false},
      {"http://localhost./", false},
      {"http://127.0.0.1./", false},
      {"http://localhost../", false},
      {"http://LocalHost/", false},
      {"http://LOCALHOST:8080/", false},
      {"http://127.1/", false},
      {"http://2130706433/", false},
      {"http://0x7f000001/", false},
      {"http://0177.0.0.1/", false},
      {"http://127.000.000.001/", false},
      {"http://127.0.0.1%2e/", false},
      {"http://%6cocalhost/", false},
      {"http:// 127.0.0.1/", false},
      {"http://127.0.0.1 /", false},
      {"http://127.0.0.1\t/", false},
      {"http://127.0.0.1\\@evil.example/", false},
      {"http:\\\\127.0.0.1/", false},
      {"http:/127.0.0.1/", false},
      {"HTTP://127.0.0.1/", false},
      // Where the authority ends: path, query or fragment, whatever follows.
      {"http://127.0.0.1/@evil.example", true},
      {"http://127.0.0.1?@evil.example/", true},
      {"http://127.0.0.1#@evil.example/", true},
      {"http://localhost:8080/update.zip?x=http://evil.example/", true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IsAllowedDownloadUrl(c.url, false)) << c.url;
    EXPECT_EQ(IsAllowedDownloadUrl(c.url, true), c.allowed) << c.url << " (loopback allowed)";
  }
}

TEST(ParseDigest, AcceptsOnlyAPrefixedSha256) {
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  const std::string lower = "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789";
  for (const char* prefix : {"sha256:", "SHA256:", "Sha256:"}) {
    EXPECT_EQ(ParseDigest(std::string(prefix) + hex), lower) << prefix;
  }
  EXPECT_EQ(ParseDigest(" \t\n\v\f\rsha256:" + hex + "\r\n"), lower);
  const std::string refused[] = {
      "", "sha256:", hex, "sha256:" + hex.substr(1), "sha256:" + hex + "0", "sha512:" + hex,
      "sha256 " + hex, "sha256:" + hex.substr(1) + "g", "sha256: " + hex.substr(1), "sha256:" + hex + " x",
      "sha256:" + hex.substr(0, 32) + " " + hex.substr(33),
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(ParseDigest(text).has_value()) << text;
  }
}

TEST(NormalizeSha256, ReadsTheFirstTokenOfAChecksumFile) {
  const std::string hex = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::string accepted[] = {
      hex, hex + "\n", hex + "\r\n", "  " + hex + "  ", hex + "  Corvane-v1.4.2-linux-x64.zip\n",
      hex + " *Corvane-v1.4.2-linux-x64.zip", hex + "\tname", hex + "\nsecond line",
  };
  for (const auto& text : accepted) {
    EXPECT_EQ(NormalizeSha256(text), lower) << text;
  }
  const std::string refused[] = {
      "", "\n", "Corvane.zip  " + hex, hex.substr(0, 20) + " " + hex.substr(20), hex.substr(1), hex + "0",
      "sha256:" + hex, hex.substr(1) + "z", hex + "\vname",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(NormalizeSha256(text).has_value()) << text;
  }
}

TEST(TrimWhitespace, RemovesAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimWhitespace(" \t\n\v\f\ra b\r\n"), "a b");
  EXPECT_EQ(TrimWhitespace(""), "");
  EXPECT_EQ(TrimWhitespace(" \t "), "");
  EXPECT_EQ(TrimWhitespace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(TrimWhitespace("x"), "x");
}

}  // namespace
}  // namespace qlx::update
