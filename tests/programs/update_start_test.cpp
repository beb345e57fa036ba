// A program started while its installation is being updated, end to end with the built
// launcher and the real updater: it never runs its old code over new files. While the updater
// holds the installation it waits for it (and refuses with a message box when the wait is over);
// when its start finished an interrupted update, it starts itself again, as the new version,
// from the same command line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "program_run.h"
#include "qlx/update/update_job.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

#if defined(CVN_TEST_SEAMS)

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr const char* kNoDisplay = "";
constexpr const char* kBanner = " port ";  // the version line every start logs once it goes on

class UpdateStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    // The installation: the real launcher of this build, the old version.
    ASSERT_TRUE(install_.CopyFromBin("corvane_bundle"));
    cvn::fixtures::WriteFile(Install() / "a.dll", "old a");
    // The update: a launcher that says it is the new one, how it was started, and from which
    // process.
    cvn::fixtures::WriteFile(Staging() / "a.dll", "new a");
    cvn::fixtures::WriteFile(Staging() / "corvane_bundle",
                             "#!/bin/sh\n{ printf '%s\\n' new \"$@\"; echo \"mark=$CVN_RESTARTED_AFTER_UPDATE\"; "
                             "echo \"pid=$$\"; } > '" + Marker().string() + "'\n");
    fs::permissions(Staging() / "corvane_bundle", fs::perms::owner_all);
    fs::create_directories(Workspace() / "backup");
    cvn::fixtures::WriteFile(Workspace() / "manifest.txt", "a.dll\ncorvane_bundle\n");

    qlx::update::UpdateJob job;
    job.parent_pid = 0;  // nobody to wait for
    job.install_dir = Install();
    job.staging_dir = Staging();
    job.backup_dir = Workspace() / "backup";
    job.manifest = Workspace() / "manifest.txt";
    job.restart = Install() / "corvane_bundle";
    job.log = Workspace() / "updater.log";
    job.arguments = {"--cvn_launcher=true"};
    std::string error;
    ASSERT_TRUE(qlx::update::WriteUpdateJob(Workspace() / "job.txt", job, error)) << error;
  }
  void TearDown() override {
    unsetenv("CVN_TEST_UPDATE_WAIT_MS");
    if (updater_ > 0) cvn::testing::StopChild(updater_);
  }

  fs::path Install() const { return install_.path(); }
  fs::path Workspace() const { return dir_.path() / "workspace"; }
  fs::path Staging() const { return Workspace() / "staging"; }
  fs::path Marker() const { return dir_.path() / "restarted.txt"; }
  fs::path Log() const { return dir_.path() / "first.log"; }
  std::vector<std::string> Args() const {
    return {"--log_file=" + Log().string(), "--user_data_root=" + (dir_.path() / "user").string(), "--cvn_game=cvn2"};
  }

  // The updater, stopped after it made the first file new (a.dll) and before the launcher,
  // holding the installation.
  void StartUpdaterAndStopHalfWay() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("CVN_TEST_UPDATER_PAUSE_AFTER=1");
    cvn::testing::ChildIo io;
    io.stderr_path = (dir_.path() / "updater.stderr").string();
    updater_ = cvn::testing::SpawnChild(
        {std::string(CVN_BIN_DIR) + "/qlx-updater", "--job", (Workspace() / "job.txt").string()}, &env, io);
    ASSERT_GT(updater_, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadText(Install() / "a.dll") == "new a"; }, 20s)) << ReadText(job_log());
  }
  fs::path job_log() const { return Workspace() / "updater.log"; }
  void KillUpdater() {
    cvn::testing::StopChild(updater_);
    updater_ = -1;
  }

  // What the first start left in its log, and the restarted program's note: it is the new
  // launcher, started again with the same arguments in the same process, marked as a restart.
  void ExpectRestartedAsTheNewVersion(RunningProgram& program) {
    const auto exit_code = program.WaitForExit(30s);
    ASSERT_TRUE(exit_code.has_value()) << "still running";
    EXPECT_EQ(*exit_code, 0);
    std::string expected = "new\n";
    for (const std::string& arg : Args()) expected += arg + "\n";
    expected += "mark=1\npid=" + std::to_string(program.pid()) + "\n";
    EXPECT_EQ(ReadText(Marker()), expected);
    EXPECT_EQ(ReadText(Install() / "a.dll"), "new a");
    EXPECT_FALSE(fs::exists(Install() / ".qlx-update-journal"));
    const std::string log = ReadText(Log());
    const size_t finished = log.find("Updater: Finished an interrupted update");
    const size_t again = log.find("Updater: the installation's files were replaced; starting " +
                                  (Install() / "corvane_bundle").string() + " again");
    ASSERT_NE(finished, std::string::npos) << log;
    ASSERT_NE(again, std::string::npos) << log;
    EXPECT_LT(finished, again);
    EXPECT_EQ(log.find(kBanner), std::string::npos) << "the old program went on: " << log;
  }

  cvn::fixtures::TempDir dir_{"cvn_update_start"};
  ProgramFolder install_;
  pid_t updater_ = -1;
};

// The updater killed in its renaming step: the next start finishes the install and then runs
// the new version, not the old one that did the finishing.
TEST_F(UpdateStartTest, AStartThatFinishesAnUpdateRunsTheNewVersion) {
  StartUpdaterAndStopHalfWay();
  KillUpdater();
  RunningProgram program(Install(), "corvane_bundle", Args(), kNoDisplay);
  ASSERT_TRUE(program.started());
  ExpectRestartedAsTheNewVersion(program);
}

// Started while the updater works: it waits, saying so, and goes on as the new version once
// the installation is settled (here the updater dies meanwhile, and the start finishes it).
TEST_F(UpdateStartTest, AStartDuringAnUpdateWaitsForIt) {
  StartUpdaterAndStopHalfWay();
  RunningProgram program(Install(), "corvane_bundle", Args(), kNoDisplay);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(WaitFor([&] { return ReadText(Log()).find("waiting up to 10 s") != std::string::npos; }, 20s))
      << ReadText(Log());
  EXPECT_FALSE(program.HasEnded());
  EXPECT_EQ(ReadText(Log()).find(kBanner), std::string::npos) << ReadText(Log());
  KillUpdater();
  ExpectRestartedAsTheNewVersion(program);
  const std::string log = ReadText(Log());
  EXPECT_NE(log.find("Updater: an update is being installed in " + Install().string() +
                     "; waiting up to 10 s for it to finish"),
            std::string::npos)
      << log;
}

// Still held after the wait: a message box says an update is being installed, and the program
// ends without having run anything over the half-new files.
TEST_F(UpdateStartTest, AStartDuringALongUpdateRefusesWithAMessageBox) {
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.Log();
  StartUpdaterAndStopHalfWay();
  setenv("CVN_TEST_UPDATE_WAIT_MS", "500", 1);
  RunningProgram program(Install(), "corvane_bundle", Args(), xvfb.display());
  ASSERT_TRUE(program.started());
  XClient x(xvfb.display());
  ASSERT_TRUE(x.ok());
  ::Window box = 0;
  ASSERT_TRUE(WaitFor([&] { return program.HasEnded() || (box = x.FindWindowNamed("Corvane cannot start")) != 0; },
                      30s));
  ASSERT_NE(box, 0u) << "no message box; stderr: " << program.Stderr();
  x.SendDeleteWindow(box);
  const auto exit_code = program.WaitForExit(30s);
  ASSERT_TRUE(exit_code.has_value()) << "still running after the box was closed";
  EXPECT_EQ(*exit_code, 1);
  EXPECT_NE(program.Stderr().find("An update of Corvane is being installed. Start Corvane again when it has finished."),
            std::string::npos)
      << program.Stderr();
  const std::string log = ReadText(Log());
  EXPECT_NE(log.find("Updater: the update in " + Install().string() + " is still being installed; this start ends"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kBanner), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(Marker()));
  EXPECT_TRUE(fs::exists(Install() / ".qlx-update-journal")) << "the updater's work was left to it";
}

}  // namespace

#endif
