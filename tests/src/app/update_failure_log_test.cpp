// A failed update with detailed logging off: what the user saw fail stays in the session log, and
// the log stays at the exit so there is something to send; a check nobody asked for that fails
// stays as quiet as before.
#include <filesystem>
#include <functional>
#include <string>

#include "diagnostics/session_log.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "src/update/download_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvn::testing::PackageDownloadTest;
using qlx::update::UpdateConfig;
using qlx::update::UpdateController;
using qlx::update::UpdateState;

// Adds a real log file, with detailed logging off, to the download fixture. SetUp and TearDown are
// also called from inside the test, once per case, so each must leave the state ready for the
// other.
class UpdateFailureLogTest : public PackageDownloadTest {
 protected:
  void SetUp() override {
    PackageDownloadTest::SetUp();
    // The counter outlives a TearDown and SetUp pair, so each case writes to a new file and reads
    // only its own records.
    log_file_ = temp_.path() / "logs" / ("corvane_00" + std::to_string(++runs_) + ".log");
    rex::LogOptions options;
    // Logger, level and text are joined by bars; the search for "core|error|Updater: ..." below
    // depends on this pattern.
    options.pattern = "%n|%l|%v";
    options.console_level = spdlog::level::off;
    ASSERT_TRUE(rex::InitLogging(log_file_, options));
    rex::cvar::SetFlagByName("log_file", log_file_.string());
    rex::cvar::SetFlagByName("detailed_logging", "false");
    cvn::ConfigureLogSinks();
    cvn::testing::ResetSessionEnd();
  }
  void TearDown() override {
    cvn::RestoreSessionFileSink();
    rex::ShutdownLogging();
    rex::cvar::ResetToDefault("log_file");
    rex::cvar::ResetToDefault("detailed_logging");
    cvn::testing::ResetSessionEnd();
    PackageDownloadTest::TearDown();
  }
  // The fixture's release, logging as this product's update client does.
  UpdateConfig ProductConfig() {
    UpdateConfig config = Config(Release());
    const UpdateConfig product = cvn::MakeUpdateConfig(Install());
    // Only the four logging callbacks come from the product; the release source and the rest stay
    // with the fixture.
    config.log = product.log;
    config.log_at = product.log_at;
    config.warn_at = product.warn_at;
    config.error_at = product.error_at;
    return config;
  }

  fs::path log_file_;
  int runs_ = 0;
};

TEST_F(UpdateFailureLogTest, AFailureTheUserSawKeepsItsRecordAndTheLog) {
  struct Case {
    const char* name;
    std::function<void(UpdateConfig&)> prepare;
    std::function<void(UpdateController&)> run;
    bool kept;
  };
  const auto no_feed = [this](UpdateConfig& config) {
    config.test_release_json = temp_.path() / "no such release.json";
  };
  const auto check = [](bool asked) {
    // Captures asked by value, because the returned function runs after the outer call has ended.
    return [asked](UpdateController& controller) {
      controller.StartCheck(asked);
      RunToEnd(controller);
    };
  };
  const Case cases[] = {
      {"a check nobody asked for", no_feed, check(false), false},
      {"a check the user asked for", no_feed, check(true), true},
      {"a download (the package is not served)", [](UpdateConfig&) {},
       [](UpdateController& controller) {
         controller.StartCheck(false);
         RunToEnd(controller);
         // ASSERT returns from this lambda only, so the checks after run() in the loop still
         // execute.
         ASSERT_EQ(controller.status.state, UpdateState::Available);
         controller.StartDownload();
         RunToEnd(controller);
       },
       true},
      {"an install (the updater went away)",
       [this](UpdateConfig&) { server_.ServeAsset(PackageName(), package_); },
       [this](UpdateController& controller) {
         controller.StartCheck(false);
         RunToEnd(controller);
         controller.StartDownload();
         RunToEnd(controller);
         ASSERT_EQ(controller.status.state, UpdateState::Ready) << controller.status.message;
         // Removed only once the state is Ready: the missing updater is then first met by
         // StartInstall, which returns false.
         fs::remove(Install() / "qlx-updater");
         EXPECT_FALSE(controller.StartInstall());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once and will run TearDown once at the end. Tearing down
    // first keeps the calls paired.
    TearDown();
    SetUp();
    UpdateConfig config = ProductConfig();
    c.prepare(config);
    {
      // The inner scope destroys the controller before the log is flushed and read.
      UpdateController controller(std::move(config));
      c.run(controller);
      // A failed check that nobody asked for goes back to Idle instead of showing Failed.
      const UpdateState expected = c.kept ? UpdateState::Failed : UpdateState::Idle;
      EXPECT_EQ(controller.status.state, expected) << controller.status.message;
    }
    // Records may still be buffered; without the flush the file read next could lack them.
    rex::FlushLogging();
    const std::string text = cvn::fixtures::ReadFile(log_file_);
    EXPECT_EQ(text.find("core|error|Updater: Update error: ") != std::string::npos, c.kept) << text;
    EXPECT_EQ(text.find("Update check failed"), std::string::npos) << "the minimal log stays quiet: " << text;
    // An empty result means there is no log to discard at the exit, so it must be empty exactly
    // when the failure is kept.
    EXPECT_EQ(cvn::DiscardableSessionLog().empty(), c.kept) << "the log kept at the exit";
  }
}

}  // namespace
