// The package download through the controller, against packages served on the loopback server.
#include "src/update/download_fixture.h"

#include <cctype>

#include "fixtures/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using cvn::fixtures::ReleaseFixture;
using cvn::testing::PackageDownloadTest;
using qlx::update::UpdateConfig;
using qlx::update::UpdateController;
using qlx::update::UpdateState;

// Runs packages, good and bad, through check and download and pins the final state, the exact
// message and what is left on disk. A test varies one thing at a time: the served bytes, the
// assets that the release lists, or the config. The failing downloads here are expected to leave
// no workspace, while a successful one keeps its workspace as long as its controller lives, so the
// order in which controllers are destroyed matters to the counts. The last tests call workspace
// creation, page detection and file naming directly, without a download.
TEST_F(PackageDownloadTest, AVerifiedPackageIsStagedWithItsManifest) {
  server_.ServeAsset(PackageName(), package_);
  auto controller = Download(Config(Release()));
  ASSERT_EQ(controller->status.state, UpdateState::Ready) << controller->status.message;
  EXPECT_EQ(controller->status.progress, 1.0f);
  const fs::path workspace = controller->workspace_dir();
  EXPECT_EQ(workspace.parent_path(), Root());
  // rfind with position 0 can match only at the start, so this is a prefix test. The name carries
  // the id of the process that made the workspace.
  EXPECT_EQ(workspace.filename().string().rfind("qlx-update-" + std::to_string(::getpid()) + "-", 0), 0u);
  struct stat info {};
  // lstat does not follow links, so a symbolic link in place of the folder would show its own mode
  // and fail the next check.
  ASSERT_EQ(::lstat(workspace.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The archive stays beside the unpacked files after staging.
  EXPECT_EQ(cvn::fixtures::ReadFile(workspace / "update.zip"), package_);
  EXPECT_EQ(cvn::fixtures::ReadFile(workspace / "staging" / "corvane_bundle"), "new launcher");
  EXPECT_TRUE(fs::is_directory(workspace / "backup"));
  EXPECT_TRUE(fs::is_empty(workspace / "backup"));
  EXPECT_EQ(cvn::fixtures::ReadFile(workspace / "manifest.txt"), "corvane_bundle\nreadme.txt\n");
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Update downloaded and verified: 1.2.0"), log_.end());

  // Without a hand-off the workspace goes with the controller.
  controller.reset();
  EXPECT_FALSE(fs::exists(workspace));
}

TEST_F(PackageDownloadTest, TheChecksumFileIsTheDigestWhenTheAssetHasNone) {
  ReleaseFixture release = Release();
  // In the release made here assets[0] is the package and assets[1] its checksum file. Without a
  // digest on the package, the checksum file has to supply it.
  release.assets[0].digest.clear();
  server_.ServeAsset(PackageName(), package_);
  server_.ServeAsset("Corvane-v1.2.0-linux-x64.sha256", qlx::update::Sha256Hex(package_) + "  " + PackageName() + "\n");
  EXPECT_EQ(Download(Config(release))->status.state, UpdateState::Ready);

  // A checksum file published with its own digest must match it.
  release.assets[1].digest = "sha256:" + std::string(64, '0');
  auto controller = Download(Config(release));
  EXPECT_EQ(controller->status.message, "The published checksum file does not match its own digest.");
  server_.ServeAsset("Corvane-v1.2.0-linux-x64.sha256", "not a digest\n");
  // Cleared so that the malformed text is judged by its contents. With a digest left in place, the
  // mismatch would be reported first.
  release.assets[1].digest.clear();
  EXPECT_EQ(Download(Config(release))->status.message, "The published checksum file is not valid.");
}

// The digest one hexadecimal digit away from `hex` at `index`, in the same case.
std::string OneDigitOff(std::string hex, std::size_t index) {
  // A '0' becomes '1' and any other digit becomes '0', so the result always differs and is still
  // valid hexadecimal. For example, "a5" at index 0 becomes "05".
  hex[index] = hex[index] == '0' ? '1' : '0';
  return hex;
}

std::string UpperCase(std::string text) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Wherever the trusted digest comes from, the whole of it is compared: one digit off at either
// end is refused, while the case of the hexadecimal digits (which every form folds) is not.
TEST_F(PackageDownloadTest, EveryDigitOfEveryTrustedDigestCounts) {
  const std::string real = qlx::update::Sha256Hex(package_);
  // A digest made of decimal digits alone would equal its upper-case form, and the upper-case rows
  // below would then prove nothing.
  ASSERT_NE(real, UpperCase(real)) << "the digest holds letters";
  const std::string mismatch = "The downloaded update does not match its SHA-256 checksum.";
  const std::string own_mismatch = "The published checksum file does not match its own digest.";
  const std::string checksum_text = real + "  " + PackageName() + "\n";
  // Taken over the whole text of the checksum file, with the file name and the newline, and not
  // over the package.
  const std::string checksum_real = qlx::update::Sha256Hex(checksum_text);
  // Names the place where a row puts its digest. The switch below leaves the other sources correct
  // or removes them, so the row's digest decides the outcome.
  enum class Source { kAssetDigest, kChecksumFile, kChecksumFileOwnDigest, kTestDigest };
  const struct {
    const char* what;
    Source source;
    std::string digest;
    std::string message;  // empty: the update is ready
  } cases[] = {
      {"asset digest, last digit off", Source::kAssetDigest, OneDigitOff(real, 63), mismatch},
      {"asset digest, first digit off", Source::kAssetDigest, OneDigitOff(real, 0), mismatch},
      {"asset digest in upper case", Source::kAssetDigest, UpperCase(real), ""},
      {"checksum file, last digit off", Source::kChecksumFile, OneDigitOff(real, 63), mismatch},
      {"checksum file, first digit off", Source::kChecksumFile, OneDigitOff(real, 0), mismatch},
      {"checksum file in upper case", Source::kChecksumFile, UpperCase(real), ""},
      {"checksum file's own digest, last digit off", Source::kChecksumFileOwnDigest, OneDigitOff(checksum_real, 63),
       own_mismatch},
      {"checksum file's own digest, first digit off", Source::kChecksumFileOwnDigest, OneDigitOff(checksum_real, 0),
       own_mismatch},
      {"checksum file's own digest in upper case", Source::kChecksumFileOwnDigest, UpperCase(checksum_real), ""},
      {"test digest, last digit off", Source::kTestDigest, OneDigitOff(real, 63), mismatch},
      {"test digest, first digit off", Source::kTestDigest, OneDigitOff(real, 0), mismatch},
  };
  server_.ServeAsset(PackageName(), package_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseFixture release = Release();
    // The correct listing is served unless the row changes it, so a row about the file's own
    // digest fails on that digest and not on the listing.
    std::string listed = checksum_text;
    switch (c.source) {
      case Source::kAssetDigest:
        release.assets[0].digest = "sha256:" + c.digest;
        break;
      case Source::kChecksumFile:
        // The package's own digest would otherwise be there to verify against, and the listing
        // under test might not be consulted.
        release.assets[0].digest.clear();
        listed = c.digest + "  " + PackageName() + "\n";
        break;
      case Source::kChecksumFileOwnDigest:
        // The checksum file is used only when the package has no digest, so this has to go before
        // the file's own digest can matter.
        release.assets[0].digest.clear();
        release.assets[1].digest = "sha256:" + c.digest;
        break;
      // Nothing changes in the release. The digest goes into the config, which does not exist
      // until after the switch.
      case Source::kTestDigest:
        break;
    }
    server_.ServeAsset("Corvane-v1.2.0-linux-x64.sha256", listed);
    UpdateConfig config = Config(release);
    if (c.source == Source::kTestDigest) config.test_asset_sha256 = c.digest;
    auto controller = Download(std::move(config));
    EXPECT_EQ(controller->status.message, c.message);
    EXPECT_EQ(controller->status.state, c.message.empty() ? UpdateState::Ready : UpdateState::Failed);
    if (!c.message.empty()) {
      // Controllers of earlier rows were destroyed at the end of their iteration, and their
      // workspaces with them, so anything found here comes from this row.
      EXPECT_TRUE(Workspaces().empty());
    }
  }
}

// A release that lists, before the package, a file whose name begins with the package's (its
// checksum by another convention) has the package downloaded, not that file.
TEST_F(PackageDownloadTest, AnAssetNamedAfterThePackageIsNotTakenForIt) {
  ReleaseFixture release = Release();
  const std::string listing = qlx::update::Sha256Hex(package_) + "  " + PackageName() + "\n";
  cvn::fixtures::ReleaseAssetFixture lookalike;
  lookalike.name = PackageName() + ".sha256";
  lookalike.url = server_.AssetBase() + "/" + lookalike.name;
  lookalike.size = static_cast<std::int64_t>(listing.size());
  // Put in front, so a search that accepted a name merely beginning with PackageName() would meet
  // this entry before the package, which is now assets[1].
  release.assets.insert(release.assets.begin(), lookalike);
  server_.ServeAsset(lookalike.name, listing);
  server_.ServeAsset(PackageName(), package_);
  auto controller = Download(Config(release));
  ASSERT_EQ(controller->status.state, UpdateState::Ready) << controller->status.message;
  EXPECT_EQ(cvn::fixtures::ReadFile(controller->workspace_dir() / "update.zip"), package_);
}

TEST_F(PackageDownloadTest, NoTrustedDigestFetchesNothing) {
  ReleaseFixture release = Release();
  release.assets[0].digest.clear();
  // Removes the checksum file, the last asset, so neither the package's digest nor a listing
  // remains.
  release.assets.pop_back();
  server_.ServeAsset(PackageName(), package_);
  auto controller = Download(Config(release));
  EXPECT_EQ(controller->status.state, UpdateState::Failed);
  EXPECT_EQ(controller->status.message, "The release does not provide a trusted SHA-256 checksum.");
  EXPECT_TRUE(controller->status.retryable);
  // The check itself succeeded, and the failure belongs to the download. That is why the failed
  // action below is Download and a retry need not look for the release again.
  EXPECT_FALSE(controller->status.check_failed);
  EXPECT_EQ(controller->failed_action(), qlx::update::UpdateAction::Download);
  EXPECT_FALSE(PackageRequested());
  EXPECT_TRUE(Workspaces().empty());
}

TEST_F(PackageDownloadTest, TheTestDigestComesFirstAndMustBeWellFormed) {
  server_.ServeAsset(PackageName(), package_);
  UpdateConfig config = Config(Release());
  // One digit short, one too many, and the right length with a character that is not hexadecimal:
  // 63 letters and a "g" make 64, so only the character check can refuse the last.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    config.test_asset_sha256 = bad;
    EXPECT_EQ(Download(config)->status.message, "The update test checksum is not valid.");
  }
  std::string upper = qlx::update::Sha256Hex(package_);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  config.test_asset_sha256 = upper;
  EXPECT_EQ(Download(config)->status.state, UpdateState::Ready);
  // Well formed, so it passes the format check and fails only on comparison, even though the
  // asset's own digest matches the served bytes.
  config.test_asset_sha256 = std::string(64, 'b');  // trusted over the asset's own digest
  EXPECT_EQ(Download(config)->status.message, "The downloaded update does not match its SHA-256 checksum.");
  config.test_asset_sha256 = "";  // empty: not given
  EXPECT_EQ(Download(config)->status.state, UpdateState::Ready);
}

TEST_F(PackageDownloadTest, BodiesLongerOrShorterThanDeclared) {
  ReleaseFixture release = Release();
  cvn::fixtures::HttpScript longer;
  // One byte over the margin of 1048576 that is accepted beyond the declared size. With a package
  // of 300 bytes the limit is 1048876 and the body 1048877, which is refused from the announced
  // length.
  longer.pattern_bytes = package_.size() + 1048577;
  server_.ServeAssetScript(PackageName(), longer);
  const std::string limit = std::to_string(package_.size() + 1048576);
  EXPECT_EQ(Download(Config(release))->status.message,
            "The server announced a download of " + std::to_string(package_.size() + 1048577) +
                " bytes, too large to hold (at most " + limit + " bytes are accepted).");
  longer.chunked = true;  // no length announced: the body ends at the limit
  server_.ServeAssetScript(PackageName(), longer);
  EXPECT_EQ(Download(Config(release))->status.message, "The server sent more data than expected.");

  // One byte short. The digest would not match either, but the length is reported first, which
  // tells a cut connection from altered contents.
  server_.ServeAsset(PackageName(), package_.substr(0, package_.size() - 1));
  EXPECT_EQ(Download(Config(release))->status.message, "The update download is incomplete.");
  EXPECT_TRUE(Workspaces().empty());
}

// A sign-in or error page served with status 200 where the package should be is named as such,
// whatever its length.
TEST_F(PackageDownloadTest, AWebPageInPlaceOfThePackageIsNamed) {
  // Starts with white space and an upper-case tag, and the padding makes it longer than the
  // declared size, while the other page is shorter. Neither may be reported as a length or
  // checksum error.
  const std::string padded = "\n  <HTML><head><title>404</title></head></HTML>" + std::string(package_.size(), ' ');
  for (const std::string& page : {std::string("<!DOCTYPE html>\n<html><body>Sign in</body></html>\n"), padded}) {
    server_.ServeAsset(PackageName(), page);
    auto controller = Download(Config(Release()));
    EXPECT_EQ(controller->status.message, "The server sent a web page instead of the update package.");
    EXPECT_TRUE(Workspaces().empty());
  }
}

TEST(LooksLikeAWebPage, TheStartOfAPageNotOfAPackage) {
  // Leading white space, a byte order mark and letter case are ignored, but the markup must come
  // first: "PK" before "<html>" is no page. A tag cut short, as in "<htm", does not count.
  const std::pair<std::string, bool> cases[] = {
      {"<!DOCTYPE html><html>", true},       {"<!doctype HTML>", true},
      {"\xEF\xBB\xBF<html lang=en>", true},   {" \r\n\t<html>", true},
      {"<HEAD><title>x</title>", true},      {"<body>", true},
      {"<?xml version=\"1.0\"?><Error>", true}, {"<!-- a comment -->", true},
      {"PK\x03\x04<html>", false},            {"", false},
      {"   ", false},                        {"html", false},
      {"<htm", false},                       {"{\"message\":\"Not Found\"}", false},
  };
  for (const auto& [bytes, page] : cases) EXPECT_EQ(qlx::update::LooksLikeAWebPage(bytes), page) << bytes;
}

// A write that fails while the package is stored (a file-size limit standing in for a full
// disk) fails the download with the cause named, and leaves no workspace.
TEST_F(PackageDownloadTest, APackageThatCannotBeStoredNamesTheCause) {
  std::string big;
  // The product stays below 2^32 for every i, and the cast keeps the low byte: i = 1 gives 7919 >>
  // 3 = 989, stored as 221. The entry uses method 0, so the archive holds all 300000 bytes and
  // exceeds the 65536 limit.
  for (std::uint32_t i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) >> 3);
  package_ = MakePackage({{"corvane_bundle", "new launcher", 8, 0100755u << 16}, {"data.bin", big, 0}});
  server_.ServeAsset(PackageName(), package_);
  // Declared outside the block so that the status can be examined after the limit object is gone.
  std::unique_ptr<UpdateController> controller;
  {
    cvn::fixtures::FileSizeLimit limit(64 * 1024);
    // Without the limit in force the download would succeed, and the failures below would mislead.
    ASSERT_TRUE(limit.applied());
    controller = Download(Config(Release()));
  }
  const std::string& message = controller->status.message;
  EXPECT_EQ(controller->status.state, UpdateState::Failed);
  EXPECT_EQ(message.rfind("Cannot write ", 0), 0u) << message;
  EXPECT_NE(message.find("update.zip (File too large)."), std::string::npos) << message;
  EXPECT_TRUE(Workspaces().empty());
}

// The launcher's programs are staged executable whatever the package stores, and nothing else
// is: a package made by a tool without Unix modes installs programs that run.
TEST_F(PackageDownloadTest, ProgramsAreStagedExecutableWhateverThePackageStores) {
  // The modes are the reverse of what is wanted: the program is stored without execute permission
  // and the text file with it.
  package_ =
      MakePackage({{"corvane_bundle", "new launcher", 8, 0100644u << 16}, {"readme.txt", "notes", 8, 0100755u << 16}});
  server_.ServeAsset(PackageName(), package_);
  auto controller = Download(Config(Release()));
  ASSERT_EQ(controller->status.state, UpdateState::Ready) << controller->status.message;
  struct stat info {};
  ASSERT_EQ(::stat((controller->workspace_dir() / "staging" / "corvane_bundle").c_str(), &info), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so none of these may be set
  // either.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((controller->workspace_dir() / "staging" / "readme.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(PackageDownloadTest, AMismatchLeavesNoWorkspaceAndARetryStartsAfresh) {
  std::string tampered = package_;
  // Flips one bit in the middle. The length stays as declared, so only the digest can reveal the
  // change.
  tampered[tampered.size() / 2] ^= 0x01;
  server_.ServeAsset(PackageName(), tampered);
  auto controller = Download(Config(Release()));
  EXPECT_EQ(controller->status.message, "The downloaded update does not match its SHA-256 checksum.");
  EXPECT_TRUE(Workspaces().empty());
  EXPECT_TRUE(controller->workspace_dir().empty());

  server_.ServeAsset(PackageName(), package_);
  EXPECT_FALSE(controller->Retry());
  // The retry runs as a job of the same controller, so its outcome is known only once polling has
  // ended.
  RunToEnd(*controller);
  EXPECT_EQ(controller->status.state, UpdateState::Ready);
  // The controller is still alive and holds its workspace. A second folder would mean that the
  // failed attempt had left one behind.
  EXPECT_EQ(Workspaces().size(), 1u);
}

TEST_F(PackageDownloadTest, WhatTheVerifiedPackageMustHold) {
  struct Case {
    std::vector<cvn::fixtures::PyZipEntry> entries;
    std::string message;
  };
  // The second row includes the launcher, so the protected path is the only thing left to object
  // to.
  const std::vector<Case> cases = {
      {{{"readme.txt", "no launcher"}}, "The update is missing corvane_bundle."},
      {{{"corvane_bundle", "x"}, {"saves/slot1", "x"}}, "The update archive contains a protected path: saves/slot1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Replaced before Release() is called, so the digest matches and the refusal comes from the
    // contents.
    package_ = MakePackage(c.entries);
    server_.ServeAsset(PackageName(), package_);
    EXPECT_EQ(Download(Config(Release()))->status.message, c.message);
    EXPECT_TRUE(Workspaces().empty());
  }
  // The digest is taken over this text too, so it passes verification and fails only when it is
  // opened as an archive.
  package_ = "a verified file that is no archive";
  server_.ServeAsset(PackageName(), package_);
  EXPECT_EQ(Download(Config(Release()))->status.message, "The downloaded update is not a valid ZIP archive.");
}

TEST_F(PackageDownloadTest, DownloadsAreRefusedUpFrontWhenTheyCannotBeInstalled) {
  server_.ServeAsset(PackageName(), package_);
  UpdateConfig other = Config(Release());
  other.package_kind = static_cast<qlx::update::PackageKind>(1);
  // Download() also expects the check to report Available, so an update that cannot be installed
  // is still offered, and the refusal comes when the download starts.
  auto controller = Download(other);
  EXPECT_EQ(controller->status.state, UpdateState::Failed);
  EXPECT_EQ(controller->status.message, "Automatic installation is not available for this package type.");
  EXPECT_FALSE(controller->status.retryable);

  UpdateConfig no_helper = Config(Release());
  no_helper.helper_present = false;
  no_helper.install_unavailable_reason = "The update helper is missing.";
  controller = Download(no_helper);
  EXPECT_EQ(controller->status.message, "The update helper is missing.");
  // Retrying starts from a new check here, unlike a missing digest, where the failed action is
  // Download.
  EXPECT_EQ(controller->failed_action(), qlx::update::UpdateAction::Check);
  // The server is shared, so this covers both controllers above: neither asked for the package.
  EXPECT_FALSE(PackageRequested());
  EXPECT_TRUE(Workspaces().empty());
}

TEST_F(PackageDownloadTest, WorkspaceNamesAndPlaces) {
  const auto first = qlx::update::CreateWorkspace(Install(), 77, 123);
  ASSERT_TRUE(first.error.empty()) << first.error;
  EXPECT_EQ(first.dir, Root() / "qlx-update-77-123");
  EXPECT_TRUE(fs::is_directory(first.dir / "staging") && fs::is_directory(first.dir / "backup"));
  // The plain name is taken by the folder made above, so the same two numbers now give a name with
  // the suffix -1.
  EXPECT_EQ(qlx::update::CreateWorkspace(Install(), 77, 123).dir, Root() / "qlx-update-77-123-1");
  // Takes the suffixes 2 to 999. With the plain name and -1 already in use, no candidate is left,
  // and the next call must give up rather than reuse a folder.
  for (int i = 2; i < 1000; ++i) fs::create_directory(Root() / ("qlx-update-77-123-" + std::to_string(i)));
  const auto full = qlx::update::CreateWorkspace(Install(), 77, 123);
  EXPECT_TRUE(full.dir.empty());
  EXPECT_EQ(full.error, "Cannot find a free temporary folder for the update.");

  // A temporary folder inside the installation creates nothing.
  const fs::path inside = Install() / "tmp";
  fs::create_directories(inside);
  ::setenv("TMPDIR", inside.c_str(), 1);
  const auto refused = qlx::update::CreateWorkspace(Install(), 77, 123);
  EXPECT_EQ(refused.error, "The update workspace cannot be inside the installation.");
  // Not even the per-user folder that normally holds the workspaces may appear, so the refusal has
  // to come before anything is created.
  EXPECT_TRUE(fs::is_empty(inside));
  ::setenv("TMPDIR", Temp().c_str(), 1);
}

TEST(PackageFileName, KeepsAShortPlainExtension) {
  EXPECT_EQ(qlx::update::PackageFileName("Corvane-v1.2.0-linux-x64.zip"), "update.zip");
  // Only the part after the last dot counts, so ".tar" is dropped.
  EXPECT_EQ(qlx::update::PackageFileName("pack.tar.gz"), "update.gz");
  EXPECT_EQ(qlx::update::PackageFileName("package"), "update.bin");
  EXPECT_EQ(qlx::update::PackageFileName("a.abcdefghijkl"), "update.bin");  // 13 with the dot
  // Twelve characters with the dot, the longest extension shown to be kept.
  EXPECT_EQ(qlx::update::PackageFileName("a.abcdefghijk"), "update.abcdefghijk");
  // The hyphen makes the extension unacceptable despite its short length, and the fallback "bin"
  // is used.
  EXPECT_EQ(qlx::update::PackageFileName("a.tar-gz"), "update.bin");
  // A lone dot counts as an extension with nothing after it and is kept, unlike a name with no dot
  // at all.
  EXPECT_EQ(qlx::update::PackageFileName("name."), "update.");
}

}  // namespace
