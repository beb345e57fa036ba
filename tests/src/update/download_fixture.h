// A release of 1.2.0 with a package served on the loopback server, and a controller driven
// through check and download, for the download and hand-off tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/python_zip.h"
#include "fixtures/release_server.h"
#include "fixtures/temp_dir.h"
#include "qlx/update/sha256.h"
#include "update/update_config.h"
#include "update/update_controller.h"
#include "update/update_workspace.h"

namespace cvn::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cvn::fixtures::ReleaseFixture;
using qlx::update::UpdateConfig;
using qlx::update::UpdateController;
using qlx::update::UpdateState;

// Gives each test a private temporary tree, a loopback server and a default package, and drives a
// real controller through them. SetUp points TMPDIR into the tree, so the workspaces that the
// updater creates land under Root(), where Workspaces() counts them. A test serves bytes under
// PackageName(), builds a Release() and a Config() from the current package, and passes the config
// to Download(). That runs the check and then the download, each polled to its end by RunToEnd().
// Config() binds the log to the fixture, so a controller must not outlive it.
class PackageDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // Read before TMPDIR is overwritten below, so that TearDown can put it back. An empty value is
    // treated like an unset one, and TearDown then unsets the variable.
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    fs::create_directories(Temp());
    ::setenv("TMPDIR", Temp().c_str(), 1);
    cvn::fixtures::WriteFile(Install() / "qlx-updater", "#!/bin/sh\n");
    // Method 8 is deflate, and the high half of the attributes holds the Unix mode: 0100755 is a
    // regular file with mode 0755.
    package_ = MakePackage({{"corvane_bundle", "new launcher", 8, 0100755u << 16}, {"readme.txt", "notes", 8}});
  }
  void TearDown() override {
    if (saved_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }
  }

  fs::path Temp() const { return temp_.path() / "tmp"; }
  fs::path Install() const { return temp_.path() / "install"; }
  fs::path Root() const { return Temp() / ("qlx-updates-" + std::to_string(::geteuid())); }
  std::string MakePackage(const std::vector<cvn::fixtures::PyZipEntry>& entries) {
    const fs::path zip = temp_.path() / "package.zip";
    EXPECT_TRUE(cvn::fixtures::MakePythonZip(zip, entries));
    return cvn::fixtures::ReadFile(zip);
  }
  // The release of 1.2.0 whose package (served as `package_`) carries its digest.
  ReleaseFixture Release() const {
    // Size and digest come from package_ as it is now, so a test that replaces package_ must do so
    // before it calls Release().
    return cvn::fixtures::MakeProductRelease("1.2.0", server_.AssetBase(), static_cast<std::int64_t>(package_.size()),
                                             qlx::update::Sha256Hex(package_));
  }
  std::string PackageName() const { return "Corvane-v1.2.0-linux-x64.zip"; }
  UpdateConfig Config(const ReleaseFixture& release) {
    UpdateConfig config;
    config.current_version = "1.0.0";
    config.user_agent = "Corvane-Updater/1.0.0";
    config.package_asset_name = &cvn::UpdatePackageAssetName;
    config.checksum_asset_name = &cvn::UpdateChecksumAssetName;
    config.install_dir = Install();
    config.restart_program = Install() / "corvane_bundle";
    config.required_files = {"corvane_bundle"};
    config.program_files = {"corvane_bundle"};
    config.helper_present = true;
    config.allow_loopback_http = true;
    const fs::path fixture = temp_.path() / "release.json";
    cvn::fixtures::WriteReleaseFixture(fixture, release);
    config.test_release_json = fixture;
    config.log = [this](const std::string& text) { log_.push_back(text); };
    return config;
  }
  // Sleeps 2 ms between polls and gives up after 30 s, so a stuck job fails the test instead of
  // hanging it. The fatal assertion returns from this function only, and the caller goes on.
  static void RunToEnd(UpdateController& controller) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    controller.Poll();
    while (controller.job() != qlx::update::JobKind::None && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
      controller.Poll();
    }
    ASSERT_EQ(controller.job(), qlx::update::JobKind::None) << "the job did not end";
  }
  // A controller that found the release and ran its download to the end.
  std::unique_ptr<UpdateController> Download(UpdateConfig config) {
    auto controller = std::make_unique<UpdateController>(std::move(config));
    controller->StartCheck(false);
    RunToEnd(*controller);
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    EXPECT_EQ(controller->status.state, UpdateState::Available) << controller->status.message;
    controller->StartDownload();
    RunToEnd(*controller);
    return controller;
  }
  std::vector<fs::path> Workspaces() const {
    std::vector<fs::path> found;
    std::error_code ec;
    // A missing Root() sets ec and the loop does not run, so a refusal that created nothing gives
    // an empty list and not an exception.
    for (fs::directory_iterator it(Root(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      found.push_back(it->path());
    }
    return found;
  }
  bool PackageRequested() const {
    for (const auto& request : server_.server().requests()) {
      if (request.target.find(".zip") != std::string::npos) return true;
    }
    return false;
  }

  cvn::fixtures::TempDir temp_{"cvn_download"};
  std::string saved_tmpdir_;
  cvn::fixtures::ReleaseServer server_{cvn::fixtures::HttpTestServer::Transport::kPlain};
  std::string package_;
  std::vector<std::string> log_;
};

}  // namespace cvn::testing
