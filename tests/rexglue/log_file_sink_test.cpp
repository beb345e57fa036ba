// The log file on a slow disk: its writes go through the test seam, which holds them back until
// the test lets them go (or makes each one slow). Whoever logs must never wait for them.
#include "rex/log_file_sink.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <vector>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fixtures/file_size_limit.h"
#include "fixtures/held_log_writes.h"
#include "rex/log_file_output.h"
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

using cvn::fixtures::HeldWrites;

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
    rex::testing::SetLogFlushWaitLimit(std::chrono::milliseconds(0));
    rex::ShutdownLogging();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A disk that fills 60 bytes past the file's end (inside the next record's prefix) cuts the
  // record "cut short ccc...", then `while_full` logs on it; the disk has room again after.
  // `before` is the file's size before the cut record.
  bool CutARecordOnAFullDisk(uintmax_t& before, const std::function<void()>& while_full) {
    rex::FlushLogging();
    before = fs::file_size(log_);
    cvn::fixtures::FileSizeLimit disk_full(before + 60);
    if (!disk_full.applied()) return false;
    REXLOG_INFO("core", "cut short {}", std::string(200, 'c'));
    while_full();
    return true;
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

// What a crash handler writes to a file of its own, with what it reports.
struct CrashTail {
  rex::PendingLogRecords counts;
  std::string text;
};

CrashTail WritePendingToAFile() {
  CrashTail tail;
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return tail;
  tail.counts = rex::WritePendingLogRecords(fileno(out));
  std::rewind(out);
  tail.text.resize(tail.counts.bytes);
  tail.text.resize(std::fread(tail.text.data(), 1, tail.text.size(), out));
  std::fclose(out);
  return tail;
}

TEST_F(SlowLogFileTest, ACrashHandlerWaitsForTheWriteInProgressAndCarriesOnAfterIt) {
  HeldWrites disk;
  REXLOG_INFO("core", "pending one");
  ASSERT_TRUE(disk.WaitForWriter());
  REXLOG_INFO("core", "pending two");
  REXLOG_ERROR("core", "pending three");

  // The crash comes while the writer is inside its write of "pending one"; that write returns
  // while the handler waits.
  std::thread disk_returns = disk.OpenAfter(200ms);
  const CrashTail tail = WritePendingToAFile();
  disk_returns.join();
  EXPECT_EQ(tail.counts.lost, 0u);
  EXPECT_EQ(tail.counts.dropped, 0u);
  EXPECT_EQ(CountOf(tail.text, "pending one"), 0u) << "the writer's write reached the file: " << tail.text;
  EXPECT_EQ(CountOf(tail.text, "pending two ("), 1u) << tail.text;
  EXPECT_EQ(CountOf(tail.text, "pending three ("), 1u) << tail.text;
  EXPECT_LT(tail.text.find("[info] [core] pending two"), tail.text.find("[error] [core] pending three"));
  EXPECT_EQ(CountOf(ReadFile(log_), "pending one ("), 1u);

  // Once the report has begun the writer writes nothing, and a flush does not wait for it.
  REXLOG_INFO("core", "after the crash");
  const auto flush_start = std::chrono::steady_clock::now();
  rex::FlushLogging();
  EXPECT_LT(std::chrono::steady_clock::now() - flush_start, 1s);
  std::this_thread::sleep_for(50ms);
  const std::string text = ReadFile(log_);
  EXPECT_EQ(text.find("pending two"), std::string::npos) << text;
  EXPECT_EQ(text.find("after the crash"), std::string::npos) << text;
}

TEST_F(SlowLogFileTest, ACrashDuringAWriteThatNeverReturnsSaysHowManyRecordsItLost) {
  HeldWrites disk;  // opened only at the end of the test
  REXLOG_INFO("core", "held one");
  ASSERT_TRUE(disk.WaitForWriter());
  REXLOG_INFO("core", "queued two");
  const auto start = std::chrono::steady_clock::now();
  const CrashTail tail = WritePendingToAFile();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the handler waits a bounded time";
  EXPECT_EQ(tail.counts.lost, 1u) << "the record of the write that did not return";
  EXPECT_EQ(CountOf(tail.text, "held one"), 0u) << tail.text;
  EXPECT_EQ(CountOf(tail.text, "queued two ("), 1u) << tail.text;
}

// A write that the file takes only in part (here: the file-size limit cuts it short, then the
// next write fails): the crash handler writes exactly the rest of that record.
TEST_F(SlowLogFileTest, ACrashHandlerEndsARecordTheFileTookOnlyInPart) {
  rex::FlushLogging();
  const uintmax_t before = fs::file_size(log_);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cut = old_limit;
  cut.rlim_cur = rlim_t(before + 60);  // past the record's prefix
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
  REXLOG_INFO("core", "cut short {}", std::string(200, 'c'));
  rex::FlushLogging();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);
  const std::string in_file = ReadFile(log_).substr(before);
  ASSERT_EQ(in_file.size(), 60u) << "the file took only part of the record";
  ASSERT_NE(in_file.find("] [core] "), std::string::npos) << in_file;

  const CrashTail tail = WritePendingToAFile();
  EXPECT_EQ(tail.counts.lost, 0u);
  const std::string whole = in_file + tail.text;
  EXPECT_NE(whole.find("cut short " + std::string(200, 'c') + " ("), std::string::npos) << whole;
  EXPECT_EQ(CountOf(whole, "\n"), 1u) << "one line, whole: " << whole;
  EXPECT_EQ(CountOf(whole, "] [core] "), 1u) << "its start not written twice: " << whole;
}

// The disk had room again and the file said what it had lost: a crash after that writes none of
// those records (nor the cut one) a second time.
TEST_F(SlowLogFileTest, ACrashAfterTheFileSaidWhatItLostWritesNoneOfItAgain) {
  uintmax_t before = 0;
  ASSERT_TRUE(CutARecordOnAFullDisk(before, [] {
    REXLOG_INFO("core", "never taken");
    rex::FlushLogging();
  }));
  rex::FlushLogging();  // room again: the cut line is ended and the loss said
  const std::string in_file = ReadFile(log_).substr(before);
  EXPECT_EQ(in_file.substr(60, 4), "...\n") << "the cut line ended where the disk stopped: " << in_file;
  EXPECT_EQ(CountOf(in_file, "] 2 log record(s) lost: the disk was full\n"), 1u) << in_file;
  EXPECT_EQ(in_file.find("never taken"), std::string::npos) << in_file;

  const CrashTail tail = WritePendingToAFile();
  EXPECT_EQ(tail.counts.lost, 0u);
  EXPECT_EQ(tail.text, "") << "written again";
}

// A disk whose writes fail only after a while (a network folder that gives up): every flush asks
// for the line about lost records, and each try is a failing write of its own, but together the
// flushes of an exit wait the bound once, counted from the first failed write.
TEST_F(SlowLogFileTest, FlushesOnADiskWhoseWritesFailSlowlyWaitTheBoundOnceInAll) {
  constexpr auto kLimit = 1000ms;
  constexpr auto kFailingWrite = 300ms;
  constexpr int kFlushes = 10;
  const cvn::fixtures::LogFlushWaitLimit wait_limit(kLimit);
  rex::FlushLogging();
  const uintmax_t before = fs::file_size(log_);
  cvn::fixtures::FileSizeLimit disk_full(before + 60);
  ASSERT_TRUE(disk_full.applied());
  rex::testing::SetLogFileWriteHook([&] { std::this_thread::sleep_for(kFailingWrite); });
  const auto start = std::chrono::steady_clock::now();
  REXLOG_INFO("core", "cut short {}", std::string(200, 'c'));
  for (int i = 0; i < kFlushes; ++i) rex::FlushLogging();
  const auto took = std::chrono::steady_clock::now() - start;
  // A try each would take kFlushes failing writes at the least, however idle the machine.
  EXPECT_LT(took, kFlushes * kFailingWrite)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A crash after a full-disk spell longer than the ring holds, before the writer wrote again:
// the record the disk cut is no longer in the ring to be finished, so the report's records
// start on a line of their own after the cut mark.
TEST_F(SlowLogFileTest, ACrashAfterALongFullDiskEndsTheCutLineItCannotFinish) {
  uintmax_t before = 0;
  ASSERT_TRUE(CutARecordOnAFullDisk(before, [] {
    for (int batch = 0; batch < 5; ++batch) {  // more than the ring holds, none dropped
      for (int i = 0; i < 1000; ++i) REXLOG_INFO("core", "lost to the full disk {}", i);
      rex::FlushLogging();
    }
  }));
  const std::string in_file = ReadFile(log_).substr(before);
  ASSERT_EQ(in_file.size(), 60u) << "the file ends inside the cut record";
  const CrashTail tail = WritePendingToAFile();
  EXPECT_GT(tail.counts.lost, 0u) << "records fell out of the ring";
  EXPECT_EQ(tail.text.substr(0, 4), "...\n") << tail.text.substr(0, 200);
  EXPECT_EQ(CountOf(tail.text, "cut short"), 0u);
  EXPECT_NE(tail.text.find("lost to the full disk 999 ("), std::string::npos);
}

TEST_F(SlowLogFileTest, ARecordLongerThanARingSlotIsCutOnlyInTheRing) {
  const std::string long_text(5000, 'x');
  REXLOG_INFO("core", "{}", long_text);
  rex::FlushLogging();
  EXPECT_NE(ReadFile(log_).find(long_text + " ("), std::string::npos) << "the file gets all of it";

  HeldWrites disk;
  REXLOG_INFO("core", "taken by the writer");
  ASSERT_TRUE(disk.WaitForWriter());
  REXLOG_INFO("core", "{}", long_text);
  std::thread disk_returns = disk.OpenAfter(100ms);
  const CrashTail tail = WritePendingToAFile();
  disk_returns.join();
  EXPECT_GT(tail.counts.bytes, 0u);
  EXPECT_LT(tail.counts.bytes, 2 * 1024u) << "the ring holds a cut copy";
  EXPECT_EQ(tail.text.substr(tail.text.size() - 4), "...\n");
}

// The "N log record(s) dropped" lines of `text`, added up.
uint64_t DropsSaid(const std::string& text) {
  static const std::string kSaid = " log record(s) dropped: the log file could not keep up";
  uint64_t total = 0;
  for (size_t at = text.find(kSaid); at != std::string::npos; at = text.find(kSaid, at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    total += std::stoull(text.substr(begin, at - begin));
  }
  return total;
}

// Eight threads log while the file is held, more than the queue takes; then the file goes on
// and the run ends one way or another. Every record is in the file or counted by a line that says so.
TEST_F(SlowLogFileTest, DropsAreSaidAtEveryEnd) {
  struct End {
    const char* name;
    std::function<void()> run;
  };
  const End ends[] = {
      {"a flush at an exit", [] { rex::FlushLogging(); }},
      {"the close", [] { rex::CloseLogFile(); }},
      {"the end of logging", [] { rex::ShutdownLogging(); }},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    rex::ShutdownLogging();
    fs::remove(log_);
    ASSERT_TRUE(rex::InitLogging(log_, rex::LogOptions{}));
    HeldWrites disk;
    REXLOG_INFO("core", "taken by the writer");
    ASSERT_TRUE(disk.WaitForWriter());
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) REXLOG_INFO("core", "burst {} {}", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
    const uint64_t dropped = rex::GetFileSink()->dropped_records();
    EXPECT_GT(dropped, 0u);
    disk.Open();
    end.run();
    const std::string text = ReadFile(log_);
    EXPECT_EQ(DropsSaid(text), dropped);
    EXPECT_EQ(CountOf(text, "] burst ") + dropped, uint64_t(kThreads) * kEach);
  }
}

// A close on a network folder that stopped answering: the write never returns.
TEST_F(SlowLogFileTest, NeitherACloseNorTheThreadsLoggingMeanwhileWaitOnAWriteThatNeverReturns) {
  constexpr auto kLimit = 1500ms;
  const cvn::fixtures::LogFlushWaitLimit wait_limit(kLimit);
  HeldWrites disk;
  REXLOG_WARN("core", "the write that never returns");
  ASSERT_TRUE(disk.WaitForWriter());

  // The window's close: a flush, then the close; the write holds up both by the bound at most once.
  std::atomic<bool> closed{false};
  std::thread closing([&] {
    rex::FlushLogging();
    rex::CloseLogFile();
    closed = true;
  });
  std::this_thread::sleep_for(100ms);  // the close is waiting for its flush now
  std::atomic<int> loggers_done{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) REXLOG_INFO("core", "meanwhile {} {}", t, i);
      loggers_done.fetch_add(1);
    });
  }
  EXPECT_TRUE(WaitFor([&] { return loggers_done.load() == 3; }, kLimit / 2)) << "a logging thread waited for the flush";
  EXPECT_TRUE(WaitFor([&] { return closed.load(); }, kLimit + 1s)) << "the close waited on the write";
  disk.Open();
  closing.join();
  for (auto& logger : loggers) logger.join();
}

TEST(LostRecordsText, SaysWhyTheFileDidNotTakeThem) {
  struct Case {
    int error;
    const char* text;
  };
  const Case cases[] = {
      {ENOSPC, "7 log record(s) lost: the disk was full"},
      {EDQUOT, "7 log record(s) lost: the disk was full"},
      {EFBIG, "7 log record(s) lost: the disk was full"},
      {EIO, "7 log record(s) lost: the log file could not be written (Input/output error)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rex::detail::LostRecordsText(7, c.error), c.text) << c.error;
}

// What a full disk left in the file: each line is a whole record of its own, the one record the
// disk cut (ended with "..."), or the note of what was lost.
struct FullDiskLines {
  size_t whole_first = 0;   // "first i=" records, whole
  size_t whole_second = 0;  // "second i=" records, whole
  size_t cut = 0;
  uint64_t lost = 0;
  size_t notes = 0;
  std::vector<std::string> odd;  // none of these
  std::string order;             // 'f', 'c', 'n', 's' per line
};

FullDiskLines ReadFullDiskLines(const std::string& text) {
  static const std::string kLost = " log record(s) lost: the disk was full";
  FullDiskLines found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t records = CountOf(line, "] [gpu] ");
    const bool whole = records == 1 && line.find(" END (") != std::string::npos && line.back() == ')';
    if (const size_t at = line.find(kLost); at != std::string::npos && records == 0 && line.ends_with(kLost)) {
      size_t begin = at;
      while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
      found.lost += std::stoull(line.substr(begin, at - begin));
      ++found.notes;
      found.order += 'n';
    } else if (whole && line.find("] [gpu] first i=") != std::string::npos) {
      ++found.whole_first;
      found.order += 'f';
    } else if (whole && line.find("] [gpu] second i=") != std::string::npos) {
      ++found.whole_second;
      found.order += 's';
    } else if (records <= 1 && line.ends_with("...") && line.find(')') == std::string::npos) {
      ++found.cut;
      found.order += 'c';
    } else {
      found.odd.push_back(line);
    }
  }
  return found;
}

// The disk fills while warnings are logged and has room again later (a file-size limit stands
// for it: the write past it fails with EFBIG, as one to a full disk fails with ENOSPC). No
// record is lost without a line that says so, and none is glued to another.
TEST_F(SlowLogFileTest, AFullDiskLosesNoRecordWithoutALineThatSaysSo) {
  rex::FlushLogging();
  const uintmax_t before = fs::file_size(log_);
  const std::string padding(340, 'y');
  constexpr int kFirst = 2000, kSecond = 100;
  {
    cvn::fixtures::FileSizeLimit disk_full(before + 256 * 1024);
    ASSERT_TRUE(disk_full.applied());
    for (int i = 0; i < kFirst; ++i) REXLOG_WARN("gpu", "first i={} {} END", i, padding);
    rex::FlushLogging();
  }
  for (int i = 0; i < kSecond; ++i) REXLOG_WARN("gpu", "second i={} {} END", i, padding);
  rex::FlushLogging();
  const std::string text = ReadFile(log_).substr(before);
  const FullDiskLines found = ReadFullDiskLines(text);
  EXPECT_TRUE(found.odd.empty()) << "a torn or glued line: " << found.odd.front().substr(0, 600);
  EXPECT_GT(found.whole_first, 0u);
  EXPECT_LT(found.whole_first, size_t(kFirst)) << "the disk was to fill";
  EXPECT_LE(found.cut, 1u);
  EXPECT_EQ(found.notes, 1u) << text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
  EXPECT_EQ(found.whole_first + found.lost, uint64_t(kFirst)) << "each record in the file or counted";
  EXPECT_EQ(found.whole_second, size_t(kSecond));
  // The records the disk took (the last of them perhaps cut), the note, then the records after.
  const size_t note = found.order.find('n');
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(found.order.find_first_not_of("fc"), note) << found.order;
  EXPECT_EQ(found.order.find_first_not_of('s', note + 1), std::string::npos) << found.order;
}

TEST(LogFileRotationTest, AFullFileMovesAsideIntoNumberedPartsAndNoRecordIsSplit) {
  std::string pattern = (fs::temp_directory_path() / "rex_rotate_log_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  {
    auto sink = std::make_shared<rex::LogFileSink>(dir / "corvane_001.log", 1000, 2);
    spdlog::logger logger("core", sink);
    logger.set_pattern("%v");
    for (int i = 0; i < 100; ++i) logger.info("rotated line {:03} .........", i);
    logger.flush();
  }
  const std::string parts = ReadFile(dir / "corvane_001.2.log") + ReadFile(dir / "corvane_001.1.log") +
                            ReadFile(dir / "corvane_001.log");
  EXPECT_FALSE(fs::exists(dir / "corvane_001.3.log")) << "two older parts are kept";
  for (const char* name : {"corvane_001.log", "corvane_001.1.log", "corvane_001.2.log"}) {
    const std::string part = ReadFile(dir / name);
    EXPECT_LE(part.size(), 1000u) << name;
    EXPECT_EQ(part.back(), '\n') << name << ": a record is never split across parts";
  }
  // The newest records, consecutive and in order, end in the current file.
  std::istringstream lines(parts);
  int expected = -1;
  for (std::string line; std::getline(lines, line);) {
    const int number = std::stoi(line.substr(std::string("rotated line ").size(), 3));
    if (expected >= 0) {
      EXPECT_EQ(number, expected);
    }
    expected = number + 1;
  }
  EXPECT_EQ(expected, 100);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
