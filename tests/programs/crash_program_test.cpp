// A real game program whose threads crash, and programs started under an address-space limit.
// The crash report owns SIGSEGV in the program, which a sanitizer's runtime would take, and the
// limit leaves no room for a sanitizer's shadow memory: these tests run without sanitizers.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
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

constexpr auto kRunTimeout = 60s;

class ProgramCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The crashes asked for here leave no core file in the test's folder.
    rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    for (const char* file : {"rexgpu-xenos.so", "corvane_bundle", "corvane_cvn2"}) {
      ASSERT_TRUE(folder_.CopyFromBin(file)) << "build " << file << " first";
    }
    cvn::fixtures::WriteReleaseFolder(folder_.path() / "game" / "cvn2", cvn::fixtures::ReleaseFixtureFor("cvn2"));
  }
  void TearDown() override { unsetenv("CVN_TEST_OVERFLOW_THREAD"); }

  std::vector<std::string> Args() const { return {"--user_data_root=" + (folder_.path() / "user").string()}; }
  fs::path SessionLog() const { return folder_.path() / "logs" / "corvane_001.log"; }

  XvfbSession xvfb_;
  ProgramFolder folder_;
};

// A stack overflow on any thread the program or the kit starts is reported: each thread has an
// alternate signal stack for the crash report to run on. Before, only the UI thread and the
// presenting thread had one, and the others ended the process with no report.
TEST_F(ProgramCrashTest, AStackOverflowOnAnyOfOurThreadsIsReported) {
  // The game's audio and worker threads and its GPU (the generated code), and the watchdog's.
  for (const char* thread : {"GuestAudio", "GuestWorker1", "StandInGpu", "HangWatchdog"}) {
    SCOPED_TRACE(thread);
    std::error_code ignored;
    fs::remove_all(folder_.path() / "logs", ignored);
    setenv("CVN_TEST_OVERFLOW_THREAD", thread, 1);
    RunningProgram game(folder_.path(), "corvane_cvn2", Args(), xvfb_.display());
    ASSERT_TRUE(game.started());
    const std::optional<int> status = game.WaitForExit(kRunTimeout);
    ASSERT_TRUE(status.has_value()) << "the game did not crash";
    EXPECT_EQ(*status, 128 + SIGSEGV) << game.Stderr();
    const std::string log = ReadText(SessionLog());
    EXPECT_NE(log.find("CRASH REPORT"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception code: 0xC00000FD (STATUS_STACK_OVERFLOW)"), std::string::npos) << log;
  }
}

// A program folder that cannot be written but already holds user_data used to leave no session
// log and no crash report anywhere: the log now goes to the user's state folder, its first line
// says so, and the crash is reported there.
TEST_F(ProgramCrashTest, AReadOnlyProgramFolderWithUserDataKeepsTheLogAndTheCrashInTheStateFolder) {
  const fs::path portable = folder_.path() / "user_data";
  fs::create_directories(portable);
  std::ofstream(portable / "settings.toml") << "cvn_show_fps = true\n";
  std::ofstream(folder_.path() / "logs") << "a file where the logs folder belongs";
  // As on a read-only folder, for root too: the write test fails there.
  setenv("CVN_TEST_FULL_FOLDERS", (portable.string() + ":" + (portable / "logs").string()).c_str(), 1);
  setenv("CVN_TEST_OVERFLOW_THREAD", "GuestWorker1", 1);
  RunningProgram game(folder_.path(), "corvane_cvn2", {}, xvfb_.display());
  ASSERT_TRUE(game.started());
  const std::optional<int> status = game.WaitForExit(kRunTimeout);
  unsetenv("CVN_TEST_FULL_FOLDERS");
  ASSERT_TRUE(status.has_value()) << "the game did not crash";
  EXPECT_EQ(*status, 128 + SIGSEGV) << game.Stderr();
  const fs::path log_path = folder_.path() / "state" / "corvane" / "logs" / "corvane_001.log";
  const std::string log = ReadText(log_path);
  const std::string note = "Logs: " + (folder_.path() / "logs").string() + ", " + (portable / "logs").string() +
                           " cannot be written; the session log and crash reports go to " + log_path.string();
  EXPECT_NE(log.substr(0, log.find('\n')).find(note), std::string::npos) << log;
  EXPECT_NE(game.Stderr().find(note), std::string::npos) << game.Stderr();
  EXPECT_NE(log.find("CRASH REPORT"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(portable / "logs" / "corvane_001.log"));
}

// Under a 1 GiB address-space limit the GL driver used to crash while the window was made;
// now each program sees first that it cannot get what it needs and refuses with exit code 1.
TEST_F(ProgramCrashTest, AnAddressSpaceLimitTooSmallIsRefusedBeforeTheWindow) {
  const struct {
    const char* program;
    const char* refusal;
  } cases[] = {
      {"corvane_cvn2", "Guest memory could not be created: this process may use 1024 MiB of address space (ulimit -v)"},
      {"corvane_bundle", "The window could not be created: this process may use 1024 MiB of address space (ulimit -v)"},
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(text);
  }
  env.push_back("DISPLAY=" + xvfb_.display());
  env.push_back("XDG_DATA_HOME=" + (folder_.path() / "xdg").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::error_code ignored;
    fs::remove_all(folder_.path() / "logs", ignored);
    std::vector<std::string> argv = {"prlimit", "--as=1073741824", (folder_.path() / c.program).string()};
    for (const std::string& arg : Args()) argv.push_back(arg);
    cvn::testing::ChildIo io;
    const fs::path err = folder_.path() / (std::string(c.program) + ".limited.stderr");
    io.stderr_path = err.string();
    const pid_t pid = cvn::testing::SpawnChild(argv, &env, io);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << ReadText(err);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadText(err).find(c.refusal), std::string::npos) << ReadText(err);
    EXPECT_NE(ReadText(SessionLog()).find(c.refusal), std::string::npos) << ReadText(SessionLog());
  }
}

}  // namespace

#endif
