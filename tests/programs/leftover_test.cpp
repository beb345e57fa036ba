// A test killed at any moment (ctest's timeout sends SIGKILL) leaves no program, no X server and
// no file of theirs behind: this binary runs itself on a test that holds both, is killed
// mid-test, and every child of it must then end on its own.

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "x11_session.h"  // last: Xlib defines macros such as None and Bool

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cvn::testing;

constexpr const char* kHoldFileVariable = "CVN_TEST_HOLD_FILE";

// The part that is killed: only run by the test below, through the environment.
TEST(LeftoverTest, HoldsAProgramAndAnXServerUntilKilled) {
  const char* hold_file = std::getenv(kHoldFileVariable);
  if (hold_file == nullptr) GTEST_SKIP() << "run by NothingOutlivesATestKilledMidway";
  XvfbSession xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.Log();
  ProgramFolder folder;
  ASSERT_TRUE(folder.CopyFromBin("rexgpu-xenos.so"));
  ASSERT_TRUE(folder.CopyFromBin("corvane_bundle"));
  RunningProgram bundle(folder.path(), "corvane_bundle",
                        {"--user_data_root=" + (folder.path() / "user").string()}, xvfb.display());
  ASSERT_TRUE(bundle.started());
  XClient x(xvfb.display());
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(WaitFor([&] { return x.FindWindowOfProcess(bundle.pid()) != 0; }, 30s)) << bundle.Stderr();
  {
    // Where the X server's output goes, as the system names it.
    std::error_code unnamed;
    const fs::path server_log = fs::read_symlink("/proc/" + std::to_string(xvfb.pid()) + "/fd/2", unnamed);
    std::ofstream out(std::string(hold_file) + ".part");
    out << xvfb.pid() << " " << bundle.pid() << " " << folder.path().string() << "\n" << server_log.string() << "\n";
  }
  fs::rename(std::string(hold_file) + ".part", hold_file);
  std::this_thread::sleep_for(100s);
  FAIL() << "was not killed";
}

bool Reaped(pid_t pid) {
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD && kill(pid, 0) != 0);
}

TEST(LeftoverTest, NothingOutlivesATestKilledMidway) {
  // The killed test's children are handed to this process, so it sees them end (and ends them,
  // should the test fail).
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ProgramFolder scratch;
  const fs::path hold_file = scratch.path() / "held.txt";
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.push_back(std::string(kHoldFileVariable) + "=" + hold_file.string());
  cvn::testing::ChildIo io;
  io.stdout_path = (scratch.path() / "held.stdout").string();
  const pid_t test = cvn::testing::SpawnChild(
      {"/proc/self/exe", "--gtest_filter=LeftoverTest.HoldsAProgramAndAnXServerUntilKilled"}, &env, io);
  ASSERT_GT(test, 0);
  const bool holding = WaitFor([&] { return fs::exists(hold_file) || Reaped(test); }, 60s) && fs::exists(hold_file);
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  ASSERT_TRUE(holding) << ReadText(io.stdout_path);

  pid_t xvfb = 0, bundle = 0;
  std::string folder, server_log;
  std::istringstream held(ReadText(hold_file));
  held >> xvfb >> bundle >> folder;
  std::getline(held >> std::ws, server_log);
  ASSERT_GT(xvfb, 0);
  ASSERT_GT(bundle, 0);
  std::vector<pid_t> left;
  for (const pid_t pid : {bundle, xvfb}) {
    if (!WaitFor([&] { return Reaped(pid); }, 10s)) {
      left.push_back(pid);
      cvn::testing::StopChild(pid);
    }
  }
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the killed test still ran";
  // A file of no name ("/memfd:... (deleted)") went with its last descriptor.
  EXPECT_FALSE(server_log.empty());
  EXPECT_FALSE(fs::exists(server_log, ignored)) << "the killed test's X server log " << server_log << " is left";
}

}  // namespace
