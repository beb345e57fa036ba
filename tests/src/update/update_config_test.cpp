// This product's update configuration: names, restart arguments, the helper test and the test
// variables of test mode.
#include "update/update_config.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/game_table.h"
#include "fixtures/release_json.h"
#include "fixtures/release_server.h"
#include "fixtures/temp_dir.h"
#include "qlx/file_util.h"
#include "update/update_controller.h"
#include "rex/testing/capture_sink.h"

namespace {

namespace fs = std::filesystem;
using qlx::update::SemanticVersion;

// Cleared before and after each test of the fixture. A test variable missing from this list could
// leak into tests that run later in the same process.
constexpr const char* kTestVariables[] = {"CVN_UPDATE_TEST", "CVN_UPDATE_TEST_CURRENT_VERSION",
                                          "CVN_UPDATE_TEST_RELEASE_JSON", "CVN_UPDATE_TEST_ASSET_SHA256"};

class UpdateConfigTest : public ::testing::Test {
 protected:
  // Before the test this removes values inherited from the shell; the same call in TearDown also
  // runs when an ASSERT has left the test early.
  void SetUp() override { ClearVariables(); }
  void TearDown() override { ClearVariables(); }
  static void ClearVariables() {
    for (const char* name : kTestVariables) ::unsetenv(name);
  }
  // Sets the three values and leaves the switch CVN_UPDATE_TEST alone, so a test can show what
  // they do with it on and off.
  static void SetTestValues() {
    ::setenv("CVN_UPDATE_TEST_CURRENT_VERSION", "0.0.1", 1);
    ::setenv("CVN_UPDATE_TEST_RELEASE_JSON", "/tmp/release fixture.json", 1);
    ::setenv("CVN_UPDATE_TEST_ASSET_SHA256", "ABC", 1);
  }
  // Copies the records at warning level in the order they were logged, which lets a test count
  // them and check them by index.
  static std::vector<rex::testing::CapturedRecord> Warnings(rex::testing::ScopedCapture& capture) {
    std::vector<rex::testing::CapturedRecord> warnings;
    for (const auto& record : capture.records()) {
      if (record.level == spdlog::level::warn) warnings.push_back(record);
    }
    return warnings;
  }

  // Starts empty, so MakeUpdateConfig finds no helper unless a test writes one.
  cvn::fixtures::TempDir install_{"cvn_install"};
};

TEST(UpdateAssetNames, UseTheVersionCoreAndThisPlatform) {
  const auto version = SemanticVersion::Parse("1.4.2");
  ASSERT_TRUE(version);
  EXPECT_EQ(cvn::UpdatePackageAssetName(*version), "Corvane-v1.4.2-linux-x64.zip");
  EXPECT_EQ(cvn::UpdateChecksumAssetName(*version), "Corvane-v1.4.2-linux-x64.sha256");
  // Pre-release and build parts stay out of the file name: 2.0.0-beta.1+7 is packaged as v2.0.0.
  const auto beta = SemanticVersion::Parse("2.0.0-beta.1+7");
  ASSERT_TRUE(beta);
  EXPECT_EQ(cvn::UpdatePackageAssetName(*beta), "Corvane-v2.0.0-linux-x64.zip");
}

TEST(UpdateRestartArguments, DropTheLauncherFlagsAndAskForTheLauncher) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(cvn::UpdateRestartArguments({"--cvn_skip_launcher=true", "--cvn_launcher_handoff=true", "--fullscreen=true"}),
            (Args{"--fullscreen=true", "--cvn_launcher=true"}));
  EXPECT_EQ(cvn::UpdateRestartArguments({}), (Args{"--cvn_launcher=true"}));
  // --cvn_launcher=false goes because of its name, whatever its value, or it would stand against
  // the flag added at the end. The match is by prefix, so --cvn_launcherx goes too. Empty
  // arguments and the order of the rest are kept.
  EXPECT_EQ(cvn::UpdateRestartArguments({"--cvn_launcher=false", "", "--cvn_game=cvn2", "--cvn_launcherx"}),
            (Args{"", "--cvn_game=cvn2", "--cvn_launcher=true"}));
}

TEST_F(UpdateConfigTest, DescribesThisBuild) {
  const qlx::update::UpdateConfig config = cvn::MakeUpdateConfig(install_.path());
  EXPECT_EQ(config.current_version, cvn::PortVersion());
  EXPECT_EQ(config.release_url, "https://" CVN_TEST_UPDATE_API_HOST "/repos/corvane-host/corvane/releases/latest");
  EXPECT_EQ(config.user_agent, "Corvane-Updater/" + cvn::PortVersion());
  EXPECT_EQ(config.package_kind, qlx::update::PackageKind::Zip);
  EXPECT_EQ(config.package_asset_name, &cvn::UpdatePackageAssetName);
  EXPECT_EQ(config.checksum_asset_name, &cvn::UpdateChecksumAssetName);
  EXPECT_EQ(config.install_dir, install_.path());
  EXPECT_EQ(config.restart_program, install_.path() / "corvane_bundle");
  // CurrentArguments gives the command line of the running process, here the test program's, so
  // the expected list is computed and not written out.
  EXPECT_EQ(config.restart_arguments, cvn::UpdateRestartArguments(qlx::update::CurrentArguments()));
  EXPECT_EQ(config.restart_arguments.back(), "--cvn_launcher=true");
  EXPECT_EQ(config.required_files,
            (std::vector<std::string>{"corvane_bundle", "corvane_cvn1", "corvane_cvn1_gold", "corvane_cvn2",
                                      "qlx-updater", "rexgpu-xenos.so", "corvane.toml",
                                      "assets/launcher/header-art-cvn1.png", "assets/launcher/header-art-cvn1-gold.png",
                                      "assets/launcher/header-art-cvn2.png", "licenses/THIRD-PARTY-LICENSES.txt"}));
  EXPECT_FALSE(config.allow_loopback_http);
  EXPECT_FALSE(config.test_release_json);
  EXPECT_FALSE(config.test_asset_sha256);
  ASSERT_TRUE(config.log);

  // Opened after the configuration is made, so the one record expected is the hello.
  rex::testing::ScopedCapture capture("core");
  config.log("hello");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Updater: hello");
  EXPECT_EQ(records[0].level, spdlog::level::info);
  // log takes text alone, so its records name the function that made the sink; log_at, tested
  // next, carries the caller's place.
  EXPECT_EQ(records[0].function, "cvn::MakeUpdateConfig");
}

// The update client's records used to name the sink in this file as their source, whatever
// part of the client they came from.
TEST_F(UpdateConfigTest, EachUpdateClientRecordNamesItsOwnSourceLine) {
  qlx::update::UpdateConfig config = cvn::MakeUpdateConfig(install_.path());
  // An unreadable version makes the constructor log one line without a check being started, which
  // gives a record from a known place.
  config.current_version = "not a version";
  ASSERT_TRUE(config.log_at);
  rex::testing::ScopedCapture capture("core");
  { const qlx::update::UpdateController controller(config); }
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Updater: Update check disabled: invalid local version");
  EXPECT_EQ(fs::path(records[0].file).filename(), "update_controller.cpp");
  // The exact line is left open, so edits to the controller do not break the test.
  EXPECT_GT(records[0].line, 1);
  EXPECT_EQ(records[0].function, "qlx::update::UpdateController::UpdateController");
}

TEST_F(UpdateConfigTest, TheHelperDecidesWhetherInstallingIsOffered) {
  const qlx::update::UpdateConfig missing = cvn::MakeUpdateConfig(install_.path());
  EXPECT_FALSE(missing.helper_present);
  EXPECT_EQ(missing.install_unavailable_reason,
            "The update helper is missing from this installation. Reinstall this release to enable automatic updates.");

  cvn::fixtures::WriteFile(install_.path() / "qlx-updater", "#!/bin/sh\n");
  // The helper is looked for when a configuration is made; the first one does not notice the new
  // file.
  const qlx::update::UpdateConfig present = cvn::MakeUpdateConfig(install_.path());
  EXPECT_TRUE(present.helper_present);
  EXPECT_TRUE(present.install_unavailable_reason.empty());
}

// A helper whose existence cannot be told (here a link loop) counts as missing and is logged;
// the launcher's construction never sees an exception.
TEST_F(UpdateConfigTest, AnUnanswerableHelperTestCountsAsMissing) {
  // The link points at itself, so following it ends in an error instead of a plain "not found",
  // and the throwing form of std::filesystem::exists would raise an exception.
  fs::create_symlink("qlx-updater", install_.path() / "qlx-updater");
  rex::testing::ScopedCapture capture("core");
  qlx::update::UpdateConfig config;
  ASSERT_NO_THROW(config = cvn::MakeUpdateConfig(install_.path()));
  EXPECT_FALSE(config.helper_present);
  EXPECT_FALSE(config.install_unavailable_reason.empty());
  const auto warnings = Warnings(capture);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("qlx-updater"), std::string::npos) << warnings[0].text;
}

#ifdef CVN_TEST_SEAMS  // folders that take no file are a test seam when the tests run as root
// An installation the updater could not write is no place to offer an install for: the
// download would end with the updater failing. The reason names the folder.
TEST_F(UpdateConfigTest, AnInstallationThatTakesNoFileOffersNoInstallAndSaysWhy) {
  cvn::fixtures::WriteFile(install_.path() / "qlx-updater", "#!/bin/sh\n");
  cvn::fixtures::WriteFile(install_.path() / "assets" / "launcher" / "header-art-cvn2.png", "png");
  const fs::path assets = install_.path() / "assets" / "launcher";
  // One folder at a time is made to refuse files. The second round shows that the assets folder is
  // tried as well, since the installation's root alone would pass.
  for (const fs::path& full : {install_.path(), assets}) {
    SCOPED_TRACE(full.string());
    ::setenv(qlx::testing::kFullFoldersVariable, full.c_str(), 1);
    rex::testing::ScopedCapture capture("core");
    const qlx::update::UpdateConfig config = cvn::MakeUpdateConfig(install_.path());
    ::unsetenv(qlx::testing::kFullFoldersVariable);
    // helper_present is false although the helper file is there: it says whether an install can be
    // offered, not merely whether the file exists.
    EXPECT_FALSE(config.helper_present);
    EXPECT_EQ(config.install_unavailable_reason,
              full.string() + " cannot be written, so this update cannot be installed here. Install it by hand from "
                              "the release page.");
    EXPECT_TRUE(Warnings(capture).empty()) << "said at the start, before any update was found";
    EXPECT_FALSE(fs::exists(full / ".write_test")) << "the test leaves nothing behind";
  }
  // The same installation passes once the variable is gone, so the refusals came from the folders.
  EXPECT_TRUE(cvn::MakeUpdateConfig(install_.path()).helper_present);
}

// A read-only installation says that it cannot take the update only when a check has found one:
// a start that finds none logs nothing about it.
TEST_F(UpdateConfigTest, AnInstallationThatTakesNoFileSaysSoOnlyWhenAnUpdateIsFound) {
  cvn::fixtures::WriteFile(install_.path() / "qlx-updater", "#!/bin/sh\n");
  const fs::path release_file = install_.path() / "release.json";
  ::setenv(qlx::testing::kFullFoldersVariable, install_.path().c_str(), 1);
  // The refusal is settled when the configuration is made. Both cases below copy it, although the
  // variable is already gone by then.
  const qlx::update::UpdateConfig unwritable = cvn::MakeUpdateConfig(install_.path());
  ::unsetenv(qlx::testing::kFullFoldersVariable);
  ASSERT_FALSE(unwritable.install_unavailable_reason.empty());
  struct Case {
    const char* latest;
    bool found;
  };
  // 0.0.1 is to count as old and 999.0.0 as new, so the cases need no change when the product's
  // version moves.
  for (const Case& c : {Case{"0.0.1", false}, Case{"999.0.0", true}}) {
    SCOPED_TRACE(c.latest);
    cvn::fixtures::WriteReleaseFixture(release_file,
                                       cvn::fixtures::MakeProductRelease(c.latest, "http://127.0.0.1:1/dl", 1000, ""));
    qlx::update::UpdateConfig config = unwritable;
    config.test_release_json = release_file;
    // The assets in the fixture have plain http addresses on loopback, which the check refuses
    // without this. Nothing is downloaded: the check reads the release file and stops.
    config.allow_loopback_http = true;
    rex::testing::ScopedCapture capture("core");
    qlx::update::UpdateController controller(config);
    controller.StartCheck(false);
    // 4000 rounds of 5 ms give the check 20 seconds. Poll takes over the finished task's result on
    // this thread, so waiting without it would not bring job() back to None.
    for (int i = 0; i < 4000 && controller.job() != qlx::update::JobKind::None; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      controller.Poll();
    }
    ASSERT_EQ(controller.job(), qlx::update::JobKind::None) << "the check did not end";
    EXPECT_EQ(controller.status.state,
              c.found ? qlx::update::UpdateState::Available : qlx::update::UpdateState::UpToDate);
    const auto warnings = Warnings(capture);
    if (!c.found) {
      // The streamed text is evaluated just when the expectation fails, and then there is a first
      // record to take.
      EXPECT_TRUE(warnings.empty()) << warnings.front().text;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    // The warning repeats the configuration's own sentence, so the log names the same folder and
    // reason.
    EXPECT_EQ(warnings[0].text, "Updater: " + unwritable.install_unavailable_reason);
    EXPECT_EQ(fs::path(warnings[0].file).filename(), "update_controller.cpp");
  }
}
#endif

TEST_F(UpdateConfigTest, TestVariablesApplyOnlyWhenTheSwitchIsExactlyOne) {
  SetTestValues();
  // Spellings that a looser test would take for yes: 01 as a number, true and yes as words, and 1
  // with a space on either side.
  for (const char* off : {"", "0", "01", "true", "yes", "1 ", " 1"}) {
    SCOPED_TRACE(std::string("CVN_UPDATE_TEST=") + off);
    ::setenv("CVN_UPDATE_TEST", off, 1);
    rex::testing::ScopedCapture capture("core");
    const qlx::update::UpdateConfig config = cvn::MakeUpdateConfig(install_.path());
    EXPECT_EQ(config.current_version, cvn::PortVersion());
    EXPECT_FALSE(config.allow_loopback_http);
    EXPECT_FALSE(config.test_release_json);
    EXPECT_FALSE(config.test_asset_sha256);
    // A value that is left unused must not be logged as an override.
    EXPECT_TRUE(Warnings(capture).empty());
  }
  ::unsetenv("CVN_UPDATE_TEST");
  EXPECT_FALSE(cvn::MakeUpdateConfig(install_.path()).test_release_json);
}

TEST_F(UpdateConfigTest, EachTestOverrideIsLoggedAsAWarning) {
  SetTestValues();
  ::setenv("CVN_UPDATE_TEST", "1", 1);
  rex::testing::ScopedCapture capture("core");
  const qlx::update::UpdateConfig config = cvn::MakeUpdateConfig(install_.path());
  EXPECT_EQ(config.current_version, "0.0.1");
  // The user agent keeps the real version: the override changes what the build compares itself
  // with, not how it introduces itself to the server.
  EXPECT_EQ(config.user_agent, "Corvane-Updater/" + cvn::PortVersion());
  ASSERT_TRUE(config.test_release_json);
  EXPECT_EQ(*config.test_release_json, fs::path("/tmp/release fixture.json"));
  EXPECT_TRUE(config.allow_loopback_http);
  EXPECT_EQ(config.test_asset_sha256, std::optional<std::string>("ABC"));  // carried unchecked
  // One warning for each override, in the order version, release file, digest, so the log shows
  // that the run was not a normal one.
  const auto warnings = Warnings(capture);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].text, "Updater test mode: reporting version 0.0.1");
  EXPECT_NE(warnings[1].text.find("/tmp/release fixture.json"), std::string::npos);
  EXPECT_NE(warnings[2].text.find("ABC"), std::string::npos);
  for (const auto& warning : warnings) EXPECT_EQ(warning.function, "cvn::MakeUpdateConfig");
}

TEST_F(UpdateConfigTest, EmptyTestVariablesCountAsUnset) {
  ::setenv("CVN_UPDATE_TEST", "1", 1);
  ::setenv("CVN_UPDATE_TEST_CURRENT_VERSION", "", 1);
  ::setenv("CVN_UPDATE_TEST_RELEASE_JSON", "", 1);
  ::setenv("CVN_UPDATE_TEST_ASSET_SHA256", "", 1);
  rex::testing::ScopedCapture capture("core");
  const qlx::update::UpdateConfig config = cvn::MakeUpdateConfig(install_.path());
  EXPECT_EQ(config.current_version, cvn::PortVersion());
  EXPECT_FALSE(config.test_release_json);
  // Plain http on loopback comes with the release fixture and not with the switch: here the switch
  // is 1, yet without a fixture file it stays off.
  EXPECT_FALSE(config.allow_loopback_http);
  EXPECT_FALSE(config.test_asset_sha256);
  EXPECT_TRUE(Warnings(capture).empty());
}

}  // namespace
