// The log file on a slow disk: its writes go through the test seam, which holds them back until
// the test lets them go (or makes each one slow). Whoever logs must never wait for them.
#include "rex/log_file_sink.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "rex/logging.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A disk whose writes do not complete until the test opens the gate (at most 20 s, so a fault
// that makes the logging thread wait ends as a failure, not as a hung test).
class HeldWrites {
 public:
  HeldWrites() {
    rex::testing::SetLogFileWriteHook([this] {
      std::unique_lock lock(mutex_);
      ++entered_;
      entered_cv_.notify_all();
      open_cv_.wait_for(lock, 20s, [this] { return open_; });
    });
  }
  ~HeldWrites() {
    Open();
    rex::testing::SetLogFileWriteHook(nullptr);
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    open_cv_.notify_all();
  }
  // The writer has begun a write that the gate holds.
  bool WaitForWriter() {
    std::unique_lock lock(mutex_);
    return entered_cv_.wait_for(lock, 10s, [this] { return entered_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_cv_;
  std::condition_variable entered_cv_;
  bool open_ = false;
  int entered_ = 0;
};

class SlowLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rex_slow_log_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log_ = dir_ / "corvane_001.log";
    ASSERT_TRUE(rex::InitLogging(log_, rex::LogOptions{}));
  }
  void TearDown() override {
    rex::testing::SetLogFileWriteHook(nullptr);
    rex::ShutdownLogging();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
  fs::path log_;
};

TEST_F(SlowLogFileTest, ThePresentingThreadIsNotHeldWhileTheFileTakesAWrite) {
  HeldWrites disk;
  REXLOG_WARN("core", "first warning");
  ASSERT_TRUE(disk.WaitForWriter());
  // A presenting thread logs its frame warnings (each flushes) while the file takes its write.
  std::atomic<bool> done{false};
  std::thread presenter([&] {
    for (int i = 0; i < 100; ++i) REXLOG_WARN("core", "Hitch: frame {}", i);
    done = true;
  });
  const bool finished_while_held = WaitFor([&] { return done.load(); }, 10s);
  disk.Open();
  presenter.join();
  EXPECT_TRUE(finished_while_held) << "the presenting thread waited for the log file";
  rex::FlushLogging();
  const std::string text = ReadFile(log_);
  EXPECT_EQ(CountOf(text, "first warning"), 1u);
  EXPECT_EQ(CountOf(text, "Hitch: frame "), 100u);
  EXPECT_LT(text.find("Hitch: frame 0 ("), text.find("Hitch: frame 99 (")) << "in order";
}

TEST_F(SlowLogFileTest, AFullQueueDropsRecordsAndALaterLineSaysHowMany) {
  HeldWrites disk;
  REXLOG_INFO("core", "taken by the writer");
  ASSERT_TRUE(disk.WaitForWriter());
  constexpr size_t kExtra = 37;
  for (size_t i = 0; i < rex::LogFileSink::kQueueLimit + kExtra; ++i) REXLOG_INFO("core", "queued record {}", i);
  EXPECT_EQ(rex::GetFileSink()->dropped_records(), kExtra);
  disk.Open();
  rex::FlushLogging();
  REXLOG_INFO("core", "after the disk caught up");
  rex::FlushLogging();
  const std::string text = ReadFile(log_);
  EXPECT_EQ(CountOf(text, "queued record "), rex::LogFileSink::kQueueLimit);
  EXPECT_NE(text.find("queued record 0 ("), std::string::npos) << "the oldest stay, the newest are dropped";
  const std::string note = "[warning] [core] 37 log record(s) dropped: the log file could not keep up";
  EXPECT_EQ(CountOf(text, note), 1u) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
  EXPECT_LT(text.find(note), text.find("after the disk caught up"));
}

TEST_F(SlowLogFileTest, AFlushWaitsUntilEveryRecordIsInTheFile) {
  rex::testing::SetLogFileWriteHook([] { std::this_thread::sleep_for(30ms); });
  for (int i = 0; i < 20; ++i) REXLOG_INFO("core", "before the exit {}", i);
  rex::FlushLogging();  // what the exits do before they end the process
  EXPECT_EQ(CountOf(ReadFile(log_), "before the exit "), 20u);
}

TEST_F(SlowLogFileTest, RecordsNotYetInTheFileCanBeWrittenOutByACrashHandler) {
  HeldWrites disk;
  REXLOG_INFO("core", "pending one");
  ASSERT_TRUE(disk.WaitForWriter());
  REXLOG_INFO("core", "pending two");
  REXLOG_ERROR("core", "pending three");

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const size_t written = rex::WritePendingLogRecords(fileno(out));
  std::rewind(out);
  std::string pending(written, '\0');
  ASSERT_EQ(std::fread(pending.data(), 1, written, out), written);
  std::fclose(out);
  EXPECT_EQ(CountOf(pending, "pending one ("), 1u) << pending;
  EXPECT_EQ(CountOf(pending, "pending two ("), 1u) << pending;
  EXPECT_EQ(CountOf(pending, "pending three ("), 1u) << pending;
  EXPECT_LT(pending.find("[info] [core] pending one"), pending.find("[info] [core] pending two"));
  EXPECT_LT(pending.find("pending two"), pending.find("[error] [core] pending three"));
  EXPECT_EQ(ReadFile(log_).find("pending"), std::string::npos);

  disk.Open();
  rex::FlushLogging();
  std::FILE* after = std::tmpfile();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(rex::WritePendingLogRecords(fileno(after)), 0u) << "all of them are in the file now";
  std::fclose(after);
  EXPECT_EQ(CountOf(ReadFile(log_), "pending "), 3u);
}

TEST_F(SlowLogFileTest, ARecordLongerThanARingSlotIsCutOnlyInTheRing) {
  HeldWrites disk;
  REXLOG_INFO("core", "taken by the writer");
  ASSERT_TRUE(disk.WaitForWriter());
  const std::string long_text(5000, 'x');
  REXLOG_INFO("core", "{}", long_text);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const size_t written = rex::WritePendingLogRecords(fileno(out));
  std::fclose(out);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 2 * 1024u) << "the ring holds a cut copy";
  disk.Open();
  rex::FlushLogging();
  EXPECT_NE(ReadFile(log_).find(long_text + " ("), std::string::npos) << "the file gets all of it";
}

}  // namespace
