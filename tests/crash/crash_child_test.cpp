// Runs the crash child for each kind of crash and reads the report it appended to its log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include "programs/child_process.h"
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Starts the crash_child program in a chosen mode, waits for it to end, and judges it by its wait
// status, the log it appended to and its stderr. The fixture gives each test a fresh folder whose
// log already holds one line; Run is Start followed by Finish, and tests that must signal a living
// child call the two apart. ReportLines strips the log prefix from what was appended, and the
// Expect helpers then check order, ending and counts. Since the child appends, a test that runs
// several children on one log rewrites that log before each run.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A report holds this line three times: above and below its title, and as its last line. The first
// one in a log marks where the report begins.
const std::string kRule(60, '=');
// Ends in a newline, so the report starts on a line of its own and can be cut off by this text's
// length.
constexpr const char* kExistingLine = "[2026-01-01 00:00:00.000] [1] [info] [core] before the crash\n";

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// check and not as an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct ChildResult {
  // Stays 0 when the child could not be started.
  pid_t pid = 0;
  // The raw value from waitpid, to be read through WIFSIGNALED, WEXITSTATUS and the like.
  int status = 0;
  std::string log;
  std::string stderr_text;
};

class CrashChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cvn_crash_XXXXXX").string();
    // mkdtemp writes the real name over the six X's in place, so `pattern` names the new folder
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    log_ = folder_ / "corvane_001.log";
    // The temporary stream closes at the end of the statement, so the line is in the file before a
    // child starts.
    std::ofstream(log_, std::ios::binary) << kExistingLine;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(folder_, ignored);
  }

  ChildResult Run(const std::string& mode, const std::string& log_argument) {
    ChildResult result = Start(mode, log_argument);
    if (result.pid > 0) Finish(result, mode);
    return result;
  }
  // Returns while the child may still be running. The caller must hand the result to Finish with
  // the same mode, because the stderr file is named after it.
  ChildResult Start(const std::string& mode, const std::string& log_argument) {
    ChildResult result;
    const fs::path child = fs::path(CVN_BIN_DIR) / "crash_child";
    const fs::path err = folder_ / (mode + ".stderr");
    cvn::testing::ChildIo io;
    io.stderr_path = err.string();
    result.pid = cvn::testing::SpawnChild({child.string(), log_argument, mode}, nullptr, io);
    EXPECT_GT(result.pid, 0) << child;
    // A failed start may not leave a negative pid behind: waitpid and kill take -1 to mean any
    // child and every process.
    if (result.pid <= 0) result.pid = 0;
    return result;
  }
  void Finish(ChildResult& result, const std::string& mode) {
    // Blocks until the child is gone, so the log and stderr read below are complete.
    waitpid(result.pid, &result.status, 0);
    // Reads the fixture's own log even when the child was given another path or none; the tests
    // without a usable log rely on this to see that it was left alone.
    result.log = ReadFile(log_);
    result.stderr_text = ReadFile(folder_ / (mode + ".stderr"));
  }
  ChildResult Run(const std::string& mode) { return Run(mode, log_.string()); }

  fs::path folder_;
  fs::path log_;
};

// The appended report's lines without their prefix, after checking that each line has one.
std::vector<std::string> ReportLines(const std::string& log) {
  std::vector<std::string> lines;
  const size_t start = log.find(kExistingLine);
  // EXPECT and not ASSERT, here and in the other helpers that return a value: ASSERT can only be
  // used in a void function.
  EXPECT_EQ(start, 0u) << "the report is appended after what the log held";
  std::istringstream stream(log.substr(std::string(kExistingLine).size()));
  // Matches for example "[2026-01-01 00:00:00.000] [error] [core] [t17] ". An ordinary record such
  // as kExistingLine does not match, having a number before its level and no "t" field.
  const std::regex prefix(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[error\] \[core\] \[t\d+\] )");
  for (std::string line; std::getline(stream, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, prefix)) {
      ADD_FAILURE() << "line without the log prefix: " << line;
      continue;
    }
    // Only the prefix goes; the report's own indentation stays, which is why expected starts such
    // as "  #00 0x" carry two spaces.
    lines.push_back(line.substr(match.length(0)));
  }
  return lines;
}

// Each expected start matches a later line than the one before it.
void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
  // Only moves forward. Lines between two expected ones are passed over, so a list may name just
  // the lines that matter.
  size_t at = 0;
  for (const std::string& start : starts) {
    while (at < lines.size() && lines[at].rfind(start, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << start;
    ++at;
  }
}

bool HasLine(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& line : lines) {
    // rfind from position 0 can only match at the beginning, which makes it a prefix test.
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

void ExpectDiedBy(const ChildResult& result, int signal) {
  // A child that did not crash returns 4 and stops here; the message shows the raw status, which
  // is 1024 on Linux (4 << 8). The ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_TRUE(WIFSIGNALED(result.status)) << "exit status " << result.status << "\n" << result.stderr_text;
  EXPECT_EQ(WTERMSIG(result.status), signal);
  // The child's own malloc and dl_iterate_phdr print these two messages when the thread that
  // writes the report calls them.
  EXPECT_EQ(result.stderr_text.find("ALLOCATION INSIDE CRASH HANDLER"), std::string::npos) << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("LOADER CALL INSIDE CRASH HANDLER"), std::string::npos) << result.stderr_text;
}

void ExpectWellFormedBlock(const ChildResult& result) {
  EXPECT_EQ(result.log.find('\0'), std::string::npos);
  // The last 61 characters must be the rule and its newline. The size is checked first because the
  // subtraction below would wrap around on a shorter log.
  ASSERT_GE(result.log.size(), kRule.size() + 1);
  EXPECT_EQ(result.log.substr(result.log.size() - kRule.size() - 1), kRule + "\n");
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Advances by one character, so overlapping matches count too: a line of 61 '=' would count as
  // two rules. Three matches of kRule therefore also mean that no rule line is too long.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(CrashChildTest, WriteToAddress1234OnAGuestThread) {
  const ChildResult result = Run("guest_null_write");
  ExpectDiedBy(result, SIGSEGV);
  ExpectWellFormedBlock(result);
  const std::vector<std::string> lines = ReportLines(result.log);
  // The values come from RunAsGuest. r3 is still 0xAB because the write faults before sub_82001000
  // adds 1 to it. With no guest view set, the write goes to address 0x1234 itself. "Uptime:
  // 00:00:0" leaves the last digit open, for up to nine seconds.
  ExpectLinesInOrder(lines, {
                                kRule,
                                "CRASH REPORT",
                                kRule,
                                "Windows unhandled exception",
                                "Product: Corvane",
                                "Version: 0.1.0",
                                "Build: Release x86-64",
                                "Uptime: 00:00:0",
                                "Exception code: 0xC0000005 (ACCESS_VIOLATION)",
                                "Exception address: 0x",
                                "Exception flags: 0x00000000",
                                "Exception parameters: 2",
                                "  parameter[0]: 0x0000000000000001",
                                "  parameter[1]: 0x0000000000001234",
                                "Memory access: write",
                                "Referenced address: 0x0000000000001234",
                                "Faulting module: crash_child (base 0x",
                                "Thread ID: ",
                                "Process ID: " + std::to_string(result.pid),
                                "Guest function: sub_82001000",
                                "Guest address: 0x82001000",
                                "Guest thread: 0x00000001",
                                "Guest registers: lr=0x82000010 r1=0x7000FF80 r3=0x000000AB",
                                "Instruction pointer: 0x",
                                "Stack pointer: 0x",
                                "Frame pointer: 0x",
                                "Stack trace: ",
                                "  #00 0x",
                                "Last runtime state:",
                                "  gpu=llvmpipe",
                                "  timing=60 Hz",
                                kRule,
                            });
  EXPECT_FALSE(HasLine(lines, "Guest data address"));  // 0x1234 is no guest memory here
  EXPECT_FALSE(HasLine(lines, "  display="));
  // On Linux the main thread's ID equals the process ID, so this line would mean that the main
  // thread had crashed.
  EXPECT_FALSE(HasLine(lines, "Thread ID: " + std::to_string(result.pid))) << "crashed on the guest thread";
  EXPECT_TRUE(HasLine(lines, "  #01 0x")) << "the stack trace has the handler and the faulting code";
}

TEST_F(CrashChildTest, AFaultInGuestMemoryGivesItsGuestOffset) {
  // The child maps 1 MiB without access rights and writes at its start plus 0x1234. The host
  // address differs from run to run, but the offset in the report must not.
  const ChildResult result = Run("guest_memory_write");
  ExpectDiedBy(result, SIGSEGV);
  const std::vector<std::string> lines = ReportLines(result.log);
  ExpectLinesInOrder(lines, {"Memory access: write", "Guest function: sub_82001000", "Guest thread: 0x00000005",
                             "Guest data address: 0x00001234 (virtual)"});
}

TEST_F(CrashChildTest, EachKindOfCrashHasItsCodeAndEndsByItsSignal) {
  struct Case {
    const char* mode;
    int signal;
    const char* code_line;
  };
  // An uncaught exception ends in abort, and a stack overflow arrives as SIGSEGV, so the signal
  // alone does not tell these crashes from others; the code line does.
  const Case cases[] = {
      {"abort", SIGABRT, "Exception code: 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN)"},
      {"cpp_exception", SIGABRT, "Exception code: 0xE06D7363 (C++ EXCEPTION)"},
      {"stack_overflow", SIGSEGV, "Exception code: 0xC00000FD (STATUS_STACK_OVERFLOW)"},
      {"thread_stack_overflow", SIGSEGV, "Exception code: 0xC00000FD (STATUS_STACK_OVERFLOW)"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.mode);
    // Drops the report of the case before, which would otherwise be read again as part of this
    // one.
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << kExistingLine;
    const ChildResult result = Run(t.mode);
    ExpectDiedBy(result, t.signal);
    ExpectWellFormedBlock(result);
    const std::vector<std::string> lines = ReportLines(result.log);
    ExpectLinesInOrder(lines, {"CRASH REPORT", t.code_line, "Process ID: " + std::to_string(result.pid), kRule});
    // These modes never go through RunAsGuest, so no guest thread state is bound when they crash.
    EXPECT_FALSE(HasLine(lines, "Guest function")) << "no guest thread crashed";
    EXPECT_FALSE(HasLine(lines, "Guest thread"));
  }
}

TEST_F(CrashChildTest, TwoThreadsCrashingAtOnceGiveOneWholeReport) {
  const ChildResult result = Run("two_threads");
  ExpectDiedBy(result, SIGSEGV);
  ExpectWellFormedBlock(result);
  EXPECT_EQ(CountOf(result.log, "CRASH REPORT"), 1u);
  // Three rules are exactly one report; a second report, even a partial one that got as far as its
  // first rule, would add to them.
  EXPECT_EQ(CountOf(result.log, kRule), 3u);
  // The last digit of the guest thread is left open, since either thread 1 or thread 2 may be the
  // one that reports.
  ExpectLinesInOrder(ReportLines(result.log), {"CRASH REPORT", "Guest function: sub_82001000", "Guest thread: 0x0000000"});
}

// A signal that arrives while the report is written neither cuts the report short nor ends the
// process in the crash's place: the parent sees the signal the report names.
TEST_F(CrashChildTest, ASignalArrivingDuringTheReportLeavesTheCrashsOwnEnd) {
  // The moment at which the SIGBUS lands in the report varies, so several rounds are run.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << kExistingLine;
    const ChildResult result = Run("bus_while_reporting");
    ExpectDiedBy(result, SIGSEGV);
    ExpectWellFormedBlock(result);
    EXPECT_EQ(CountOf(result.log, "CRASH REPORT"), 1u);
    ExpectLinesInOrder(ReportLines(result.log), {"CRASH REPORT", "Exception code: 0xC0000005 (ACCESS_VIOLATION)",
                                                 "Guest function: sub_82001000", "Stack trace: ", "  #00 0x", kRule});
  }
}

// Another process asks the crashing one to end (a terminal closing, Ctrl+C, a session ending)
// while its report is written: the request waits, the report is whole, and the process ends by
// the crash it describes.
TEST_F(CrashChildTest, EndRequestsSentDuringTheReportWaitForIt) {
  for (const int request : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(request));
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << kExistingLine;
    fs::path writing = log_;
    // += extends the file name to "corvane_001.log.writing"; /= would make it a path below the
    // log.
    writing += ".writing";
    // A marker left by the round before would end the wait below before this child's report has
    // begun.
    fs::remove(writing);
    ChildResult result = Start("slow_report", log_.string());
    ASSERT_GT(result.pid, 0);
    // Waits up to 10 seconds (1000 times 10 ms). After making the marker the handler sleeps for
    // 1.5 seconds, and the signals have to arrive in that time.
    for (int i = 0; i < 1000 && !fs::exists(writing); ++i) usleep(10 * 1000);
    ASSERT_TRUE(fs::exists(writing));
    ASSERT_EQ(kill(result.pid, request), 0);
    // A second request on top of the first: neither may end the process before the report is done.
    ASSERT_EQ(kill(result.pid, SIGTERM), 0);
    Finish(result, "slow_report");
    ExpectDiedBy(result, SIGSEGV);
    ExpectWellFormedBlock(result);
    EXPECT_EQ(CountOf(result.log, "CRASH REPORT"), 1u);
    ExpectLinesInOrder(ReportLines(result.log),
                       {"CRASH REPORT", "Guest function: sub_82001000", "Guest thread: 0x00000001", kRule});
  }
}

TEST_F(CrashChildTest, ASignalSentByAnotherProcessNamesItsSenderAndNoAccess) {
  ChildResult result = Start("wait_for_signal", log_.string());
  ASSERT_GT(result.pid, 0);
  fs::path armed = log_;
  armed += ".armed";
  // Waits up to 5 seconds for the child to say that its crash handler is installed; a signal sent
  // earlier could end it without a report.
  for (int i = 0; i < 500 && !fs::exists(armed); ++i) usleep(10 * 1000);
  ASSERT_TRUE(fs::exists(armed));
  ASSERT_EQ(kill(result.pid, SIGSEGV), 0);
  Finish(result, "wait_for_signal");
  ExpectDiedBy(result, SIGSEGV);
  ExpectWellFormedBlock(result);
  const std::vector<std::string> lines = ReportLines(result.log);
  // A signal sent with kill carries its sender's process ID and no faulting address, hence no
  // parameters and none of the access lines ruled out below.
  ExpectLinesInOrder(lines, {"CRASH REPORT", "Exception code: 0xC0000005 (ACCESS_VIOLATION)", "Exception parameters: 0",
                             "Exception source: sent by process " + std::to_string(getpid()),
                             "Process ID: " + std::to_string(result.pid), kRule});
  EXPECT_FALSE(HasLine(lines, "Memory access"));
  EXPECT_FALSE(HasLine(lines, "Referenced address"));
  EXPECT_FALSE(HasLine(lines, "  parameter["));
}

TEST_F(CrashChildTest, AThreadCrashingInsideDlopenIsReportedAndEndsTheProcess) {
  // The loader holds its locks on the crashing thread; the handler must not ask it for anything.
  const ChildResult result = Run("crash_in_dlopen");
  ExpectDiedBy(result, SIGSEGV);
  ExpectWellFormedBlock(result);
  const std::vector<std::string> lines = ReportLines(result.log);
  // Address 0x10 is where the library's constructor is expected to write. The stack trace must
  // still be there although the handler may not call dl_iterate_phdr for it.
  ExpectLinesInOrder(lines, {"CRASH REPORT", "Exception code: 0xC0000005 (ACCESS_VIOLATION)", "Memory access: write",
                             "Referenced address: 0x0000000000000010", "Stack trace: ", "  #00 0x", kRule});
  EXPECT_TRUE(HasLine(lines, "  #01 0x"));
  // The thread faulted by itself, so no sender may be named.
  EXPECT_FALSE(HasLine(lines, "Exception source"));
}

TEST_F(CrashChildTest, WithoutAUsableLogTheProcessStillEndsByTheSignal) {
  const ChildResult off = Run("reporting_off");
  ExpectDiedBy(off, SIGSEGV);
  // Compares the whole log: with reporting off, not even a partial line may be added.
  EXPECT_EQ(off.log, kExistingLine);

  // The log's folder does not exist. The crash must still end by its signal, and the handler must
  // not create the folder.
  const ChildResult unopenable = Run("guest_null_write", (folder_ / "missing" / "corvane_002.log").string());
  ExpectDiedBy(unopenable, SIGSEGV);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));

  // With an empty log name there is nowhere to write, which the child has to say on stderr.
  const ChildResult no_log = Run("abort", "");
  ExpectDiedBy(no_log, SIGABRT);
  EXPECT_NE(no_log.stderr_text.find("Windows crash reporting disabled: the current log file could not be resolved"),
            std::string::npos);
  EXPECT_EQ(ReadFile(log_), kExistingLine);
}

// ---- Records logged before a crash, and records still queued for a slow log file ------------

// The count in every line of `text` that ends in `said` ("N log record(s) ..."), added up.
uint64_t CountSaid(const std::string& text, const std::string& said) {
  uint64_t total = 0;
  for (size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) {
    // Walks back from the phrase over the digits before it. Lines saying 7 and 12 records add up
    // to 19.
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    // A phrase with no number before it adds nothing; stoull would throw on the empty text.
    if (begin < at) total += std::stoull(text.substr(begin, at - begin));
  }
  return total;
}
// Begins with the space after the number, so the digits that CountSaid looks for end right where
// the match starts.
const std::string kDroppedSaid = " log record(s) dropped: the log file could not keep up";
const std::string kLostSaid = " log record(s) lost: the log file had not taken them when the crash came";

// How the records "many record NNNNN end" stand in a crashed child's log: each one kept must
// come whole, once, in order and before the report; every other one must be counted by a line.
struct RecordAccount {
  size_t kept = 0;
  uint64_t dropped = 0;
  uint64_t lost = 0;
};

// `stem` is put into a regular expression as it is, so it must hold no characters that are special
// there.
RecordAccount AccountForRecords(const std::string& log, const std::string& stem) {
  RecordAccount account;
  const size_t report = log.find(kRule);
  EXPECT_NE(report, std::string::npos) << "no report";
  const std::string before = log.substr(0, report);
  EXPECT_EQ(log.find(stem, report), std::string::npos) << "a record after the report began";
  // The five digits match the child's {:05} format. Requiring the full prefix, the word "end" and
  // the closing parenthesis makes a line cut at either side fail.
  const std::regex whole("^\\[[^\\]]+\\] \\[\\d+\\] \\[info\\] \\[core\\] " + stem + "(\\d{5}) end \\(.*\\)$");
  std::istringstream lines(before);
  // Below the first record's number, 0, so that record passes the check for rising numbers.
  long previous = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(stem) == std::string::npos) continue;
    std::smatch match;
    if (!std::regex_match(line, match, whole)) {
      ADD_FAILURE() << "torn line: " << line;
      continue;
    }
    const long number = std::stol(match[1].str());
    // Strictly rising numbers rule out both repeats and swaps. Gaps are allowed here, as the
    // dropped and lost counts have to make up for them.
    EXPECT_GT(number, previous) << "twice or out of order: " << line;
    previous = number;
    ++account.kept;
  }
  // Searched in the whole log, because drops may be told both by lines among the records and by
  // the report; losses are counted from the report on.
  account.dropped = CountSaid(log, kDroppedSaid);
  account.lost = CountSaid(log.substr(report), kLostSaid);
  return account;
}

// The child logs 20,000 records and crashes while its writer is at them.
TEST_F(CrashChildTest, EveryRecordLoggedBeforeACrashIsInTheLogOnceInOrderBeforeTheReportOrCounted) {
  struct Case {
    const char* mode;
    bool slow_disk;
  };
  std::vector<Case> cases = {{"many_records_crash", false}};
#ifdef CVN_TEST_SEAMS  // the child's log file is slow through a test seam
  cases.push_back({"many_records_slow_crash", true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << kExistingLine;
    const ChildResult result = Run(c.mode);
    ExpectDiedBy(result, SIGSEGV);
    ExpectWellFormedBlock(result);
    const RecordAccount account = AccountForRecords(result.log, "many record ");
    EXPECT_EQ(account.lost, 0u) << "the ring holds what the queue and the writer hold";
    if (c.slow_disk) {
      // Without a drop the slow case would pass without having tested how dropped records are
      // counted.
      EXPECT_GT(account.dropped, 0u) << "the slow disk must make the queue overflow for this test";
    }
    // Each record must be in exactly one group, for example 15000 kept, 5000 dropped and 0 lost. A
    // torn line is in none, so it also breaks the sum.
    EXPECT_EQ(account.kept + account.dropped + account.lost, 20000u)
        << account.kept << " kept, " << account.dropped << " dropped, " << account.lost << " lost";
  }
}

#ifdef CVN_TEST_SEAMS  // the child's log file is slow through a test seam
TEST_F(CrashChildTest, ACrashWritesTheRecordsTheSlowLogFileHadNotTakenBeforeItsReport) {
  // The child's disk never completes a write: the records in that write are counted as lost,
  // the ones still queued come before the report, and the ones the full queue dropped since
  // are counted by the report.
  const ChildResult result = Run("held_log_crash");
  ExpectDiedBy(result, SIGSEGV);
  ExpectWellFormedBlock(result);
  const size_t report = result.log.find("CRASH REPORT");
  ASSERT_NE(report, std::string::npos) << result.log;
  size_t kept = 0;
  for (const char* record : {"queued record 1 (", "queued record 2 (", "queued record 3 ("}) {
    SCOPED_TRACE(record);
    const size_t count = CountOf(result.log, record);
    // A record may be missing if it was in the stuck write, but it may not come twice, once from
    // the writer and once from the crash handler.
    EXPECT_LE(count, 1u) << result.log;
    if (count == 1) {
      EXPECT_LT(result.log.find(record), report) << "the records come before the report";
    }
    kept += count;
  }
  const uint64_t lost = CountSaid(result.log.substr(report), kLostSaid);
  EXPECT_GE(lost, 1u) << "the write that never returned";
  // How many of the three records the writer had taken into its stuck write depends on timing, so
  // only the sum is fixed: 2 kept and 1 lost is as good as 0 and 3.
  EXPECT_EQ(kept + lost, 3u);

  const RecordAccount overflow = AccountForRecords(result.log, "overflow record ");
  EXPECT_GT(overflow.kept, 0u) << "the queued records are written from the ring";
  EXPECT_GT(CountSaid(result.log.substr(report), kDroppedSaid), 0u) << "the report says what the queue dropped";
  // No lost count is added here: these 2100 records were logged after the writer had entered its
  // stuck write, so none of them can be in it.
  EXPECT_EQ(overflow.kept + overflow.dropped, 2100u) << overflow.kept << " kept, " << overflow.dropped << " dropped";
}

TEST_F(CrashChildTest, EveryOrdinaryEndWritesWhatTheSlowLogFileStillHeld) {
  // The first mode flushes and leaves through _Exit, which runs no exit handlers; the second
  // returns from main and depends on those handlers to flush.
  for (const char* mode : {"slow_log_hard_exit", "slow_log_return"}) {
    SCOPED_TRACE(mode);
    std::ofstream(log_, std::ios::binary | std::ios::trunc) << kExistingLine;
    const ChildResult result = Run(mode);
    ASSERT_TRUE(WIFEXITED(result.status)) << result.stderr_text;
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
    EXPECT_EQ(result.log.rfind(kExistingLine, 0), 0u) << "appended to what the log held";
    for (const char* record : {"queued record 1 (", "queued record 2 (", "queued record 3 ("}) {
      // Each write takes 200 ms, so records may still be queued when the child ends. They must all
      // arrive, and a flush must not write one again.
      EXPECT_EQ(CountOf(result.log, record), 1u) << record << result.log;
    }
  }
}
#endif

}  // namespace
