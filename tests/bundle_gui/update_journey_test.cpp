// The whole update journey on an installation made from the release package the build wrote:
// the release fixture offers that same package as the next version, the launcher shows
// "UPDATE NOW", the package downloads from the loopback server and verifies, "RESTART TO
// UPDATE" hands over to the installed qlx-updater, which replaces the files once the launcher
// has ended and starts the new launcher. The user's folders stay as they were.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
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
using namespace cvn::testing;

constexpr auto kTimeout = 40s;
constexpr const char* kNextVersion = "0.1.1";
using Files = std::map<std::string, std::string>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every regular file below `root`, by relative path, with its bytes.
Files FilesBelow(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).generic_string()] = ReadText(entry.path());
  }
  return files;
}

bool Executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// The id of a running (not ended) process whose program is `program`, 0 when there is none.
pid_t RunningProcessOf(const fs::path& program) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    if (fs::read_symlink(it->path() / "exe", link_error) != program) continue;
    const std::string stat = ReadText(it->path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

class UpdateJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    // The installation a user has: the package unpacked, then made older than the package in
    // three ways (a program changed, a setting file changed, a picture missing).
    ASSERT_TRUE(Unzip(CVN_PACKAGE_ZIP, folder_.path())) << "build the package first";
    package_ = FilesBelow(folder_.path());
    cvn::fixtures::WriteFile(folder_.path() / "corvane_cvn1", "#!/bin/sh\necho the old program\n");
    cvn::fixtures::WriteFile(folder_.path() / "corvane.toml", "# the old shipped settings\n");
    fs::remove(folder_.path() / "assets/launcher/header-art-cvn2.png");
    user_ = {{"user_data/settings.toml", "cvn_frame_rate = 60\n"},
             {"logs/kept-by-the-user.txt", "a note in the logs folder\n"},
             {"game/cvn2/default.xex", "the user's game"}};
    for (const auto& [path, bytes] : user_) cvn::fixtures::WriteFile(folder_.path() / path, bytes);
    fs::create_directories(temp_.path() / "tmp");
    ::setenv("TMPDIR", (temp_.path() / "tmp").c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("CVN_UPDATE_TEST", "1", 1);
    ::setenv("CVN_UPDATE_TEST_RELEASE_JSON", (temp_.path() / "release.json").c_str(), 1);
  }
  void TearDown() override {
    // The restarted launcher runs in a session of its own, outside this test's children.
    for (int round = 0; round < 50; ++round) {
      const pid_t restarted = RunningProcessOf(folder_.path() / "corvane_bundle");
      if (restarted == 0) break;
      ::kill(restarted, SIGKILL);
      std::this_thread::sleep_for(20ms);
    }
    for (const char* name : {"CVN_UPDATE_TEST", "CVN_UPDATE_TEST_RELEASE_JSON"}) ::unsetenv(name);
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1); else ::unsetenv("TMPDIR");
  }

  static bool Unzip(const fs::path& zip, const fs::path& into) {
    const std::string command = "unzip -q -o '" + zip.string() + "' -d '" + into.string() + "'";
    return std::system(command.c_str()) == 0;
  }
  std::string Log() const {
    std::string all;
    std::error_code ec;
    for (fs::directory_iterator it(folder_.path() / "logs", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      all += ReadText(it->path());
    }
    return all;
  }
  int LogCount(const std::string& text) const {
    const std::string all = Log();
    int count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  bool LogHas(const std::string& text) const { return LogCount(text) > 0; }
  // A click of the left button at window coordinates, the way a user's pointer gives it.
  void Click(::Window window, int x, int y) {
    const std::string prefix = "DISPLAY=" + xvfb_.display() + " xdotool ";
    const std::string where = std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(std::system((prefix + "mousemove --window " + where).c_str()), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system((prefix + "click 1").c_str()), 0);
  }
  fs::path UpdaterLog() const {
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path() / "tmp")) {
      if (entry.path().filename() == "updater.log") return entry.path();
    }
    return {};
  }

  void UpdateThroughTheBanner(const std::string& package);
  void ExpectTheNewInstallation() const;
  static bool IsProgram(const std::string& path) {
    for (const char* program : {"corvane_bundle", "corvane_cvn1", "corvane_cvn1_gold", "corvane_cvn2", "qlx-updater"}) {
      if (path == program) return true;
    }
    return false;
  }

  XvfbSession xvfb_;
  ProgramFolder folder_;
  cvn::fixtures::TempDir temp_{"cvn_journey"};
  Files package_, user_;
  std::optional<std::string> saved_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR"))
                                                                     : std::nullopt;
  cvn::fixtures::ReleaseServer server_{cvn::fixtures::HttpTestServer::Transport::kPlain};
};

// The user's journey with `package` offered as the next version: "UPDATE NOW", then "RESTART
// TO UPDATE", until the updater has started the new launcher; the files are checked by the caller.
void UpdateJourneyTest::UpdateThroughTheBanner(const std::string& package) {
  cvn::fixtures::HttpScript slow;  // in pieces, so the banner has a download to show
  slow.body = package;
  slow.piece_bytes = 512 * 1024;
  slow.piece_delay_ms = 40;
  server_.ServeAssetScript(std::string("Corvane-v") + kNextVersion + "-linux-x64.zip", slow);
  cvn::fixtures::WriteReleaseFixture(
      temp_.path() / "release.json",
      cvn::fixtures::MakeProductRelease(kNextVersion, server_.AssetBase(), static_cast<std::int64_t>(package.size()),
                                        Lower(cvn::fixtures::Sha256Hex(package))));
  const std::string available = std::string("Update available: ") + kNextVersion + " (current 0.1.0)";

  RunningProgram bundle(folder_.path(), "corvane_bundle", {"--cvn_game=cvn2"}, xvfb_.display());
  ASSERT_TRUE(bundle.started());
  ASSERT_TRUE(WaitFor([&] { return LogHas(available); }, kTimeout)) << Log();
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
  ASSERT_TRUE(WaitFor([&] { return LogHas(std::string("Update downloaded and verified: ") + kNextVersion); },
                      kTimeout))
      << Log();
  // A slow frame (a sanitizer build unpacks a large package) can swallow a click that comes
  // before the button is drawn: press again, as a user would, until the hand-off is logged.
  bool handed_over = false;
  for (int attempt = 0; attempt < 8 && !handed_over; ++attempt) {
    std::this_thread::sleep_for(500ms);
    Click(window, button_x, 76);
    handed_over = WaitFor([&] { return LogHas("Update helper started"); }, 4s);
  }
  ASSERT_TRUE(handed_over) << Log();
  const auto exit_code = bundle.WaitForExit(kTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the launcher did not end for the updater";
  EXPECT_EQ(*exit_code, 0);

  // The updater replaces the files once the launcher has gone and starts the new launcher,
  // which finds the release again and says so in a session log of its own.
  ASSERT_TRUE(WaitFor([&] { return LogCount(available) >= 2; }, kTimeout)) << Log();
  const fs::path updater_log = UpdaterLog();
  ASSERT_FALSE(updater_log.empty());
  EXPECT_TRUE(WaitFor([&] { return ReadText(updater_log).find("Started ") != std::string::npos; }, kTimeout))
      << ReadText(updater_log);
  EXPECT_NE(ReadText(updater_log).find("Update installed"), std::string::npos) << ReadText(updater_log);
  EXPECT_NE(RunningProcessOf(folder_.path() / "corvane_bundle"), 0);
}

// Every file of the package, byte for byte, the programs executable and nothing else; the
// user's files as they were; nothing of the updater's left.
void UpdateJourneyTest::ExpectTheNewInstallation() const {
  const Files installed = FilesBelow(folder_.path());
  for (const auto& [path, bytes] : package_) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(installed.count(path));
    EXPECT_TRUE(installed.at(path) == bytes);
    EXPECT_EQ(Executable(folder_.path() / path), IsProgram(path));
  }
  for (const auto& [path, bytes] : user_) EXPECT_EQ(installed.count(path) ? installed.at(path) : "", bytes) << path;
  for (const auto& [path, bytes] : installed) {
    EXPECT_EQ(path.find(".qlx-"), std::string::npos) << path;  // no journal, lock, note or copy left
  }
}

TEST_F(UpdateJourneyTest, FromTheBannerToTheRestartedNewLauncher) {
  ASSERT_NO_FATAL_FAILURE(UpdateThroughTheBanner(cvn::fixtures::ReadFile(CVN_PACKAGE_ZIP)));
  ExpectTheNewInstallation();
}

// The same package made again by a tool that stores no execute bits (every entry 0644): the
// update still installs programs that run, and the restarted launcher is the new one.
TEST_F(UpdateJourneyTest, APackageWithoutExecuteBitsStillInstallsProgramsThatRun) {
  std::vector<cvn::fixtures::PyZipEntry> entries;
  for (const auto& [path, bytes] : package_) entries.push_back({path, bytes, 8, 0100644u << 16});
  const fs::path zip = temp_.path() / "no-modes.zip";
  ASSERT_TRUE(cvn::fixtures::MakePythonZip(zip, entries));
  ASSERT_NO_FATAL_FAILURE(UpdateThroughTheBanner(cvn::fixtures::ReadFile(zip)));
  ExpectTheNewInstallation();
}

}  // namespace
