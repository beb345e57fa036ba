// The whole update journey on a copy of the build folder: the release fixture offers a newer
// version, the launcher shows "UPDATE NOW", the package downloads from the loopback server and
// verifies, "RESTART TO UPDATE" hands over to the real qlx-updater, which replaces the files
// once the launcher has ended and starts the new launcher (here a stand-in that says its version).
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/python_zip.h"
#include "fixtures/release_json.h"
#include "fixtures/release_server.h"
#include "fixtures/sha256.h"
#include "fixtures/temp_dir.h"
#include "programs/program_run.h"
#include "programs/x11_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cvn::testing::ProgramFolder;
using cvn::testing::ReadText;
using cvn::testing::RunningProgram;
using cvn::testing::WaitFor;
using cvn::testing::XClient;
using cvn::testing::XvfbSession;

constexpr auto kTimeout = 40s;
constexpr const char* kNewLauncher =
    "#!/bin/sh\nprintf 'version 9.0.0\\n' > \"$(dirname \"$0\")/restarted.txt\"\n"
    "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/restarted.txt\"\n";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class UpdateJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle", "qlx-updater"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    fs::create_directories(folder_.path() / "game");
    fs::create_directories(temp_.path() / "tmp");
    ::setenv("TMPDIR", (temp_.path() / "tmp").c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("CVN_UPDATE_TEST", "1", 1);
    ::setenv("CVN_UPDATE_TEST_RELEASE_JSON", (temp_.path() / "release.json").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"CVN_UPDATE_TEST", "CVN_UPDATE_TEST_RELEASE_JSON"}) ::unsetenv(name);
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1); else ::unsetenv("TMPDIR");
  }

  // The package of 9.0.0: a new launcher, the game programs, the plugin and the updater.
  std::string MakePackage() {
    const std::string bin = CVN_BIN_DIR;
    std::vector<cvn::fixtures::PyZipEntry> entries = {
        {"corvane_bundle", kNewLauncher, 8, 0100755u << 16},
        {"corvane_cvn1", "#!/bin/sh\n", 8, 0100755u << 16},
        {"corvane_cvn1_gold", "#!/bin/sh\n", 8, 0100755u << 16},
        {"corvane_cvn2", "#!/bin/sh\n", 8, 0100755u << 16},
        {"qlx-updater", cvn::fixtures::ReadFile(bin + "/qlx-updater"), 8, 0100755u << 16},
        {"rexgpu-xenos.so", cvn::fixtures::ReadFile(bin + "/rexgpu-xenos.so"), 8, 0100755u << 16},
        {"licenses/notes.txt", "new notes", 8},
    };
    const fs::path zip = temp_.path() / "package.zip";
    EXPECT_TRUE(cvn::fixtures::MakePythonZip(zip, entries));
    return cvn::fixtures::ReadFile(zip);
  }
  std::string Log() const {
    std::string all;
    std::error_code ec;
    for (fs::directory_iterator it(folder_.path() / "logs", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      all += ReadText(it->path());
    }
    return all;
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  // A click of the left button at window coordinates, the way a user's pointer gives it.
  void Click(::Window window, int x, int y) {
    const std::string prefix = "DISPLAY=" + xvfb_.display() + " xdotool ";
    const std::string where = std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(std::system((prefix + "mousemove --window " + where).c_str()), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system((prefix + "click 1").c_str()), 0);
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  cvn::fixtures::TempDir temp_{"cvn_journey"};
  std::optional<std::string> saved_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR"))
                                                                     : std::nullopt;
  cvn::fixtures::ReleaseServer server_{cvn::fixtures::HttpTestServer::Transport::kPlain};
};

TEST_F(UpdateJourneyTest, FromTheBannerToTheRestartedNewLauncher) {
  const std::string package = MakePackage();
  cvn::fixtures::HttpScript slow;  // in pieces, so the banner has a download to show
  slow.body = package;
  slow.piece_bytes = 256 * 1024;
  slow.piece_delay_ms = 40;
  server_.ServeAssetScript("Corvane-v9.0.0-linux-x64.zip", slow);
  cvn::fixtures::WriteReleaseFixture(
      temp_.path() / "release.json",
      cvn::fixtures::MakeProductRelease("9.0.0", server_.AssetBase(), static_cast<std::int64_t>(package.size()),
                                        Lower(cvn::fixtures::Sha256Hex(package))));
  const std::string user_settings = "cvn_frame_rate = 60\n";
  cvn::fixtures::WriteFile(folder_.path() / "user" / "settings.toml", user_settings);
  const std::vector<std::string> args = {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_game=cvn2"};

  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  ASSERT_TRUE(bundle.started());
  ASSERT_TRUE(WaitFor([&] { return LogHas("Update available: 9.0.0 (current 0.1.0)"); }, kTimeout)) << Log();
  XClient x(xvfb_.display());
  ASSERT_TRUE(x.ok());
  ::Window window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = x.FindWindowOfProcess(bundle.pid())) != 0; }, kTimeout));
  Display* display = cvn::testing::OpenXDisplay(xvfb_.display());
  ASSERT_NE(display, nullptr);
  ::Window root = 0;
  int gx = 0, gy = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, window, &root, &gx, &gy, &width, &height, &border, &depth);
  XCloseDisplay(display);
  // The banner's button spans 36 to 408 pixels from the right edge; y 76 lies inside both the
  // "UPDATE NOW" and the "RESTART TO UPDATE" button.
  const int button_x = static_cast<int>(width) - 222;
  std::this_thread::sleep_for(500ms);
  Click(window, button_x, 76);
  ASSERT_TRUE(WaitFor([&] { return LogHas("Update downloaded and verified: 9.0.0"); }, kTimeout)) << Log();
  std::this_thread::sleep_for(500ms);
  Click(window, button_x, 76);
  ASSERT_TRUE(WaitFor([&] { return LogHas("Update helper started"); }, kTimeout)) << Log();
  const auto exit_code = bundle.WaitForExit(kTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the launcher did not end for the updater";
  EXPECT_EQ(*exit_code, 0);

  // The updater replaces the files once the launcher has gone, and starts the new launcher.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_.path() / "restarted.txt"); }, kTimeout));
  std::this_thread::sleep_for(200ms);
  const std::string restarted = ReadText(folder_.path() / "restarted.txt");
  EXPECT_EQ(restarted.rfind("version 9.0.0\n", 0), 0u) << restarted;
  EXPECT_NE(restarted.find("--cvn_launcher=true"), std::string::npos) << restarted;
  EXPECT_NE(restarted.find("--cvn_game=cvn2"), std::string::npos) << restarted;
  EXPECT_EQ(ReadText(folder_.path() / "licenses" / "notes.txt"), "new notes");
  EXPECT_EQ(ReadText(folder_.path() / "corvane_bundle"), kNewLauncher);
  EXPECT_TRUE(fs::exists(folder_.path() / "logs"));
  EXPECT_NE(ReadText(folder_.path() / "user" / "settings.toml").find("cvn_frame_rate"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.path() / ".qlx-update-journal"));

  // The updater's log sits in the workspace it was handed; its last line says it restarted.
  fs::path updater_log;
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path() / "tmp")) {
    if (entry.path().filename() == "updater.log") updater_log = entry.path();
  }
  ASSERT_FALSE(updater_log.empty());
  EXPECT_TRUE(WaitFor([&] { return ReadText(updater_log).find("Started ") != std::string::npos; }, kTimeout))
      << ReadText(updater_log);
  EXPECT_NE(ReadText(updater_log).find("Update installed"), std::string::npos);
}

}  // namespace
