// The release check through the controller, with a real task and Poll driven until the job
// ends: the feed over https from the loopback server, or a fixture file as in test mode.
#include "update/update_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/release_server.h"
#include "fixtures/temp_dir.h"
#include "qlx/update/updater_install.h"
#include "update/update_config.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cvn::fixtures::ReleaseAssetFixture;
using cvn::fixtures::ReleaseFixture;
using cvn::fixtures::ReleaseServer;
using qlx::update::UpdateAction;
using qlx::update::UpdateConfig;
using qlx::update::UpdateController;
using qlx::update::UpdateState;

constexpr std::int64_t kMiB = 1048576;

// A test makes a configuration with Config or FixtureConfig, starts a controller on it and polls
// from the test's own thread until no job is left, then reads the status and the collected log.
class UpdateControllerTest : public ::testing::Test {
 protected:
  // Loopback is taken out of any proxy, TMPDIR moves into temp_ so that the updater's workspaces
  // end up in the test's folder, and the test certificate authority is added, without which the
  // https feed would fail verification.
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // Copied into a string first: the pointer from getenv may not survive the setenv that follows.
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
    qlx::testing::SetHttpExtraCaFile(cvn::fixtures::MakeTestCertificates().ca_pem.string());
  }
  void TearDown() override {
    qlx::testing::SetHttpExtraCaFile("");
    // Nothing saved means that TMPDIR was unset or empty before, so it is removed rather than set
    // to nothing.
    if (saved_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }
  }

  // An installation at 1.0.0 that reads the feed over https from server_. helper_present is set by
  // hand, as no helper file exists, and install_dir is named but not created; a test that needs
  // the folder makes it.
  UpdateConfig Config() {
    UpdateConfig config;
    config.current_version = "1.0.0";
    config.release_url = server_.ReleaseUrl();
    config.user_agent = "Corvane-Updater/1.0.0";
    config.package_asset_name = &cvn::UpdatePackageAssetName;
    config.checksum_asset_name = &cvn::UpdateChecksumAssetName;
    config.install_dir = temp_.path() / "install";
    config.helper_present = true;
    // The sink writes into the fixture through this, so a controller must not outlive the test
    // that made it.
    config.log = [this](const std::string& text) { log_.push_back(text); };
    return config;
  }
  // The same configuration reading the release from a fixture file.
  UpdateConfig FixtureConfig(const ReleaseFixture& release) {
    UpdateConfig config = Config();
    const fs::path file = temp_.path() / "release.json";
    cvn::fixtures::WriteReleaseFixture(file, release);
    // With a fixture file the feed is not asked. The file name is the same for each call, so a
    // second release replaces the first.
    config.test_release_json = file;
    // Release gives its assets plain http addresses on loopback; without this flag the check would
    // refuse them.
    config.allow_loopback_http = true;
    return config;
  }
  ReleaseFixture Release(std::string_view version, std::int64_t size = 1000) {
    return cvn::fixtures::MakeProductRelease(version, "http://127.0.0.1:1/dl", size, "");
  }

  // Polls until job() is None, with 20 seconds as the limit; Poll is what brings the finished
  // task's result into status. The function is void because ASSERT returns without a value, and on
  // a timeout it leaves this function alone while the calling test goes on.
  static void RunToEnd(UpdateController& controller) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    controller.Poll();
    while (controller.job() != qlx::update::JobKind::None && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
      controller.Poll();
    }
    ASSERT_EQ(controller.job(), qlx::update::JobKind::None) << "the job did not end";
  }
  // A check of `config`, asked for or not, run to its end.
  std::unique_ptr<UpdateController> Check(UpdateConfig config, bool user_requested) {
    auto controller = std::make_unique<UpdateController>(std::move(config));
    controller->StartCheck(user_requested);
    RunToEnd(*controller);
    return controller;
  }
  bool Logged(std::string_view text) const {
    for (const std::string& line : log_) {
      if (line == text) return true;
    }
    return false;
  }

  cvn::fixtures::TempDir temp_{"cvn_update"};
  std::string saved_tmpdir_;
  ReleaseServer server_;
  std::vector<std::string> log_;
};

// The updater that restarted the launcher could not install: the launcher says why once, with
// the updater's log named in its own log, and not again at the next start.
TEST_F(UpdateControllerTest, TheUpdatersFailureIsShownOnceWithItsLogNamed) {
  fs::create_directories(temp_.path() / "install");
  ASSERT_TRUE(qlx::update::WriteInstallFailureNote(
      temp_.path() / "install",
      {"The installation holds something other than a file at b.dll.", "/tmp/ws/updater.log"}));
  server_.ServeRelease(cvn::fixtures::MakeProductRelease("1.2.0", server_.AssetBase(), 1000, ""));
  auto controller = Check(Config(), false);
  EXPECT_EQ(controller->status.state, UpdateState::Available);
  // The status gets the reason alone; the path of the updater's log goes into the launcher's log
  // line below.
  EXPECT_EQ(controller->status.last_install_failure,
            "The last update could not be installed: The installation holds something other than a file at b.dll.");
  EXPECT_TRUE(Logged("The last update could not be installed: The installation holds something other than a file "
                     "at b.dll. The updater's log: /tmp/ws/updater.log"))
      << ::testing::PrintToString(log_);
  // Reading the note removes it, which is what makes it show once: the second controller finds
  // nothing.
  EXPECT_FALSE(fs::exists(temp_.path() / "install" / qlx::update::kInstallFailureNote));
  EXPECT_EQ(UpdateController(Config()).status.last_install_failure, "");
}

// An installation the updater could not write took no note: the launcher finds it in this
// user's folder of workspaces instead, for its own installation only.
TEST_F(UpdateControllerTest, TheFailureOfAReadOnlyInstallationIsFoundInTheWorkspaces) {
  // The folder of workspaces lies under TMPDIR, which SetUp points at temp_, and carries the
  // effective user id in its name.
  const fs::path workspaces = temp_.path() / ("qlx-updates-" + std::to_string(::geteuid()));
  fs::create_directories(workspaces);
  fs::permissions(workspaces, fs::perms::owner_all);
  // A plain file in the folder's place stops the note even for root, whom read-only permissions
  // would not hold back.
  cvn::fixtures::WriteFile(temp_.path() / "install", "a file where the folder should be: it takes no note");
  ASSERT_TRUE(qlx::update::WriteInstallFailureNote(
      temp_.path() / "install", {"The program folder cannot be written.", "/tmp/ws/updater.log"}, workspaces));
  // The other installation is asked first: it must neither show the note nor use it up, since the
  // next controller still expects it.
  UpdateConfig other = Config();
  other.install_dir = temp_.path() / "another installation";
  EXPECT_EQ(UpdateController(other).status.last_install_failure, "");
  EXPECT_EQ(UpdateController(Config()).status.last_install_failure,
            "The last update could not be installed: The program folder cannot be written.");
  EXPECT_EQ(UpdateController(Config()).status.last_install_failure, "") << "shown once";
}

TEST_F(UpdateControllerTest, ANewerReleaseOverHttpsIsAvailable) {
  ReleaseFixture release = cvn::fixtures::MakeProductRelease("1.2.0", server_.AssetBase(), 1000, "");
  release.html_url = "https://example.invalid/releases/v1.2.0";
  server_.ServeRelease(release);
  auto controller = Check(Config(), false);
  const auto& status = controller->status;
  EXPECT_EQ(status.state, UpdateState::Available) << ::testing::PrintToString(log_);
  EXPECT_EQ(status.latest_version, "1.2.0");
  EXPECT_EQ(status.current_version, "1.0.0");
  EXPECT_EQ(status.release_page, "https://example.invalid/releases/v1.2.0");
  EXPECT_EQ(status.package_name, "Corvane-v1.2.0-linux-x64.zip");
  EXPECT_FALSE(status.user_requested);
  EXPECT_EQ(status.progress, -1.0f);
  ASSERT_TRUE(controller->package_asset() && controller->checksum_asset());
  EXPECT_EQ(controller->checksum_asset()->name, "Corvane-v1.2.0-linux-x64.sha256");
  EXPECT_TRUE(Logged("Update available: 1.2.0 (current 1.0.0)"));

  // One request in all: the check fetches the release document and opens neither asset.
  const auto requests = server_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "Corvane-Updater/1.0.0");
  EXPECT_EQ(requests[0].Header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(requests[0].Header("X-GitHub-Api-Version"), "2022-11-28");

  // A controller never checks again once something is found.
  controller->StartCheck(true);
  EXPECT_EQ(controller->status.state, UpdateState::Available);
  EXPECT_EQ(controller->job(), qlx::update::JobKind::None);
}

TEST_F(UpdateControllerTest, AFailedCheckIsSilentUnlessAskedFor) {
  // No route: the server answers 404.
  auto quiet = Check(Config(), false);
  // A check nobody asked for goes back to Idle and leaves its reason in the log alone; the one
  // below turns the same answer into Failed with a message. The log lines start differently as
  // well, "Update check failed" against "Update error".
  EXPECT_EQ(quiet->status.state, UpdateState::Idle);
  EXPECT_TRUE(quiet->status.message.empty());
  EXPECT_TRUE(Logged("Update check failed: The server answered 404.")) << ::testing::PrintToString(log_);

  log_.clear();
  auto asked = Check(Config(), true);
  const auto& status = asked->status;
  EXPECT_EQ(status.state, UpdateState::Failed);
  EXPECT_EQ(status.message, "The server answered 404.");
  EXPECT_TRUE(status.check_failed);
  EXPECT_TRUE(status.retryable);
  // The failure clears the flag, so Retry has to set it anew, as the expectation after it shows.
  EXPECT_FALSE(status.user_requested);
  EXPECT_EQ(asked->failed_action(), UpdateAction::Check);
  EXPECT_TRUE(Logged("Update error: The server answered 404."));

  // Retry repeats the check as asked for by the user; now the feed answers.
  server_.ServeRelease(Release("1.0.0"));
  // False here does not mean that nothing started: the check is running, as the next line shows.
  // The same value comes back below from a call outside Failed that does nothing.
  EXPECT_FALSE(asked->Retry());
  EXPECT_EQ(asked->status.state, UpdateState::Checking);
  EXPECT_TRUE(asked->status.user_requested);
  RunToEnd(*asked);
  EXPECT_EQ(asked->status.state, UpdateState::UpToDate);
  EXPECT_FALSE(asked->Retry());  // outside Failed
}

TEST_F(UpdateControllerTest, ReleasesThatAreNotNewerOrNotFinalAreNotOffered) {
  struct Case {
    const char* name;
    std::string tag;
    bool draft = false;
    bool prerelease = false;
  };
  // The draft and the two pre-releases are turned down for what they are, although their versions
  // are newer; the rest for their order. 1.0.0+7 equals 1.0.0, as semantic versioning leaves build
  // data out of the comparison.
  const std::vector<Case> cases = {
      {"draft", "v2.0.0", true, false},          {"prerelease flag", "v2.0.0", false, true},
      {"pre-release tag", "v2.0.0-beta.1", false, false}, {"same version", "v1.0.0", false, false},
      {"older version", "v0.9.9", false, false},  {"same version with build", "1.0.0+7", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The assets keep the names of 2.0.0 while the tag changes. The mismatch does not matter,
    // because a release that is turned down ends the check before an asset is chosen.
    ReleaseFixture release = Release("2.0.0");
    release.tag = c.tag;
    release.draft = c.draft;
    release.prerelease = c.prerelease;
    log_.clear();
    auto controller = Check(FixtureConfig(release), true);
    EXPECT_EQ(controller->status.state, UpdateState::UpToDate) << controller->status.message;
    EXPECT_FALSE(controller->package_asset().has_value());
    // release() still holds the parsed document after a refusal, so package_asset() is the one
    // that tells whether something is offered.
    EXPECT_TRUE(controller->release().has_value());
    EXPECT_TRUE(Logged("No update available"));
  }
}

// The package size must fit what the download and the unpacking accept: a ZIP package is read
// whole and refused above the archive limit, so the check does not offer one above it.
TEST_F(UpdateControllerTest, PackageSizesAreBoundedByWhatTheDownloadAccepts) {
  struct Case {
    std::int64_t size;
    qlx::update::PackageKind kind;
    bool offered;
  };
  const auto zip = qlx::update::PackageKind::Zip;
  // Given by number: the cases need a kind other than ZIP, for which the higher limit of 1024 MiB
  // applies.
  const auto other = static_cast<qlx::update::PackageKind>(1);
  // Both limits are inclusive: 536870912 bytes are offered as ZIP and one byte more is not;
  // 1073741824 bytes are refused as ZIP and accepted as the other kind.
  const std::vector<Case> cases = {
      {0, zip, false},           {1, zip, true},           {512 * kMiB, zip, true},   {512 * kMiB + 1, zip, false},
      {1024 * kMiB, zip, false}, {1024 * kMiB, other, true}, {1024 * kMiB + 1, other, false}, {-1, zip, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ReleaseFixture release = Release("1.2.0", c.size);
    UpdateConfig config = FixtureConfig(release);
    config.package_kind = c.kind;
    auto controller = Check(std::move(config), true);
    if (c.offered) {
      EXPECT_EQ(controller->status.state, UpdateState::Available) << controller->status.message;
    } else {
      EXPECT_EQ(controller->status.state, UpdateState::Failed);
      // A negative size is refused by the release parser already.
      if (c.size == 0) {
        EXPECT_EQ(controller->status.message, "The update package has an invalid size.");
      } else if (c.size > 0) {
        EXPECT_EQ(controller->status.message.rfind("The update package is too large: ", 0), 0u);
      }
    }
  }
}

// A package over the limit says it is too large and by how much.
TEST(PackageSizeProblem, SaysWhatIsWrongWithTheSize) {
  EXPECT_EQ(qlx::update::PackageSizeProblem(0, 1000), "The update package has an invalid size.");
  // An empty answer means that the size is accepted, and the limit itself still is: 1000 passes,
  // while 1001 is 1 byte over, written in the singular.
  EXPECT_EQ(qlx::update::PackageSizeProblem(1, 1000), "");
  EXPECT_EQ(qlx::update::PackageSizeProblem(1000, 1000), "");
  EXPECT_EQ(qlx::update::PackageSizeProblem(1001, 1000),
            "The update package is too large: 1001 bytes, 1 byte over the limit of 1000 bytes.");
  EXPECT_EQ(qlx::update::PackageSizeProblem(536870912 + 4096, 536870912),
            "The update package is too large: 536875008 bytes, 4096 bytes over the limit of 536870912 bytes.");
}

TEST_F(UpdateControllerTest, AssetProblemsFailTheCheckWithTheirSentence) {
  struct Case {
    const char* name;
    std::function<void(ReleaseFixture&, UpdateConfig&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"package missing", [](ReleaseFixture& r, UpdateConfig&) { r.assets.erase(r.assets.begin()); },
       "The latest release does not include Corvane-v1.2.0-linux-x64.zip."},
      {"package over http elsewhere", [](ReleaseFixture& r, UpdateConfig&) { r.assets[0].url = "http://example.invalid/p.zip"; },
       "The update package address is not secure."},
      {"package over http without permission",
       [](ReleaseFixture&, UpdateConfig& c) { c.allow_loopback_http = false; }, "The update package address is not secure."},
      {"checksum over http elsewhere", [](ReleaseFixture& r, UpdateConfig&) { r.assets[1].url = "http://example.invalid/c"; },
       "The checksum address is not secure."},
      {"no package name", [](ReleaseFixture&, UpdateConfig& c) { c.package_asset_name = nullptr; },
       "The updater has no package name for this build."},
      {"bad document", [](ReleaseFixture& r, UpdateConfig&) { r.tag = "release-1"; },
       "The release tag is not a semantic version: release-1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseFixture release = Release("1.2.0");
    UpdateConfig unused;
    // change runs twice because the release has to be altered before FixtureConfig writes it to
    // the file, and the configuration exists just after that. The first run spends its
    // configuration change on unused, the second its release change on scratch.
    c.change(release, unused);
    UpdateConfig config = FixtureConfig(release);
    // With two assets at the start, the case that erases the package still finds one left to erase
    // in this copy.
    ReleaseFixture scratch = release;
    c.change(scratch, config);
    auto controller = Check(std::move(config), true);
    EXPECT_EQ(controller->status.state, UpdateState::Failed);
    EXPECT_EQ(controller->status.message, c.message);
    EXPECT_TRUE(controller->status.retryable);
  }
}

TEST_F(UpdateControllerTest, AChecksumNameWithoutItsAssetStillOffersThePackage) {
  ReleaseFixture release = Release("1.2.0");
  // The last asset is the checksum, as the package comes first. Its absence does not stop the
  // offer, so whoever uses checksum_asset() must allow for none.
  release.assets.pop_back();
  // A page address without https is dropped, and the status then has none to open.
  release.html_url = "http://example.invalid/plain";
  auto controller = Check(FixtureConfig(release), false);
  EXPECT_EQ(controller->status.state, UpdateState::Available);
  EXPECT_FALSE(controller->checksum_asset().has_value());
  EXPECT_TRUE(controller->status.release_page.empty());
}

TEST_F(UpdateControllerTest, AnInsecureReleaseAddressIsRefusedWithoutARequest) {
  cvn::fixtures::HttpTestServer plain;
  plain.Route(cvn::fixtures::kReleasePath,
              cvn::fixtures::HttpScript{200, {}, {}, cvn::fixtures::MakeReleaseJson(Release("1.2.0"))});
  UpdateConfig config = Config();
  config.release_url = plain.Url(cvn::fixtures::kReleasePath);
  config.allow_loopback_http = true;  // for assets only, never for the feed
  auto controller = Check(std::move(config), true);
  // The address is judged before anything is opened, so the server sees not even a connection.
  EXPECT_EQ(controller->status.message, "The update address is not secure.");
  EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(UpdateControllerTest, TheReleaseFixtureIsBoundedLikeTheResponse) {
  UpdateConfig config = Config();
  config.test_release_json = temp_.path() / "absent.json";
  // The controller is a temporary here: its status is read before the full expression ends and
  // destroys it.
  EXPECT_EQ(Check(config, true)->status.message, "Cannot read the release fixture.");

  // Exactly the limit is read (and then parsed: padding after the document is white space).
  std::string document = cvn::fixtures::MakeReleaseJson(Release("1.2.0"));
  // Pads the document with spaces to 4 * 1048576 = 4194304 bytes. The step after this adds one
  // more, and that file is refused whole instead of being cut at the limit.
  document.resize(static_cast<std::size_t>(4 * kMiB), ' ');
  cvn::fixtures::WriteFile(temp_.path() / "limit.json", document);
  config.test_release_json = temp_.path() / "limit.json";
  config.allow_loopback_http = true;
  EXPECT_EQ(Check(config, true)->status.state, UpdateState::Available);

  document.push_back(' ');
  cvn::fixtures::WriteFile(temp_.path() / "over.json", document);
  config.test_release_json = temp_.path() / "over.json";
  EXPECT_EQ(Check(config, true)->status.message, "The release response is too large.");
  EXPECT_EQ(server_.server().connections(), 0u);  // a fixture never reaches the network
}

TEST_F(UpdateControllerTest, AnUnreadableLocalVersionDisablesTheCheck) {
  UpdateConfig config = Config();
  config.current_version = "not a version";
  UpdateController controller(std::move(config));
  EXPECT_EQ(controller.status.state, UpdateState::Failed);
  EXPECT_EQ(controller.status.message, "This build's version could not be read.");
  EXPECT_FALSE(controller.status.retryable);
  EXPECT_TRUE(Logged("Update check disabled: invalid local version"));
  // Failed is otherwise a state from which a check may start. Here the version stays unreadable,
  // so StartCheck and Retry start no job and leave the message as it was.
  controller.StartCheck(true);
  EXPECT_EQ(controller.job(), qlx::update::JobKind::None);
  EXPECT_FALSE(controller.Retry());
  EXPECT_EQ(controller.status.message, "This build's version could not be read.");
}

TEST_F(UpdateControllerTest, ATaskThatCannotStartFailsTheCheck) {
  // The switch is not tied to one controller, so it goes back off before the first expectation.
  // Neither controller is polled: StartCheck itself reports that the task could not start.
  qlx::testing::FailThreadCreation(true);
  UpdateController quiet(Config());
  quiet.StartCheck(false);
  UpdateController asked(Config());
  asked.StartCheck(true);
  qlx::testing::FailThreadCreation(false);
  EXPECT_EQ(quiet.status.state, UpdateState::Idle);
  EXPECT_TRUE(Logged("Update check failed: The update check could not start."));
  EXPECT_EQ(asked.status.state, UpdateState::Failed);
  EXPECT_EQ(asked.status.message, "The update check could not start.");
  EXPECT_EQ(asked.job(), qlx::update::JobKind::None);
}

TEST_F(UpdateControllerTest, ACheckRunsOnlyFromIdleOrFailed) {
  // A slow feed keeps the first check running while a second is asked for.
  cvn::fixtures::HttpScript slow{200, {}, {}, cvn::fixtures::MakeReleaseJson(Release("1.0.0"))};
  // The headers are held back for 300 ms, which keeps the first check under way while the second
  // is asked for.
  slow.header_delay_ms = 300;
  server_.ServeReleaseScript(slow);
  UpdateController controller(Config());
  controller.StartCheck(false);
  controller.Poll();
  EXPECT_EQ(controller.status.state, UpdateState::Checking);
  controller.StartCheck(true);
  // The second request is dropped entirely: it does not turn the running check into one that the
  // user asked for, and the server sees a single request.
  EXPECT_FALSE(controller.status.user_requested);
  RunToEnd(controller);
  EXPECT_EQ(controller.status.state, UpdateState::UpToDate);
  EXPECT_EQ(server_.server().requests().size(), 1u);
}

TEST(MakeRequestOptions, CarriesTheAgentLimitsAndServiceHeaders) {
  UpdateConfig config;
  config.user_agent = "";
  // The two arguments are the total time in ms and the byte limit and go through unchanged; the
  // connect and receive limits come from MakeRequestOptions itself.
  const qlx::HttpOptions options = qlx::update::MakeRequestOptions(config, 20000, 65536);
  EXPECT_EQ(options.user_agent, "");
  EXPECT_EQ(options.connect_timeout_ms, 15000);
  EXPECT_EQ(options.receive_timeout_ms, 30000);
  EXPECT_EQ(options.total_timeout_ms, 20000);
  EXPECT_EQ(options.max_bytes, 65536);
  EXPECT_EQ(options.expected_bytes, 0);
  ASSERT_EQ(options.headers.size(), 2u);
  EXPECT_EQ(options.headers[0].name, "Accept");
  EXPECT_EQ(options.headers[0].value, "application/vnd.github+json");
  EXPECT_EQ(options.headers[1].name, "X-GitHub-Api-Version");
  EXPECT_EQ(options.headers[1].value, "2022-11-28");
}

}  // namespace
