#include "qlx/process_wait.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "programs/child_process.h"

namespace qlx {
namespace {

using namespace std::chrono_literals;

// Long enough that no machine takes it to start and end a program; a wait that does not see
// the end reaches it and fails.
constexpr std::chrono::milliseconds kPatience = 20s;

TEST(ProcessWaitTest, AProcessThatExitedHasEndedBeforeItsParentCollectsIt) {
  const pid_t child = cvn::testing::SpawnChild({"true"}, nullptr);
  ASSERT_GT(child, 0);
  // Not collected until the wait has answered: the child stays a zombie meanwhile.
  EXPECT_TRUE(WaitForProcessEnd(child, kPatience));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
}

TEST(ProcessWaitTest, TheWaitEndsWhenTheProcessEndsMeanwhile) {
  const pid_t child = cvn::testing::SpawnChild({"sleep", "600"}, nullptr);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(WaitForProcessEnd(child, 50ms));  // still running
  std::thread ender([child] {
    std::this_thread::sleep_for(100ms);
    ::kill(child, SIGKILL);
  });
  EXPECT_TRUE(WaitForProcessEnd(child, kPatience));
  ender.join();
  cvn::testing::StopChild(child);
}

TEST(ProcessWaitTest, NoOtherProcessMeansNothingToWaitFor) {
  for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{::getpid()},
                                 std::int64_t{1} << 40}) {
    EXPECT_TRUE(WaitForProcessEnd(pid, kPatience)) << pid;
  }
}

}  // namespace
}  // namespace qlx
