// The bundle launcher starting the selected game's program, end to end with the built programs:
// the started program's exact command line and session variables, the hand-over of the numbered
// session log, and the exit codes of a start that works and of one that fails.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/release_files.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_HAVE_GAME_PROGRAM) && defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;

std::vector<std::string> SplitNul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Running and not a zombie. The started program is adopted by the test once the launcher ends
// (AdoptOrphans): an ended one is reaped here.
bool ProcessAlive(pid_t pid) {
  if (pid > 0) waitpid(pid, nullptr, WNOHANG);
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") != 0;
}

std::string ExecutableName(pid_t pid) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : exe.filename().string();
}

class GameStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle", "corvane_cvn2"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    // The second game's release fixture, whose digest the test build pins.
    cvn::fixtures::WriteReleaseFolder(folder_.path() / "game" / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
  }

  void TearDown() override {
    unsetenv("QLX_LAUNCHER_AUTOPLAY");
    // The started program is not this test's child: end it by its id.
    if (ProcessAlive(started_pid_)) {
      ::kill(started_pid_, SIGKILL);
      WaitFor([&] { return !ProcessAlive(started_pid_); }, 5s);
    }
  }

  std::vector<std::string> BundleArgs() const {
    return {"--user_data_root=" + (folder_.path() / "user").string(), "--cvn_game=cvn2"};
  }
  fs::path SessionLog() const { return folder_.path() / "logs" / "corvane_001.log"; }

  // The started program's id from the bundle's hand-over line; 0 when there is none.
  pid_t StartedPid() {
    const std::string log = ReadText(SessionLog());
    const std::string marker = "Launcher handoff: corvane_cvn2 pid=";
    const size_t at = log.find(marker);
    if (at == std::string::npos) return 0;
    started_pid_ = static_cast<pid_t>(std::atol(log.c_str() + at + marker.size()));
    return started_pid_;
  }

  // The started program's arguments and environment as the system started it.
  void ExpectStartedLikeTheBundle(pid_t bundle_pid, const std::vector<std::string>& bundle_args) {
    const pid_t pid = StartedPid();
    ASSERT_GT(pid, 0) << ReadText(SessionLog());
    const std::string proc = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(WaitFor([&] { return ExecutableName(pid) == "corvane_cvn2"; }, kStartTimeout));
    std::vector<std::string> expected = {(folder_.path() / "corvane_bundle").string()};
    expected.insert(expected.end(), bundle_args.begin(), bundle_args.end());
    expected.push_back("--cvn_skip_launcher=true");
    expected.push_back("--cvn_launcher_handoff=true");
    EXPECT_EQ(SplitNul(ReadText(proc + "/cmdline")), expected);
    const std::vector<std::string> environment = SplitNul(ReadText(proc + "/environ"));
    const auto has = [&](const std::string& entry) {
      return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("CVN_SESSION_LOG=" + SessionLog().string()));
    EXPECT_TRUE(has("CVN_SESSION_PARENT=" + std::to_string(bundle_pid)));
  }

  // The started program takes the session over: it continues the bundle's numbered log, its
  // game runs from the games folder, and closing its window ends it with the closing line.
  void ExpectGameContinuesTheSession() {
    const pid_t pid = started_pid_;
    ASSERT_TRUE(WaitFor([&] { return ReadText(SessionLog()).find("Achievements: listed=") != std::string::npos; },
                        kStartTimeout))
        << ReadText(SessionLog());
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.ok());
    ::Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = x.FindWindowOfProcess(pid)) != 0; }, kStartTimeout));
    x.SendDeleteWindow(window);
    ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, kStartTimeout));

    const std::string log = ReadText(SessionLog());
    const size_t handed = log.find("Started the game's own program; hard-exiting this process.");
    const size_t program = log.find("Program: cvn2");
    ASSERT_NE(handed, std::string::npos) << log;
    ASSERT_NE(program, std::string::npos) << log;
    EXPECT_LT(handed, program);
    EXPECT_NE(log.find("Game paths: game=cvn2 data=" + (folder_.path() / "game" / "cvn2").string()), std::string::npos)
        << log;
    EXPECT_NE(log.find("Launcher handoff: game window restored=false foreground="), std::string::npos) << log;
    // The game program's hooks in the kit's order.
    size_t last = handed;
    for (const char* line : {"Program: cvn2", "Selected game: Corvane 2", "Launcher handoff: game window",
                             "Game paths: game=cvn2", "Pipeline storage: ", "Guest hooks: 128 of 128 registered", "Scheduling: ",
                             "Runtime configuration:", "Achievements: listed="}) {
      const size_t at = log.find(line, last);
      EXPECT_NE(at, std::string::npos) << line << " after offset " << last << "\n" << log;
      if (at != std::string::npos) last = at;
    }
    EXPECT_NE(log.find("Window closing, hard-exiting process."), std::string::npos) << log;
    // One session, one log.
    size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "logs")) logs += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(logs, 1u);
  }

  cvn::testing::AdoptOrphans adopt_orphans_;
  XvfbSession xvfb_;
  ProgramFolder folder_;
  pid_t started_pid_ = 0;
};

TEST_F(GameStartTest, WithTheLauncherOffTheBundleStartsTheGamesProgramAndEnds) {
  auto args = BundleArgs();
  args.push_back("--cvn_launcher=false");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  ASSERT_TRUE(bundle.started());
  const auto exit_code = bundle.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the bundle is still running";
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();

  const std::string log = ReadText(SessionLog());
  const size_t program = log.find("Program: launcher");
  const size_t selected = log.find("Selected game: Corvane 2 | profile=cvn2-x360 | installed=yes");
  const size_t starting = log.find("Starting " + (folder_.path() / "corvane_cvn2").string());
  ASSERT_NE(program, std::string::npos) << log;
  ASSERT_NE(selected, std::string::npos) << log;
  ASSERT_NE(starting, std::string::npos) << log;
  EXPECT_LT(program, selected);
  EXPECT_LT(selected, starting);
  EXPECT_EQ(log.find("Launcher shown"), std::string::npos) << "no launcher before the start";

  ExpectStartedLikeTheBundle(bundle.pid(), args);
  ExpectGameContinuesTheSession();
}

#ifdef CVN_TEST_SEAMS  // the log file's writes are slow through a test seam
TEST_F(GameStartTest, OnASlowDiskTheHandOverAndTheCloseKeepEveryLineOfTheSession) {
  // Both processes write the one log with 60 ms per write: the launcher's last lines and the
  // game's closing line are still queued when each process ends itself at once.
  setenv("CVN_TEST_LOG_WRITE_DELAY_MS", "60", 1);
  auto args = BundleArgs();
  args.push_back("--cvn_launcher=false");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  unsetenv("CVN_TEST_LOG_WRITE_DELAY_MS");
  ASSERT_TRUE(bundle.started());
  const auto exit_code = bundle.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the bundle is still running";
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();
  ExpectStartedLikeTheBundle(bundle.pid(), args);
  ExpectGameContinuesTheSession();
}
#endif

TEST_F(GameStartTest, PlayInTheLauncherStartsTheGamesProgramAndEndsTheLauncher) {
  setenv("QLX_LAUNCHER_AUTOPLAY", "5", 1);
  const auto args = BundleArgs();
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  ASSERT_TRUE(bundle.started());
  const auto exit_code = bundle.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value()) << "the launcher is still running";
  EXPECT_EQ(*exit_code, 0) << bundle.Stderr();
  const std::string log = ReadText(SessionLog());
  EXPECT_LT(log.find("Launcher shown"), log.find("Starting ")) << log;
  ExpectStartedLikeTheBundle(bundle.pid(), args);
}

TEST_F(GameStartTest, AStartThatFailsLogsTheCauseAndExitsWithCodeOne) {
  // Present beside the bundle, so the game counts as ready, but not executable.
  ASSERT_EQ(::chmod((folder_.path() / "corvane_cvn2").c_str(), 0644), 0);
  auto args = BundleArgs();
  args.push_back("--cvn_launcher=false");
  RunningProgram bundle(folder_.path(), "corvane_bundle", args, xvfb_.display());
  const auto exit_code = bundle.WaitForExit(kStartTimeout);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 1) << bundle.Stderr();
  const std::string log = ReadText(SessionLog());
  const size_t relaunch = log.find("Relaunch failed (13: Permission denied)");
  const size_t could_not = log.find("Could not start Corvane 2");
  ASSERT_NE(relaunch, std::string::npos) << log;
  ASSERT_NE(could_not, std::string::npos) << log;
  EXPECT_LT(relaunch, could_not);
  EXPECT_EQ(StartedPid(), 0);
}

TEST_F(GameStartTest, AGameProgramRefusesToBootGameFilesThatAreNotVerified) {
  // Identity and size of the release, one byte changed: the pinned digest does not match.
  std::string xex = cvn::fixtures::ReleaseXexBytes(cvn::fixtures::ReleaseFixtureFor("cvn2"));
  xex.back() ^= 1;
  const fs::path game_folder = folder_.path() / "game" / "cvn2";
  std::ofstream(game_folder / "default.xex", std::ios::binary | std::ios::trunc) << xex;
  // Found in the games folder, and named with --game_data_root: the log gives the check's own
  // finding either way, and never claims the folder was not given.
  const std::vector<std::string> user = {"--user_data_root=" + (folder_.path() / "user").string()};
  const std::vector<std::vector<std::string>> starts = {
      user, {user[0], "--game_data_root=" + game_folder.string()}};
  for (const std::vector<std::string>& args : starts) {
    SCOPED_TRACE(args.back());
    fs::remove_all(folder_.path() / "logs");
    RunningProgram game(folder_.path(), "corvane_cvn2", args, xvfb_.display());
    const auto exit_code = game.WaitForExit(kStartTimeout);
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 1);
    const std::string log = ReadText(SessionLog());
    const size_t finding = log.find("Game files of Corvane 2 in " + game_folder.string() +
                                    ": different version: default.xex has the SHA-256 ");
    const size_t refusal = log.find("Corvane 2 cannot be started: refusing to boot it");
    ASSERT_NE(finding, std::string::npos) << log;
    ASSERT_NE(refusal, std::string::npos) << log;
    EXPECT_LT(finding, refusal);
    EXPECT_EQ(log.find("was not provided"), std::string::npos) << log;
    EXPECT_NE(log.find("Pipeline storage: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Game paths:"), std::string::npos) << log;
  }
}

// Started without --game_data_root, the program runs from the game's folder in the games folder:
// the start-up diagnostics describe that folder, not the flag's default.
TEST_F(GameStartTest, TheStartupDiagnosticsDescribeTheFolderTheGameRunsFrom) {
  RunningProgram game(folder_.path(), "corvane_cvn2", {"--user_data_root=" + (folder_.path() / "user").string()},
                      xvfb_.display());
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(WaitFor([&] { return ReadText(SessionLog()).find("Runtime game:") != std::string::npos || game.HasEnded(); },
                      kStartTimeout));
  const std::string log = ReadText(SessionLog());
  EXPECT_NE(log.find("Game paths: game=cvn2 data=" + (folder_.path() / "game" / "cvn2").string()), std::string::npos)
      << log;
  EXPECT_NE(log.find("Runtime game: title_id=4156082F | default.xex | size=12664832 | fingerprint=profile:cvn2-x360 | "
                     "status=verified"),
            std::string::npos)
      << log;
}

TEST_F(GameStartTest, TheGameProgramAsksForTheFineTimerWhateverTheLogLevel) {
  RunningProgram game(folder_.path(), "corvane_cvn2",
                      {"--user_data_root=" + (folder_.path() / "user").string(), "--log_level=warn"},
                      xvfb_.display());
  ASSERT_TRUE(game.started());
  const std::string slack = "/proc/" + std::to_string(game.pid()) + "/timerslack_ns";
  EXPECT_TRUE(WaitFor([&] { return game.HasEnded() || ReadText(slack) == "1000\n"; }, kStartTimeout))
      << ReadText(slack);
  EXPECT_FALSE(game.HasEnded()) << game.Stderr();
  EXPECT_EQ(ReadText(SessionLog()).find("Scheduling:"), std::string::npos) << "the line follows the level";
}

// The game's frames come through its VdSwap import: the swap hook paces them with the frame
// limiter (60 over a native 30) and feeds the frame statistics and the watchdog, which report a
// stalled frame as a hitch.
TEST_F(GameStartTest, TheGamesFramesComeThroughItsSwapHookAndAStalledFrameIsAHitch) {
  setenv("REX_STANDIN_GUEST_STALL_MS", "400", 1);
  setenv("REX_STANDIN_GUEST_STALL_AFTER_FRAMES", "20", 1);
  RunningProgram game(folder_.path(), "corvane_cvn2", {"--user_data_root=" + (folder_.path() / "user").string()},
                      xvfb_.display());
  unsetenv("REX_STANDIN_GUEST_STALL_MS");
  unsetenv("REX_STANDIN_GUEST_STALL_AFTER_FRAMES");
  ASSERT_TRUE(game.started());
  EXPECT_TRUE(WaitFor([&] { return game.HasEnded() || ReadText(SessionLog()).find("Hitch: ") != std::string::npos; },
                      kStartTimeout));
  const std::string log = ReadText(SessionLog());
  EXPECT_FALSE(game.HasEnded()) << game.Stderr();
  EXPECT_NE(log.find("Game max_fps: launcher=60 game interval=0.033333 s (host limiter at 60)"), std::string::npos)
      << log;
  const size_t first = log.find("First guest frame presented");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("First guest frame presented", first + 1), std::string::npos) << "once";
  EXPECT_NE(log.find("Hitch: "), std::string::npos) << log;
}

}  // namespace

#endif
