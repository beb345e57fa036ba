// The session log's sink chain while other threads log: the install task and the update check log
// from their own threads while the About page switches detailed logging, and the exits take the
// chain down while threads may still be logging.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/session_log.h"
#if defined(CVN_TEST_SEAMS)
#include "fixtures/held_log_writes.h"
#endif
#include "fixtures/temp_dir.h"
#include "rex/cvar.h"
#include "rex/logging.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using cvn::fixtures::ReadFile;

// Phases of a run. The main thread changes what the chain does only in kBetween, once every
// logging thread has been seen logging in it, so each record of any other phase was logged
// wholly under that phase's setting.
enum Phase : int { kDetailed, kSwitching, kMinimal, kExits, kReopened, kBetween, kDone };
constexpr int kThreads = 3;
constexpr const char* kCategories[kThreads] = {"core", "gpu", "krnl"};

struct Loggers {
  std::atomic<int> phase{kBetween};
  std::atomic<int> seen[kThreads] = {};
  // Logged per thread and phase: info records no filter keeps, warnings every filter keeps.
  std::atomic<int> counts[kThreads][kDone] = {};

  void Run(int thread) {
    for (int i = 0;; ++i) {
      const int now = phase.load(std::memory_order_acquire);
      if (now == kDone) return;
      if (now != kBetween) {
        const auto level = i % 4 == 0 ? spdlog::level::warn : spdlog::level::info;
        REXLOG(kCategories[thread], level, "record {} {} {}", now, thread, i);
        if (level == spdlog::level::warn) counts[thread][now].fetch_add(1, std::memory_order_relaxed);
        else counts[thread][now].fetch_add(1 << 16, std::memory_order_relaxed);
      }
      seen[thread].store(now, std::memory_order_release);
      // The file sink's queue would drop records logged faster than a file takes them.
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
  }

  // Every thread logs in `next` from now on, and none is still inside a record of the phase
  // before.
  void EnterPhase(int next) {
    phase.store(next, std::memory_order_release);
    for (int thread = 0; thread < kThreads; ++thread) {
      while (seen[thread].load(std::memory_order_acquire) != next) std::this_thread::yield();
    }
  }
  // Returns once every thread has logged records of both levels in `in`: a busy machine may not
  // have run a thread at all in any fixed time.
  void WaitUntilEachLoggedBoth(int in) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!EachLoggedBoth(in)) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "a thread logged no record of one level in phase " << in << " in a minute";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool EachLoggedBoth(int in) const {
    for (int thread = 0; thread < kThreads; ++thread) {
      if (Warnings(thread, in) == 0 || Infos(thread, in) == 0) return false;
    }
    return true;
  }
  int Warnings(int thread, int in) const { return counts[thread][in].load() & 0xFFFF; }
  int Infos(int thread, int in) const { return counts[thread][in].load() >> 16; }
};

// Per (phase, level) the records of each thread in `text`; every line must be one whole record.
std::map<std::pair<int, std::string>, std::vector<int>> CountRecords(const std::string& text, bool* all_whole) {
  std::map<std::pair<int, std::string>, std::vector<int>> found;
  std::istringstream lines(text);
  *all_whole = true;
  for (std::string line; std::getline(lines, line);) {
    char level[16] = {};
    int phase = -1, thread = -1, index = -1;
    char category[16] = {};
    if (std::sscanf(line.c_str(), "%15[^|]|%15[^|]|record %d %d %d", category, level, &phase, &thread, &index) != 5 ||
        thread < 0 || thread >= kThreads || line != fmt::format("{}|{}|record {} {} {}", category, level, phase, thread, index)) {
      *all_whole = line.find("record ") == std::string::npos;  // the kit's own lines may be there
      if (!*all_whole) return found;
      continue;
    }
    auto& per_thread = found[{phase, level}];
    per_thread.resize(kThreads);
    ++per_thread[size_t(thread)];
  }
  return found;
}

class SessionLogThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RestoreSessionFileSink();
    rex::ShutdownLogging();
    rex::cvar::ResetToDefault("log_file");
    rex::cvar::ResetToDefault("detailed_logging");
  }

  bool Open(const fs::path& log) {
    rex::LogOptions options;
    options.level = "trace";
    options.pattern = "%n|%l|%v";
    options.console_level = spdlog::level::off;
    return rex::InitLogging(log, options) && rex::cvar::SetFlagByName("log_file", log.string());
  }
  static void Detailed(bool on) {
    rex::cvar::SetFlagByName("detailed_logging", on ? "true" : "false");
    ConfigureLogSinks();
  }

  cvn::fixtures::TempDir dir_;
};

TEST_F(SessionLogThreadsTest, SwitchingDetailedLoggingAndTheExitsWhileThreadsLog) {
  const fs::path first = dir_.path() / "logs" / "corvane_001.log";
  const fs::path second = dir_.path() / "logs" / "corvane_002.log";
  ASSERT_TRUE(Open(first));
  Detailed(true);
  Loggers loggers;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) threads.emplace_back([&, thread] { loggers.Run(thread); });
  loggers.EnterPhase(kBetween);

  loggers.EnterPhase(kDetailed);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  loggers.WaitUntilEachLoggedBoth(kDetailed);
  loggers.EnterPhase(kSwitching);
  // At least 5,000 switches, and on until every thread has logged under them.
  int round = 0;
  for (; round < 5000; ++round) Detailed(round % 2 == 1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (; !loggers.EachLoggedBoth(kSwitching) && std::chrono::steady_clock::now() < give_up; ++round) {
    Detailed(round % 2 == 1);
  }
  EXPECT_TRUE(loggers.EachLoggedBoth(kSwitching)) << "a thread logged nothing under the switches in a minute";
  loggers.EnterPhase(kBetween);
  Detailed(false);
  loggers.EnterPhase(kMinimal);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  loggers.WaitUntilEachLoggedBoth(kMinimal);
  const uint64_t dropped_before_exits = rex::GetFileSink()->dropped_records();
  loggers.EnterPhase(kExits);
  // What the exits do while the install task or the update check may still log; the file is
  // opened again between them, as a second InitLogging does.
  for (int round = 0; round < 200; ++round) {
    RestoreSessionFileSink();
    rex::ShutdownLogging();
    ASSERT_TRUE(Open(round % 2 == 0 ? second : first));
    Detailed(round % 3 == 0);
    if (round % 5 == 0) rex::FlushLogging();
  }
  loggers.EnterPhase(kBetween);
  RestoreSessionFileSink();
  rex::ShutdownLogging();
  ASSERT_TRUE(Open(second));
  Detailed(true);
  loggers.EnterPhase(kReopened);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  loggers.WaitUntilEachLoggedBoth(kReopened);
  loggers.phase.store(kDone);
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(dropped_before_exits + rex::GetFileSink()->dropped_records(), 0u)
      << "the file sink's queue overflowed: no count holds";
  rex::FlushLogging();

  bool first_whole = false, second_whole = false;
  const auto in_first = CountRecords(ReadFile(first), &first_whole);
  const auto in_second = CountRecords(ReadFile(second), &second_whole);
  EXPECT_TRUE(first_whole) << "a torn or mixed line in the first log";
  EXPECT_TRUE(second_whole) << "a torn or mixed line in the second log";
  auto found = [](const auto& counted, int phase, const char* level, int thread) {
    const auto it = counted.find({phase, level});
    return it == counted.end() ? 0 : it->second[size_t(thread)];
  };
  for (int thread = 0; thread < kThreads; ++thread) {
    SCOPED_TRACE(thread);
    EXPECT_GT(loggers.Infos(thread, kDetailed), 0);
    EXPECT_EQ(found(in_first, kDetailed, "info", thread), loggers.Infos(thread, kDetailed)) << "detailed keeps all";
    EXPECT_EQ(found(in_first, kDetailed, "warning", thread), loggers.Warnings(thread, kDetailed));
    EXPECT_GT(loggers.Warnings(thread, kSwitching), 0);
    EXPECT_EQ(found(in_first, kSwitching, "warning", thread), loggers.Warnings(thread, kSwitching))
        << "warnings pass either way";
    EXPECT_GT(loggers.Infos(thread, kMinimal), 0);
    EXPECT_EQ(found(in_first, kMinimal, "info", thread), 0) << "minimal drops these";
    EXPECT_EQ(found(in_first, kMinimal, "warning", thread), loggers.Warnings(thread, kMinimal));
    EXPECT_EQ(found(in_second, kReopened, "info", thread), loggers.Infos(thread, kReopened));
    EXPECT_EQ(found(in_second, kReopened, "warning", thread), loggers.Warnings(thread, kReopened));
  }
}

#if defined(CVN_TEST_SEAMS)
// The window's close flushes while the file is stuck in a write: the chain's filters must not hold
// the game's threads, which log through them, for as long as the flush waits on the disk.
TEST_F(SessionLogThreadsTest, ThreadsLoggingThroughTheChainDoNotWaitOnAFlushOfAStuckFile) {
  using namespace std::chrono_literals;
  constexpr auto kLimit = 1500ms;
  const fixtures::LogFlushWaitLimit wait_limit(kLimit);
  ASSERT_TRUE(Open(dir_.path() / "logs" / "corvane_001.log"));
  Detailed(false);
  fixtures::HeldWrites disk;
  REXLOG_WARN("core", "the write that never returns");
  ASSERT_TRUE(disk.WaitForWriter());

  std::atomic<bool> closed{false};
  std::thread closing([&] {
    rex::FlushLogging();
    CloseSessionFileSink();
    closed = true;
  });
  std::this_thread::sleep_for(100ms);  // the flush is waiting on the write now
  std::atomic<int> loggers_done{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    loggers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) REXLOG_WARN(kCategories[t], "meanwhile {} {}", t, i);
      loggers_done.fetch_add(1);
    });
  }
  auto wait_for = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  EXPECT_TRUE(wait_for([&] { return loggers_done.load() == kThreads; }, kLimit / 2))
      << "a thread logging through the chain waited for the flush";
  EXPECT_TRUE(wait_for([&] { return closed.load(); }, kLimit + 1s)) << "the close waited on the write";
  disk.Open();
  closing.join();
  for (std::thread& logger : loggers) logger.join();
}
#endif

#if defined(CVN_TEST_SEAMS)
// Every write to the log is stuck for good, and the program ends: its flushes, the check whether
// the log may go, the close and the sink's end all wait on that one write. Together they hold the
// exit by the bound once, whatever detailed logging says (twice the bound was a wait that counted
// a bound of its own).
TEST_F(SessionLogThreadsTest, AStuckLogHoldsAnyExitByTheBoundOnce) {
  using namespace std::chrono_literals;
  constexpr auto kLimit = 2000ms;
  const fixtures::LogFlushWaitLimit wait_limit(kLimit);
  struct Exit {
    const char* name;
    std::function<void()> run;
  };
  const Exit exits[] = {
      {"the window's close",
       [] {
         DiscardSessionLogOnClose();
         rex::FlushLogging();
       }},
      {"the end of the process",
       [] {
         rex::FlushLogging();         // the kit's teardown
         FinishSessionLogAtExit();    // the exit handlers, in the order they run
         rex::FlushLogging();
       }},
  };
  int n = 0;
  for (const Exit& exit : exits) {
    for (const bool detailed : {false, true}) {
      SCOPED_TRACE(std::string(exit.name) + (detailed ? ", detailed logging" : ", minimal logging"));
      testing::ResetSessionEnd();  // the discard check runs in full
      ASSERT_TRUE(Open(dir_.path() / "logs" / fmt::format("corvane_{:03d}.log", ++n)));
      Detailed(detailed);
      fixtures::HeldWrites disk;
      REXLOG_WARN("core", "the write that never returns");
      ASSERT_TRUE(disk.WaitForWriter());
      REXLOG_WARN("core", "Window closing, hard-exiting process.");
      const auto start = std::chrono::steady_clock::now();
      exit.run();
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, kLimit * 3 / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      disk.Open();
      RestoreSessionFileSink();
      rex::ShutdownLogging();
    }
  }
}
#endif

}  // namespace
}  // namespace cvn
