// The lock files between programs: a lock another process holds is busy, one a killed process
// held is free again, a probe never counts as a holder, a lock that cannot be made is no holder
// at all, and a lock kept beside a file is waited for and stays in place.
#include "qlx/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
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

// A save's lock beside its file: the taker waits however long another process holds it, and
// the file stays when the lock is let go, so that the next writer locks the same file.
TEST(LockFile, ALockKeptBesideAFileIsWaitedForAndStays) {
  cvn::fixtures::TempDir dir{"cvn_lock"};
  const fs::path path = dir.path() / "settings.toml.lock";
  auto other = std::make_unique<cvn::fixtures::LockHolder>(path);
  ASSERT_TRUE(other->holding());
  std::atomic<bool> taken{false};
  LockFile lock;
  std::thread taker([&] {
    lock = LockFile::Take(path, LockFile::KeptBesideAFile());
    taken.store(true);
  });
  std::this_thread::sleep_for(700ms);  // past the patience of a lock that is not waited for
  EXPECT_FALSE(taken.load()) << "the taker waits while another process holds the lock";
  other->Kill();
  taker.join();
  ASSERT_TRUE(lock.held()) << lock.ErrorText();
  lock.Release();
  EXPECT_TRUE(fs::exists(path)) << "a kept lock file stays when let go";
  EXPECT_TRUE(LockFile::Take(path, LockFile::KeptBesideAFile()).held());
  EXPECT_TRUE(fs::exists(path));
}

// What a save that cannot lock says: the step that failed and the lock file's path.
TEST(LockFile, AFailedLockSaysWhichStepFailed) {
  cvn::fixtures::TempDir dir{"cvn_lock"};
  const fs::path missing = dir.path() / "absent" / "settings.toml.lock";
  const LockFile lock = LockFile::Take(missing, LockFile::KeptBesideAFile());
  EXPECT_EQ(lock.state(), LockFile::State::kFailed);
  EXPECT_EQ(lock.ErrorText(), "Cannot open " + missing.string() + ": No such file or directory");
}

}  // namespace
