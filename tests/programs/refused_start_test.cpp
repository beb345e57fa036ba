// A start refused because nothing it saves could be kept, with the program folder and the
// per-user data folder really read-only: the reason is in a session log all the same, and while
// the message says so, the signals that end a program end it, the message with it (a killed
// program's message goes too).

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/temp_dir.h"
#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

namespace {

namespace fs = std::filesystem;
using namespace cvn::testing;
using namespace std::chrono_literals;

constexpr const char* kBox = "Corvane cannot start";

class RefusedStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle"}) {
      ASSERT_TRUE(program_.CopyFromBin(file)) << "build " << file << " first";
    }
    // The per-user data folder of the program's environment lies inside the read-only folder.
    fs::create_directories(program_.path() / "xdg");
  }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }

  fs::path StateLogs() const { return state_.path() / "corvane" / "logs"; }

  XvfbSession xvfb_;
  ProgramFolder program_;
  cvn::fixtures::TempDir state_;
};

TEST_F(RefusedStartTest, TheReasonIsLoggedWhereALogFitsAndEachEndSignalClosesTheMessage) {
  setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
  const std::string reason = "Nothing this program saves could be kept: neither " +
                             (program_.path() / "user_data").string() + " nor " +
                             (program_.path() / "xdg" / "corvane").string() + " can be written.";
  const std::string passed_over = "Logs: " + (program_.path() / "logs").string() + ", " +
                                  (program_.path() / "xdg" / "corvane" / "logs").string() + " cannot be written";
  int run = 0;
  // SIGKILL cannot be caught: the message must still not outlive the program.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    const fs::path log = StateLogs() / ("corvane_00" + std::to_string(++run) + ".log");
    RunningProgram launcher(program_.path(), "corvane_bundle", {}, xvfb_.display(), program_.path());
    if (!launcher.started() && launcher.spawn_error() == EPERM) GTEST_SKIP() << "no mount namespace here";
    ASSERT_TRUE(launcher.started());
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(WaitFor([&] { return launcher.HasEnded() || x.FindWindowNamed(kBox) != 0; }, 30s));
    ASSERT_FALSE(launcher.HasEnded()) << "no message box; stderr: " << launcher.Stderr();

    // Written before the message shows, so a user who never sees it finds it.
    const std::string text = ReadText(log);
    EXPECT_NE(text.find(passed_over + "; the session log and crash reports go to " + log.string()), std::string::npos)
        << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(program_.path() / "logs")) << "the read-only folder took nothing";

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(launcher.pid(), signal_number), 0);
    const auto exit_code = launcher.WaitForExit(10s);
    ASSERT_TRUE(exit_code.has_value()) << "still running with the message shown";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    EXPECT_EQ(*exit_code, 128 + signal_number) << "ended by the signal";
    EXPECT_TRUE(WaitFor([&] { return x.FindWindowNamed(kBox) == 0; }, 5s)) << "the message outlived its program";
    if (signal_number == SIGKILL) continue;
    EXPECT_NE(ReadText(log).find("Ended by signal " + std::to_string(signal_number)), std::string::npos)
        << ReadText(log);
  }
}

}  // namespace
