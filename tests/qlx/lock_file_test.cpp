// The lock files between programs: a lock another process holds is busy, one a killed process
// held is free again, a probe never counts as a holder, and a lock that cannot be made is no
// holder at all.
#include "qlx/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/lock_holder.h"
#include "fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qlx::LockFile;
using qlx::LockProbe;

TEST(LockFile, AnotherProcessesLockIsBusyUntilItDies) {
  cvn::fixtures::TempDir dir{"cvn_lock"};
  const fs::path path = dir.path() / "game.install-lock";
  EXPECT_EQ(qlx::ProbeLockFile(path), LockProbe::kFree);
  EXPECT_FALSE(fs::exists(path)) << "a probe makes no file";

  cvn::fixtures::LockHolder other(path);
  ASSERT_TRUE(other.holding());
  EXPECT_EQ(qlx::ProbeLockFile(path), LockProbe::kHeld);
  const LockFile refused = LockFile::Take(path, 50ms);
  EXPECT_EQ(refused.state(), LockFile::State::kBusy);
  EXPECT_TRUE(fs::exists(path)) << "a busy taker removes nobody's file";

  other.Kill();  // its file stays behind, its lock does not
  EXPECT_EQ(qlx::ProbeLockFile(path), LockProbe::kFree);
  LockFile taken = LockFile::Take(path);
  ASSERT_TRUE(taken.held());
  EXPECT_EQ(qlx::ProbeLockFile(path), LockProbe::kHeld) << "another open file of this process is excluded too";
  EXPECT_EQ(LockFile::Take(path, 0ms).state(), LockFile::State::kBusy);
  taken.Release();
  EXPECT_FALSE(fs::exists(path)) << "the holder removes its file as it lets go";
  EXPECT_TRUE(LockFile::Take(path).held());
}

// The start-up scan probes with a shared lock for a moment: a taker at that moment waits for it
// rather than reporting another holder.
TEST(LockFile, AProbeAtTheSameMomentIsNoHolder) {
  cvn::fixtures::TempDir dir{"cvn_lock"};
  const fs::path path = dir.path() / "lock";
  cvn::fixtures::WriteFile(path, "");
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
  std::thread let_go([probe] {
    std::this_thread::sleep_for(100ms);
    ::close(probe);
  });
  const LockFile taken = LockFile::Take(path, 2000ms);
  let_go.join();
  EXPECT_TRUE(taken.held());
}

// Only a lock that exists and is held means busy: a folder that takes no file is an error of
// the taker's own, with the reason.
TEST(LockFile, ALockThatCannotBeMadeIsAFailureNotABusyHolder) {
  cvn::fixtures::TempDir dir{"cvn_lock"};
  const LockFile missing_folder = LockFile::Take(dir.path() / "absent" / "lock");
  EXPECT_EQ(missing_folder.state(), LockFile::State::kFailed);
  EXPECT_EQ(missing_folder.error(), ENOENT);
  EXPECT_EQ(qlx::ProbeLockFile(dir.path() / "absent" / "lock"), LockProbe::kFree);

  fs::create_directories(dir.path() / "a folder");
  const LockFile folder = LockFile::Take(dir.path() / "a folder");
  EXPECT_EQ(folder.state(), LockFile::State::kFailed);
  EXPECT_EQ(folder.error(), EISDIR);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a folder")) << "nothing removed by a failed taker";
}

}  // namespace
