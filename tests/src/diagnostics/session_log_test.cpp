// Session logs: numbering, pruning, the filter chain on real loggers, discarding and the
// hand-over between a launcher and the program it starts.
#include "diagnostics/session_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixtures/temp_dir.h"
#include "qlx/file_util.h"
#include "rex/cvar.h"
#include "rex/logging.h"

namespace cvn {
namespace {

namespace fs = std::filesystem;
using cvn::fixtures::WriteFile;
using cvn::fixtures::ReadFile;
using Clock = std::chrono::steady_clock;

// Runs the session log functions against real folders, real loggers and real child processes, then
// checks which files are left and what they hold. The folder fixture gives a test its own
// temporary folder; the logger fixture builds on it with a live file sink, whose filter chain is
// read back link by link. Whatever happens at the end of a process is tried in a forked child,
// with the parent judging by exit code and remaining files. Flags, environment variables, the
// hand-over mark and the notes on errors and exit codes belong to the whole process, so they have
// to be put back between tests.
fs::path MakeTempFolder() {
  // mkdtemp writes the chosen name over the X's, so it needs this writable string. The result
  // points into the same buffer and is copied into a path before the string goes away.
  std::string pattern = (fs::temp_directory_path() / "cvn_session_log_XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? fs::path(made) : fs::path();
}

// Waits for the child and reaps it, so a pid can be passed here once. A child ended by a signal
// has no exit code and gives -1, as does a failed wait; neither can be mistaken for an expected 0
// or 1.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that ends by itself after `ms`, to stand in for a launcher that is still closing.
pid_t StartSleeper(int ms) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so exit handlers and stdio buffers copied from the test
  // program are not run or written a second time.
  if (pid == 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    ::_exit(0);
  }
  // The child stays a zombie after it ends until the caller passes this pid to ExitCodeOf.
  return pid;
}

// Gives each test a new empty folder and starts no logger, so tests of plain file handling can use
// it alone.
class SessionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    // A fatal failure here keeps the test body from running. With an empty folder_ the paths built
    // from it would be relative and the test would write into the current directory.
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that has passed.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// ---- Numbering and pruning ----------------------------------------------------------------

TEST(SessionLogNames, ParseSessionLogNumber) {
  struct Case {
    std::string_view name;
    // Compared as text because a number may have more digits than any built-in integer holds: the
    // 30-digit case is far above the 64-bit limit of about 1.8e19. Leading zeros are gone, so 012
    // reads as "12".
    std::string_view number;  // "0": not a session log
  };
  // The number itself may have any of the lengths tried here, but the rotation part after the dot
  // stops at nine digits: 7.999999999 is taken and 1.1234567890 is not. Case, prefix and ending
  // must match exactly, and at most one rotation part may follow.
  const Case cases[] = {
      {"corvane_001.log", "1"},
      {"corvane_012.log", "12"},
      {"corvane_1000.log", "1000"},
      {"corvane_012.1.log", "12"},
      {"corvane_7.999999999.log", "7"},
      {"corvane_999999999.log", "999999999"},
      {"corvane_1234567890.log", "1234567890"},
      {"corvane_00000000000000000000042.log", "42"},
      {"corvane_123456789012345678901234567890.log", "123456789012345678901234567890"},
      {"corvane_000.log", "0"},
      {"Corvane_005.log", "0"},
      {"corvane_5.txt", "0"},
      {"corvane_.log", "0"},
      {"corvane_12..log", "0"},
      {"corvane_1.2.3.log", "0"},
      {"corvane_1.log.discard", "0"},
      {"corvane-001.log", "0"},
      {"corvane_1a.log", "0"},
      {"xcorvane_001.log", "0"},
      {"corvane_1.1234567890.log", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSessionLogNumber(c.name, "corvane").Text(), c.number) << c.name;
  // The plain form is narrower than what parses: corvane_012.1.log has the number 12 above, yet it
  // is a rotated part and no log to write on in.
  EXPECT_TRUE(IsPlainSessionLogName("corvane_012.log"));
  EXPECT_TRUE(IsPlainSessionLogName("corvane_1234567890.log"));
  EXPECT_FALSE(IsPlainSessionLogName("corvane_012.1.log"));
  EXPECT_FALSE(IsPlainSessionLogName("corvane_000.log"));
  EXPECT_FALSE(IsPlainSessionLogName("corvane_.log"));
}

// The count works on decimal digits, so a carry may lengthen the number: nine nines become a one
// and nine zeros, and forty nines do the same. Text(3) pads to three digits and cuts nothing off.
TEST(SessionLogNames, NumbersCountOnPastEveryCountOfDigits) {
  EXPECT_EQ(SessionLogNumber::FromDigits("999999999").Next().Text(), "1000000000");
  EXPECT_EQ(SessionLogNumber::FromDigits("0").Next().Text(3), "001");
  EXPECT_EQ(SessionLogNumber::FromDigits("129").Next().Text(3), "130");
  EXPECT_EQ(SessionLogNumber::FromDigits(std::string(40, '9')).Next().Text(), "1" + std::string(40, '0'));
  EXPECT_LT(SessionLogNumber::FromDigits("999999999"), SessionLogNumber::FromDigits("1000000000"));
  // As text "0100" would sort before "99", because '0' is less than '9'.
  EXPECT_LT(SessionLogNumber::FromDigits("99"), SessionLogNumber::FromDigits("0100")) << "by value, not by text";
  EXPECT_EQ(SessionLogNumber::FromDigits("007"), SessionLogNumber::FromDigits("7"));
  // Text that is not all digits gives zero, the same value that stands for "not a session log", so
  // callers need one check for both.
  EXPECT_TRUE(SessionLogNumber::FromDigits("x1").is_zero());
}

TEST_F(SessionFolderTest, PastNineDigitsTheLogsAreStillNumberedPrunedAndHandedOver) {
  // Makes 999999979 to 1000000009, so the run of names crosses from nine to ten digits and the
  // next free number is 1000000010.
  for (int n = 0; n < 31; ++n) WriteFile(folder_ / fmt::format("corvane_{}.log", 999999979 + n), "x");
  const fs::path next = NextSessionLogPath(folder_, "corvane");
  EXPECT_EQ(next.filename(), "corvane_1000000010.log");
  WriteFile(next, "x");
  WriteFile(folder_ / "corvane_1000000010.1.log", "rotated");
  EXPECT_EQ(NextSessionLogPath(folder_, "corvane").filename(), "corvane_1000000011.log") << "never the same log again";

  // The ten-digit log is the newest: the two lowest go, not it.
  std::vector<std::string> doomed;
  // There are now 32 numbers in 33 files, since the rotated part shares the number of its log.
  // Keeping 30 numbers dooms two. Sorting by file name would put the ten-digit names first and
  // delete the newest logs.
  for (const fs::path& p : SessionLogsToPrune(folder_, "corvane", next, 30)) doomed.push_back(p.filename().string());
  std::sort(doomed.begin(), doomed.end());
  EXPECT_EQ(doomed, (std::vector<std::string>{"corvane_999999979.log", "corvane_999999980.log"}));

  // Its rotated part goes with it once it is old.
  for (int n = 0; n < 30; ++n) WriteFile(folder_ / fmt::format("corvane_{}.log", 2000000000 + n), "x");
  doomed.clear();
  // No current log is given, so nothing is spared: the thirty logs from 2000000000 up fill the
  // quota and everything below goes.
  for (const fs::path& p : SessionLogsToPrune(folder_, "corvane", {}, 30)) doomed.push_back(p.filename().string());
  EXPECT_NE(std::find(doomed.begin(), doomed.end(), "corvane_1000000010.1.log"), doomed.end());
  EXPECT_NE(std::find(doomed.begin(), doomed.end(), "corvane_1000000010.log"), doomed.end());
}

TEST_F(SessionFolderTest, NextSessionLogPathNumbersAboveTheHighest) {
  const fs::path logs = folder_ / "a" / "logs";
  EXPECT_EQ(NextSessionLogPath(logs, "corvane"), logs / "corvane_001.log");  // folder made on the way
  EXPECT_TRUE(fs::is_directory(logs));

  WriteFile(logs / "corvane_007.log", "x");
  WriteFile(logs / "corvane_012.3.log", "x");
  WriteFile(logs / "Corvane_050.log", "x");
  fs::create_directories(logs / "corvane_020.txt");
  // The rotated part 012.3 counts with its number 12, so the next is 13. The 50 with a capital C
  // and the 20 ending in .txt do not belong to this series.
  EXPECT_EQ(NextSessionLogPath(logs, "corvane"), logs / "corvane_013.log");

  fs::create_directories(logs / "corvane_999.log");  // folders count as well
  // Three digits are a minimum width, so 999 is followed by 1000 and does not wrap or get cut.
  EXPECT_EQ(NextSessionLogPath(logs, "corvane"), logs / "corvane_1000.log");

  WriteFile(folder_ / "plain_file", "x");
  // A file stands where the folder should be, so no folder can be made and the answer is an empty
  // path, without an exception.
  EXPECT_EQ(NextSessionLogPath(folder_ / "plain_file", "corvane"), fs::path());
}

TEST_F(SessionFolderTest, PruningKeepsTheHighestThirtyAndTheCurrentLog) {
  // Of the numbers 1 to 35 the thirty highest are 6 to 35, which leaves 1 to 5 to prune, together
  // with the rotated part of 4.
  for (int n = 1; n <= 35; ++n) WriteFile(folder_ / fmt::format("corvane_{:03d}.log", n), "x");
  WriteFile(folder_ / "corvane_004.2.log", "x");
  WriteFile(folder_ / "notes.txt", "x");
  fs::create_directories(folder_ / "corvane_002.1.log");  // not a file: never pruned

  auto names = [](std::vector<fs::path> paths) {
    std::vector<std::string> result;
    for (const fs::path& p : paths) result.push_back(p.filename().string());
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(names(SessionLogsToPrune(folder_, "corvane", folder_ / "corvane_035.log", 30)),
            (std::vector<std::string>{"corvane_001.log", "corvane_002.log", "corvane_003.log", "corvane_004.2.log",
                                      "corvane_004.log", "corvane_005.log"}));
  // The current log is spared on top of the thirty and does not push another one out: 3 stays, the
  // other four low numbers still go, and 31 numbers remain.
  EXPECT_EQ(names(SessionLogsToPrune(folder_, "corvane", folder_ / "corvane_003.log", 30)),
            (std::vector<std::string>{"corvane_001.log", "corvane_002.log", "corvane_004.2.log", "corvane_004.log",
                                      "corvane_005.log"}));
  EXPECT_TRUE(SessionLogsToPrune(folder_, "corvane", {}, 40).empty());
  // Even with nothing to keep, a folder that does not exist gives an empty list and no error.
  EXPECT_TRUE(SessionLogsToPrune(folder_ / "missing", "corvane", {}, 0).empty());
}

TEST_F(SessionFolderTest, ResolveLogsFolder) {
  // A log already in use decides the folder, before the program and user-data folders are
  // considered. Its folder need not exist, and nothing is made beside the program.
  EXPECT_EQ(ResolveLogsFolder(folder_ / "exe", folder_ / "ud", folder_ / "elsewhere" / "corvane_004.log", true),
            folder_ / "elsewhere");
  EXPECT_FALSE(fs::exists(folder_ / "exe" / "logs"));
  // With false as the last argument the function only names the folder; the same call with true
  // also makes it.
  EXPECT_EQ(ResolveLogsFolder(folder_ / "exe", folder_ / "ud", {}, false), folder_ / "exe" / "logs");
  EXPECT_FALSE(fs::exists(folder_ / "exe" / "logs"));
  EXPECT_EQ(ResolveLogsFolder(folder_ / "exe", folder_ / "ud", {}, true), folder_ / "exe" / "logs");
  EXPECT_TRUE(fs::is_directory(folder_ / "exe" / "logs"));

  WriteFile(folder_ / "file_exe", "not a folder");
  // No folder can be made below a regular file, whoever runs the test, so this reaches the
  // fallback even for root, where taking away write permission would not.
  EXPECT_EQ(ResolveLogsFolder(folder_ / "file_exe", folder_ / "ud", {}, true), folder_ / "ud" / "logs");
  EXPECT_FALSE(fs::exists(folder_ / "ud" / "logs"));  // the caller makes it

#ifdef CVN_TEST_SEAMS
  // A logs folder that exists but takes no file (full, read-only) would lose the session log
  // and every crash report.
  setenv(qlx::testing::kFullFoldersVariable, (folder_ / "exe" / "logs").c_str(), 1);
  EXPECT_EQ(ResolveLogsFolder(folder_ / "exe", folder_ / "ud", {}, true), folder_ / "ud" / "logs");
  unsetenv(qlx::testing::kFullFoldersVariable);
  // Trying the folder must leave no probe file behind.
  EXPECT_FALSE(fs::exists(folder_ / "exe" / "logs" / ".write_test"));
#endif

  // A bare file name has an empty parent path, which has to become the current directory as an
  // absolute path.
  const fs::path relative = ResolveLogsFolder({}, {}, "corvane_001.log", true);
  EXPECT_TRUE(relative.is_absolute());
  EXPECT_EQ(relative, fs::current_path());
}

TEST_F(SessionFolderTest, CrashReportIsFoundAcrossBlockBorders) {
  const std::string marker = "CRASH REPORT";
  // The marker has 12 characters, so the starts walk it across offset 4096: from 4084 it ends
  // exactly there, from 4085 its last letter falls behind, and from 4095 only its first letter
  // lies before. From 8190 it crosses 8192. A reader working in blocks has to carry up to 11
  // characters over to the next one.
  for (size_t start : {size_t{0}, size_t{4084}, size_t{4085}, size_t{4090}, size_t{4095}, size_t{4096},
                       size_t{8190}, size_t{20000}}) {
    const fs::path file = folder_ / fmt::format("log_{}.log", start);
    WriteFile(file, std::string(start, 'a') + marker + std::string(10, 'b'));
    EXPECT_TRUE(ContainsCrashReport(file)) << start;
  }
  const fs::path split = folder_ / "split.log";
  // The first 11 letters straddle offset 4096 and the last 11 come 5000 characters later. Neither
  // piece is a whole marker, and text carried over from one block must not be joined to a later
  // one.
  WriteFile(split, std::string(4090, 'a') + "CRASH REPOR" + std::string(5000, 'x') + "RASH REPORT");
  EXPECT_FALSE(ContainsCrashReport(split));
  WriteFile(split, "CRASH REPOR");
  EXPECT_FALSE(ContainsCrashReport(split));
  EXPECT_FALSE(ContainsCrashReport(folder_ / "missing.log"));
  EXPECT_FALSE(ContainsCrashReport(folder_));
  const fs::path fifo = folder_ / "corvane_003.log";
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(ContainsCrashReport(fifo)) << "read without waiting for a writer";
}

// ---- The sink chain on the kit's loggers ----------------------------------------------------

class SessionLogTest : public SessionFolderTest {
 protected:
  void SetUp() override {
    SessionFolderTest::SetUp();
    // Number 4 leaves room on both sides: the sweep test puts older logs 1 to 3 below it, the
    // pruning test 5 to 37 above it.
    log_ = folder_ / "logs" / "corvane_004.log";
  }
  // Undoes things from the inside out: the filters come off while the loggers still exist, logging
  // is shut down next, and the folder is removed last, when the log is no longer in use. The
  // flags, variables and marks between them would otherwise reach the next test in this process.
  void TearDown() override {
    RestoreSessionFileSink();
    rex::ShutdownLogging();
    rex::cvar::ResetToDefault("log_file");
    rex::cvar::ResetToDefault("detailed_logging");
    session_handed_over = false;
    ::unsetenv("CVN_SESSION_LOG");
    ::unsetenv("CVN_SESSION_PARENT");
#ifdef CVN_TEST_SEAMS
    testing::SetParentWaitLimitMs(kParentWaitMs);
    // An error record makes the process count as unclean until this reset. Without it a later test
    // would find its log not discardable.
    testing::ResetSessionEnd();
#endif
    SessionFolderTest::TearDown();
  }

  // Starts the loggers at trace level with the console off, so whatever is absent from the file
  // was dropped by the sinks under test. Passing false for set_flag leaves log_file unset, which
  // makes CurrentLogFile look for the path in the sinks.
  void StartLogging(bool detailed, bool set_flag = true) {
    rex::LogOptions options;
    options.level = "trace";
    // Logger name, level and text, with no time in between, so whole files can be compared with
    // fixed strings.
    options.pattern = "%n|%l|%v";
    options.console_level = spdlog::level::off;
    ASSERT_TRUE(rex::InitLogging(log_, options));
    if (set_flag) {
      ASSERT_TRUE(rex::cvar::SetFlagByName("log_file", log_.string()));
    }
    ASSERT_TRUE(rex::cvar::SetFlagByName("detailed_logging", detailed ? "true" : "false"));
    // Comes last because it needs both the file sink and the flag: without a file sink it does
    // nothing, and the flag decides what the filter keeps.
    ConfigureLogSinks();
  }

  std::string LogText() {
    // Records may still be buffered; they must be flushed before the file is read.
    rex::FlushLogging();
    return ReadFile(log_);
  }

  // The file sink's entries of every kit logger, each written as the chain of sink kinds.
  static std::vector<std::string> ChainShapes() {
    // An entry looks like "core: all>exit>file", with a blank before each sink of the logger. The
    // tests search with that blank included, so a match begins at the front of a chain and not in
    // its middle.
    std::vector<std::string> shapes;
    const auto file = rex::GetFileSink();
    for (const std::string& category : rex::GetAllCategories()) {
      std::string shape = category + ":";
      for (std::shared_ptr<spdlog::sinks::sink> sink : rex::LogSinksOf(category)) {
        std::string chain;
        // Each wrapper is replaced by the sink it wraps until one is reached that is neither kind.
        // That one is "file" only if it is the very file sink the kit returns, not merely another
        // sink of the same type.
        while (sink) {
          if (auto* minimal = dynamic_cast<MinimalLogSink*>(sink.get())) {
            // The same filter class appears in both modes and differs only in its state, which is
            // why a switch of detailed_logging needs no new object.
            chain += minimal->keeps_all() ? "all>" : "minimal>";
            sink = minimal->wrapped();
          } else if (auto* exit = dynamic_cast<ExitMessageSink*>(sink.get())) {
            chain += "exit>";
            sink = exit->wrapped();
          } else {
            chain += sink == file ? "file" : "other";
            break;
          }
        }
        shape += " " + chain;
      }
      shapes.push_back(shape);
    }
    return shapes;
  }

  fs::path log_;
};

TEST(SessionLogFilters, MinimalLogKeepsWarningsAndThePrefixedInfoLines) {
  using spdlog::level::level_enum;
  struct Case {
    level_enum level;
    std::string_view text;
    bool kept;
  };
  const Case cases[] = {
      {spdlog::level::info, "Build: Release", true},
      {spdlog::level::info, "Runtime configuration:", true},
      {spdlog::level::info, "Runtime", false},  // the prefix includes its blank
      {spdlog::level::info, "Corvane port 0.1.0", true},
      {spdlog::level::info, "Corvane port", false},
      {spdlog::level::info, "Restarted in a new window", true},
      {spdlog::level::info, "Windows crash reporting enabled for current log.", true},
      {spdlog::level::info, "Execution complete: clean exit, uptime 00:00:01", true},
      {spdlog::level::info, "Execution complete", false},
      {spdlog::level::info, "build: lower case", false},
      {spdlog::level::info, " Build: indented", false},
      {spdlog::level::info, "Loaded 12 shaders", false},
      {spdlog::level::debug, "Build: Release", false},
      {spdlog::level::trace, "Runtime OS: x", false},
      {spdlog::level::warn, "anything", true},
      {spdlog::level::err, "", true},
      {spdlog::level::critical, "anything", true},
  };
  // Warnings and above are kept whatever they say, even with empty text. Info records need one of
  // the prefixes at the very start and in the same case; debug and trace records are dropped even
  // when the prefix fits.
  for (const Case& c : cases) EXPECT_EQ(MinimalLogKeeps(c.level, c.text), c.kept) << c.text;
  // Logger name and whole text must both match. The longer line with the clean exit and uptime
  // begins with the same words and must stay in the log.
  EXPECT_TRUE(IsKitExitRecord("core", "Execution complete"));
  EXPECT_FALSE(IsKitExitRecord("gpu", "Execution complete"));
  EXPECT_FALSE(IsKitExitRecord("core", "Execution complete: clean exit, uptime 00:00:01"));
  EXPECT_FALSE(IsKitExitRecord("core", "Execution complete."));
}

TEST_F(SessionLogTest, MinimalLoggingWritesOnlyTheKeptRecords) {
  StartLogging(/*detailed=*/false);
  REXLOG_INFO("core", "Build: Release x86-64");
  REXLOG_INFO("gpu", "Loaded 12 shaders");
  REXLOG_DEBUG("core", "Build: debug record");
  REXLOG_WARN("krnl", "Guest thread stalled");
  // The level would pass the minimal filter; it is the exit filter behind it that drops this
  // record, going by logger and text and not by level.
  REXLOG_ERROR("core", "Execution complete");
  // Here it is the other way round: the exit filter leaves the gpu logger alone, but without the
  // colon the text has no kept prefix, so the minimal filter drops it.
  REXLOG_INFO("gpu", "Execution complete");
  REXLOG_INFO("core", "Execution complete: clean exit, uptime 00:00:03");
  EXPECT_EQ(LogText(),
            "core|info|Build: Release x86-64\n"
            "krnl|warning|Guest thread stalled\n"
            "core|info|Execution complete: clean exit, uptime 00:00:03\n");
}

TEST_F(SessionLogTest, DetailedLoggingOnlyDropsTheKitExitRecord) {
  StartLogging(/*detailed=*/true);
  for (const std::string& shape : ChainShapes()) EXPECT_EQ(shape.find("minimal"), std::string::npos) << shape;
  for (const std::string& shape : ChainShapes()) EXPECT_NE(shape.find(" all>exit>file"), std::string::npos) << shape;
  REXLOG_DEBUG("gpu", "Loaded 12 shaders");
  // With the first filter letting everything through, the exit filter still removes this record
  // from core, while the same text from gpu on the next line reaches the file.
  REXLOG_INFO("core", "Execution complete");
  REXLOG_INFO("gpu", "Execution complete");
  EXPECT_EQ(LogText(), "gpu|debug|Loaded 12 shaders\ngpu|info|Execution complete\n");
}

TEST_F(SessionLogTest, SwitchingDetailedLoggingNeverStacksWrappers) {
  StartLogging(/*detailed=*/true);
  // Taken after the first set-up, so the count and the front pointer show whether later switches
  // add a sink or build a second chain.
  const size_t sinks_per_logger = rex::LogSinksOf("core").size();
  const auto chain = rex::GetFileSinkFront();
  for (int round = 0; round < 3; ++round) {
    rex::cvar::SetFlagByName("detailed_logging", "false");
    ConfigureLogSinks();
    // Checked for every category, since each logger has its own list of sinks and one left out
    // would go on with the old filter.
    for (const std::string& shape : ChainShapes()) {
      EXPECT_NE(shape.find(" minimal>exit>file"), std::string::npos) << shape;
      EXPECT_EQ(shape.find("minimal>minimal"), std::string::npos) << shape;
      EXPECT_EQ(shape.find("exit>exit"), std::string::npos) << shape;
    }
    rex::cvar::SetFlagByName("detailed_logging", "yes");  // any text but 1/yes/true is false
    EXPECT_EQ(rex::cvar::GetFlagByName("detailed_logging"), "true");
    ConfigureLogSinks();
    for (const std::string& shape : ChainShapes()) {
      EXPECT_NE(shape.find(" all>exit>file"), std::string::npos) << shape;
      EXPECT_EQ(shape.find("exit>exit"), std::string::npos) << shape;
      EXPECT_EQ(shape.find("minimal"), std::string::npos) << shape;
    }
    EXPECT_EQ(rex::GetFileSinkFront(), chain) << "switching never makes a new chain";
  }
  EXPECT_EQ(rex::LogSinksOf("core").size(), sinks_per_logger);
  RestoreSessionFileSink();
  // Restoring puts the bare file sink back in the place of the chain, so the loggers go on writing
  // to the file without filters.
  for (const std::string& shape : ChainShapes()) {
    EXPECT_EQ(shape.find("exit"), std::string::npos) << shape;
    EXPECT_NE(shape.find(" file"), std::string::npos) << shape;
  }
}

TEST_F(SessionLogTest, DetailedLoggingFlag) {
  const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo("detailed_logging");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->category, "Corvane");
  EXPECT_EQ(entry->help, "Keep logs for normal sessions (crash logs are always preserved)");
  EXPECT_EQ(entry->default_text, "true");
  EXPECT_EQ(entry->kind, rex::cvar::kKindBool);
  EXPECT_EQ(entry->allowed, (std::vector<std::string>{"true", "false"}));
  for (const char* text : {"off", "FALSE", "no", "0", "True", ""}) {
    // Set back to true before each text, so every one of them has to turn the flag off itself.
    // Text that is not understood is accepted and read as false; it is not refused.
    ASSERT_TRUE(rex::cvar::SetFlagByName("detailed_logging", "true"));
    EXPECT_TRUE(rex::cvar::SetFlagByName("detailed_logging", text));
    EXPECT_EQ(rex::cvar::GetFlagByName("detailed_logging"), "false") << text;
  }
  for (const char* text : {"1", "yes", "true"}) {
    EXPECT_TRUE(rex::cvar::SetFlagByName("detailed_logging", text));
    EXPECT_EQ(rex::cvar::GetFlagByName("detailed_logging"), "true") << text;
  }
}

TEST_F(SessionLogTest, CurrentLogFileComesFromTheFlagOrTheFileSink) {
  EXPECT_EQ(CurrentLogFile(), fs::path());
  EXPECT_EQ(FindSessionFileSink(), nullptr);
  EXPECT_FALSE(CloseSessionFileSink());
  ConfigureLogSinks();  // no file sink: nothing happens

  StartLogging(/*detailed=*/false, /*set_flag=*/false);
  EXPECT_EQ(CurrentLogFile(), log_);  // found through the filter chain
  // The loggers hold the filter chain, yet the search returns the file sink at its end.
  EXPECT_EQ(FindSessionFileSink(), rex::GetFileSink());
  rex::cvar::SetFlagByName("log_file", "/somewhere/else.log");
  // Once set, the flag wins over the sink, even when it names a file other than the open one.
  EXPECT_EQ(CurrentLogFile(), fs::path("/somewhere/else.log"));
}

TEST_F(SessionLogTest, ClosedFileSinkTakesNoMoreRecords) {
  StartLogging(/*detailed=*/true);
  REXLOG_WARN("core", "before");
  // Detailed logging is on, so no filter would hold back the second warning; its absence comes
  // from the closed sink.
  EXPECT_TRUE(CloseSessionFileSink());
  REXLOG_WARN("core", "after");
  rex::FlushLogging();
  EXPECT_EQ(ReadFile(log_), "core|warning|before\n");
}

// ---- Discarding ------------------------------------------------------------------------------

TEST_F(SessionLogTest, DiscardableOnlyWhenNotWantedAndHarmless) {
  StartLogging(/*detailed=*/true);
  REXLOG_WARN("core", "x");
  EXPECT_EQ(DiscardableSessionLog(), fs::path());

  rex::cvar::SetFlagByName("detailed_logging", "false");
  // The flag is read at the moment of asking; the sinks need not be configured again.
  EXPECT_EQ(DiscardableSessionLog(), log_);

  session_handed_over = true;
  EXPECT_EQ(DiscardableSessionLog(), fs::path());
  session_handed_over = false;

  // An error record keeps the log ...
  REXLOG_ERROR("core", "Could not load the GPU plugin: gone");
  EXPECT_EQ(DiscardableSessionLog(), fs::path());
#ifdef CVN_TEST_SEAMS
  testing::ResetSessionEnd();
  // The error is remembered in the process and not searched for in the file: after the reset the
  // same log, with its error line still in it, may be discarded.
  EXPECT_EQ(DiscardableSessionLog(), log_);
#endif
  // ... and so does a crash report, which the handler appends past the loggers.
  rex::FlushLogging();
  // Written through a separate stream, so the loggers know nothing of it and it has to be found in
  // the file itself.
  std::ofstream(log_, std::ios::app) << "=== CRASH REPORT ===\n";
  EXPECT_EQ(DiscardableSessionLog(), fs::path());

  rex::cvar::SetFlagByName("log_file", (folder_ / "never_written.log").string());
  // A log that does not exist leaves nothing to discard, so the answer is empty.
  EXPECT_EQ(DiscardableSessionLog(), fs::path());
}

TEST_F(SessionFolderTest, FailedDiscardLeavesAMarker) {
  const fs::path log = folder_ / "corvane_002.log";
  WriteFile(log, "x");
  DiscardSessionLog(log);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(folder_ / "corvane_002.log.discard"));
  DiscardSessionLog(log);  // nothing to delete is no failure
  EXPECT_FALSE(fs::exists(folder_ / "corvane_002.log.discard"));

  // A non-empty folder at the log's name cannot be deleted.
  WriteFile(log / "inside", "x");
  // The deletion fails for root as well, since a folder with something in it is not removed as a
  // single file would be. What remains is an empty marker that a later sweep can act on.
  DiscardSessionLog(log);
  EXPECT_TRUE(fs::is_directory(log));
  ASSERT_TRUE(fs::is_regular_file(folder_ / "corvane_002.log.discard"));
  EXPECT_EQ(fs::file_size(folder_ / "corvane_002.log.discard"), 0u);

  // A FIFO in the marker's place is left as it is; the discard does not wait on it.
  fs::remove(folder_ / "corvane_002.log.discard");
  // Opening a FIFO for writing normally waits for a reader, which would hold up the end of the
  // program.
  ASSERT_EQ(::mkfifo((folder_ / "corvane_002.log.discard").c_str(), 0644), 0);
  DiscardSessionLog(log);
  EXPECT_TRUE(fs::is_fifo(folder_ / "corvane_002.log.discard"));
}

TEST_F(SessionLogTest, SweepDeletesMarkedLogsButNeverCrashesOrTheCurrentLog) {
  const fs::path logs = log_.parent_path();
  WriteFile(logs / "corvane_001.log", "old session");
  WriteFile(logs / "corvane_001.log.discard", "");
  // The 5000 letters put the report well into the file, so looking at its beginning alone would
  // lose a crash log.
  WriteFile(logs / "corvane_002.log", std::string(5000, 'a') + "CRASH REPORT");
  WriteFile(logs / "corvane_002.log.discard", "");
  WriteFile(logs / "corvane_003.1.log", "rotated part");
  WriteFile(logs / "corvane_003.1.log.discard", "");
  WriteFile(logs / "notes.txt", "mine");
  WriteFile(logs / "notes.txt.discard", "");
  WriteFile(logs / "corvane_009.log.discard", "");  // its log is gone already
  StartLogging(/*detailed=*/false);
  REXLOG_WARN("core", "current");
  WriteFile(logs / "corvane_004.log.discard", "");

  // Every marker goes, but only 001 loses its log. The others stay: 002 holds a crash report,
  // 003.1 is a rotated part, 004 is the current log and notes.txt is no session log. The marker of
  // 009 has no log left and is simply removed.
  SweepDiscardedSessionLogs();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(logs)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"corvane_002.log", "corvane_003.1.log", "corvane_004.log", "notes.txt"}));
}

TEST_F(SessionLogTest, PruneSessionLogsWorksBesideTheCurrentLog) {
  // Makes 5 to 37. The thirty highest are 8 to 37, so 5, 6 and 7 go, and 4 stays only because it
  // is the current log.
  for (int n = 1; n <= 33; ++n) WriteFile(log_.parent_path() / fmt::format("corvane_{:03d}.log", n + 4), "x");
  StartLogging(/*detailed=*/true);  // corvane_004.log, below the 30 highest
  PruneSessionLogs();
  EXPECT_TRUE(fs::exists(log_));
  EXPECT_FALSE(fs::exists(log_.parent_path() / "corvane_005.log"));
  EXPECT_FALSE(fs::exists(log_.parent_path() / "corvane_007.log"));
  EXPECT_TRUE(fs::exists(log_.parent_path() / "corvane_008.log"));
  EXPECT_TRUE(fs::exists(log_.parent_path() / "corvane_037.log"));
}

// The window-close path ends the process at once with _Exit; the ordinary end runs atexit.
enum class ChildEnd { kWindowClose, kAtExit };

// How the child's run went before it ends.
enum class ChildRun { kClean, kCrashReport, kError, kFailedStart };

// Plays one whole session in a forked child and returns its exit code to the parent. The child
// must not return into the test framework, so each of its paths ends the process.
int RunSessionChild(const fs::path& log, ChildEnd end, bool detailed, ChildRun run) {
  // std::exit in the child writes out inherited stdio buffers; anything still waiting in them at
  // the fork would be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return ExitCodeOf(pid);
#ifdef CVN_TEST_SEAMS
  // The fork copies the parent's notes too, and an earlier error would make this run unclean from
  // the start.
  testing::ResetSessionEnd();
#endif
  rex::LogOptions options;
  options.console_level = spdlog::level::off;
  // Code 3 differs from the 0 and 1 the sessions end with, so a failed set-up shows in the
  // parent's check.
  if (!rex::InitLogging(log, options)) ::_exit(3);
  rex::cvar::SetFlagByName("log_file", log.string());
  rex::cvar::SetFlagByName("detailed_logging", detailed ? "true" : "false");
  ConfigureLogSinks();
  REXLOG_INFO("core", "Corvane port 0.1.0");
  if (run == ChildRun::kCrashReport) {
    // Appended by the handler past the loggers, as a crash report is.
    rex::FlushLogging();
    std::ofstream(log, std::ios::app) << "[x] [error] [core] CRASH REPORT\n";
  }
  if (run == ChildRun::kError) REXLOG_ERROR("core", "Could not load the GPU plugin: gone");
  if (end == ChildEnd::kAtExit) {
    RegisterSessionLogExitHandler();
    // Registered twice on purpose: a second call must do no harm.
    RegisterSessionLogExitHandler();
    const int exit_code = run == ChildRun::kFailedStart ? 1 : 0;
    // A handler run by atexit is not told the exit code, so it must be noted before std::exit.
    NoteSessionExitCode(exit_code);  // the teardown's note
    std::exit(exit_code);
  }
  REXLOG_INFO("core", "Window closing, hard-exiting process.");
  // _Exit runs no exit handlers, so this path has to discard the log itself. The flush after it
  // checks that records still waiting do not bring a deleted log back.
  DiscardSessionLogOnClose();
  rex::FlushLogging();
  std::_Exit(0);
}

TEST_F(SessionFolderTest, SessionEndDiscardsOnlyTheLogsOfCleanUnwantedRuns) {
  struct Case {
    ChildEnd end;
    bool detailed;
    ChildRun run;
    bool kept;
  };
  // A log goes only if detailed logging is off and the run had no crash report, no error record
  // and exit code 0; one of these is enough to keep it. A failed start is tried only with the
  // ordinary end, because the window-close path always exits with 0.
  const Case cases[] = {
      {ChildEnd::kWindowClose, false, ChildRun::kClean, false},
      {ChildEnd::kWindowClose, true, ChildRun::kClean, true},
      {ChildEnd::kWindowClose, false, ChildRun::kCrashReport, true},
      {ChildEnd::kWindowClose, false, ChildRun::kError, true},
      {ChildEnd::kAtExit, false, ChildRun::kClean, false},
      {ChildEnd::kAtExit, true, ChildRun::kClean, true},
      {ChildEnd::kAtExit, false, ChildRun::kCrashReport, true},
      {ChildEnd::kAtExit, false, ChildRun::kError, true},
      {ChildEnd::kAtExit, false, ChildRun::kFailedStart, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path log = folder_ / fmt::format("corvane_{:03d}.log", ++n);
    EXPECT_EQ(RunSessionChild(log, c.end, c.detailed, c.run), c.run == ChildRun::kFailedStart ? 1 : 0) << n;
    EXPECT_EQ(fs::exists(log), c.kept) << n;
    // These deletions succeed, so none may leave a marker.
    EXPECT_FALSE(fs::exists(fs::path(log.string() + ".discard"))) << n;
    if (c.kept) {
      EXPECT_NE(ReadFile(log).find("Corvane port 0.1.0"), std::string::npos) << n;
    }
  }
}

TEST(SessionEnd, ErrorsAndAnExitCodeOtherThanZeroMakeARunUnclean) {
#ifdef CVN_TEST_SEAMS
  testing::ResetSessionEnd();
  EXPECT_TRUE(SessionEndedCleanly());
  NoteSessionExitCode(0);
  EXPECT_TRUE(SessionEndedCleanly());
  NoteSessionExitCode(1);
  EXPECT_FALSE(SessionEndedCleanly());
  NoteSessionExitCode(0);
  EXPECT_FALSE(SessionEndedCleanly()) << "a failure once noted stays";
  // Clears the noted failure, which would otherwise make later tests in this process count as
  // unclean.
  testing::ResetSessionEnd();
  EXPECT_TRUE(SessionEndedCleanly());
#endif
}

// ---- Hand-over -------------------------------------------------------------------------------

TEST_F(SessionLogTest, ExportSessionForChildNeedsACurrentLog) {
  // With no log there is nothing to hand over, so neither the variables nor the mark may be set.
  ExportSessionForChild();
  EXPECT_EQ(std::getenv("CVN_SESSION_LOG"), nullptr);
  EXPECT_EQ(std::getenv("CVN_SESSION_PARENT"), nullptr);
  EXPECT_FALSE(session_handed_over);

  StartLogging(/*detailed=*/false);
  ExportSessionForChild();
  // Has to be fatal: the next line builds a string from the pointer, which must not be null.
  ASSERT_NE(std::getenv("CVN_SESSION_LOG"), nullptr);
  EXPECT_EQ(std::string(std::getenv("CVN_SESSION_LOG")), log_.string());
  EXPECT_EQ(std::string(std::getenv("CVN_SESSION_PARENT")), std::to_string(::getpid()));
  EXPECT_TRUE(session_handed_over);
  REXLOG_WARN("core", "x");
  EXPECT_EQ(DiscardableSessionLog(), fs::path());  // the child writes on in it

  WithdrawSessionExport();  // the program could not be started
  EXPECT_EQ(std::getenv("CVN_SESSION_LOG"), nullptr);
  EXPECT_EQ(std::getenv("CVN_SESSION_PARENT"), nullptr);
  EXPECT_FALSE(session_handed_over);
  // Taking the export back makes the log this process's own again, so it can be discarded at its
  // end as before.
  EXPECT_EQ(DiscardableSessionLog(), log_);
}

TEST_F(SessionLogTest, InheritParentSessionAcceptsOnlyNumberedLogsOfTheLogsFolders) {
  const fs::path exe_logs = folder_ / "exe" / "logs";
  const fs::path user_logs = folder_ / "user_data" / "logs";
  fs::create_directories(exe_logs);
  const std::vector<fs::path> allowed = {exe_logs, user_logs};
  struct Case {
    std::optional<std::string> log;
    std::optional<std::string> parent;
    bool accepted;
  };
  // The log's name and folder decide; a missing or unreadable parent number does not refuse it.
  // The folder is compared by where it leads, so a path through ".." is accepted. The 33000-letter
  // name is longer than a file system takes and must be refused without an exception getting out.
  const Case cases[] = {
      {(exe_logs / "corvane_012.log").string(), "0", true},
      {(folder_ / "exe" / "logs" / ".." / "logs" / "corvane_012.log").string(), std::nullopt, true},
      {(user_logs / "corvane_1.log").string(), "not a number", true},  // folder need not exist yet
      {(exe_logs / "corvane_012.1.log").string(), "0", false},
      {(exe_logs / "corvane_1234567890.log").string(), "0", true},  // past nine digits too
      {(exe_logs / "corvane_000.log").string(), "0", false},
      {(exe_logs / "other.log").string(), "0", false},
      {(folder_ / "corvane_012.log").string(), "0", false},
      {(folder_ / "exe" / "corvane_012.log").string(), "0", false},
      {std::string(), "0", false},
      {std::nullopt, "0", false},
      {(exe_logs / std::string(33000, 'a') / "corvane_1.log").string(), "0", false},
  };
  for (const Case& c : cases) {
    // A case without a value sets nothing and relies on the call before having removed both
    // variables, which is checked at the end of each round.
    if (c.log) ::setenv("CVN_SESSION_LOG", c.log->c_str(), 1);
    if (c.parent) ::setenv("CVN_SESSION_PARENT", c.parent->c_str(), 1);
    const std::optional<fs::path> result = InheritParentSession(allowed);
    EXPECT_EQ(result.has_value(), c.accepted) << c.log.value_or("(none)");
    if (result) {
      // Paths compare by their parts as written, so the accepted path comes back as it was given,
      // with its ".." still in it.
      EXPECT_EQ(*result, fs::path(*c.log));
    }
    // Removed whether the log was accepted or not, so programs started later do not take over this
    // session by mistake.
    EXPECT_EQ(std::getenv("CVN_SESSION_LOG"), nullptr);
    EXPECT_EQ(std::getenv("CVN_SESSION_PARENT"), nullptr);
  }
  ::setenv("CVN_SESSION_LOG", (exe_logs / "corvane_012.log").c_str(), 1);
  EXPECT_FALSE(InheritParentSession({}).has_value());
}

TEST_F(SessionLogTest, InheritParentSessionWaitsForTheLauncherToEnd) {
  const fs::path logs = folder_ / "logs";
  const std::string log = (logs / "corvane_003.log").string();
  // Returns the milliseconds spent in the call. The variables are set anew each time, because the
  // call removes them.
  auto inherit_with_parent = [&](pid_t parent) {
    ::setenv("CVN_SESSION_LOG", log.c_str(), 1);
    ::setenv("CVN_SESSION_PARENT", std::to_string(parent).c_str(), 1);
    const auto start = Clock::now();
    const bool accepted = InheritParentSession({logs}).has_value();
    EXPECT_TRUE(accepted);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };

  // A launcher that is already gone: no wait at all.
  const pid_t gone = StartSleeper(0);
  // Reaped first, so the pid no longer names a process when the wait looks for it.
  ASSERT_EQ(ExitCodeOf(gone), 0);
  EXPECT_LT(inherit_with_parent(gone), 10000);

  // A launcher that ends while the program waits: the wait ends with it.
  const pid_t closing = StartSleeper(300);
  // The sleeper is this process's own child and is reaped only afterwards, so once it ends it is a
  // zombie whose pid still exists. The wait has to count that as ended; asking only whether the
  // pid exists would run on to the full limit and past the 15000 bound.
  const auto waited = inherit_with_parent(closing);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 15000);
  EXPECT_EQ(ExitCodeOf(closing), 0);

#ifdef CVN_TEST_SEAMS
  // A launcher that stays: the program continues once the limit has passed (30 s in a real
  // run; shortened here).
  testing::SetParentWaitLimitMs(400);
  // Sleeps far longer than the 400 ms limit, so the return can only come from the limit. The log
  // is still accepted then, as the helper checks.
  const pid_t stays = StartSleeper(60000);
  EXPECT_GE(inherit_with_parent(stays), 380);
  ::kill(stays, SIGKILL);
  // Only reaps the killed sleeper; the result is -1, as for any child ended by a signal.
  ExitCodeOf(stays);
#endif
}

}  // namespace
}  // namespace cvn
