/*
 * Checks the crash report from signal to text: how a signal becomes a Windows-style exception, how
 * a filled capture is written out, and how the set-up functions and lookups supply its data. The
 * text tests fill their own record and need no crash, while the set-up and lookup tests change
 * state shared by the whole process and put parts of it back afterwards. Optional data is marked
 * by a flag, a count or an empty text, and the writer drops or replaces the lines that depend on
 * it. Fixed-size buffers make cutting and termination part of what is tested.
 */
#include "diagnostics/crash_report.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rex/testing/capture_sink.h"
#include "rex/thread_state.h"

namespace {

using cvn::CrashReport;

// Must agree with the date, time and thread id set in BaseRecord; changing one side alone fails
// every text test.
constexpr const char* kPrefix = "[2026-03-04 05:06:07.089] [error] [core] [t4242] ";
const std::string kRule(60, '=');

// make_unique value-initialises the record, so whatever a test leaves unset is zero or its
// declared default. The tests for missing data and for terminated names rely on that.
std::unique_ptr<CrashReport> BaseRecord() {
  auto record = std::make_unique<CrashReport>();
  cvn::CrashCapture& c = record->capture;
  c.year = 2026;
  c.month = 3;
  c.day = 4;
  c.hour = 5;
  c.minute = 6;
  c.second = 7;
  c.millisecond = 89;
  c.thread_id = 4242;
  c.process_id = 777;
  c.product = "Corvane";
  c.architecture = "x86-64";
  c.configuration = "Release";
  std::strcpy(record->version_text, "0.1.0");
  return record;
}

// The report's lines without their prefix; every line must carry the prefix.
std::vector<std::string> ReportLines(CrashReport& record) {
  // The writer fills the record's own text buffer and returns the length without the terminator.
  const size_t length = cvn::WriteCrashReport(record);
  const std::string text(record.capture.text, length);
  // A stray NUL would end the report early for anything that reads it as a C string, so the only
  // one allowed is at text[length].
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(record.capture.text[length], '\0');
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // rfind with position 0 looks at the start of the line only, which makes it a starts-with
    // test.
    EXPECT_EQ(line.rfind(kPrefix, 0), 0u) << line;
    lines.push_back(line.substr(std::strlen(kPrefix)));
  }
  EXPECT_FALSE(text.empty());
  // getline would accept a last line without its newline, so that is checked separately.
  EXPECT_EQ(text.back(), '\n');
  return lines;
}

// Matches beginnings only: a line with extra text after the given start also counts. Tests that
// care about the end of a line compare it whole.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& line : lines) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

// Fills nearly every part of the record and compares the whole report, so a line that is added,
// dropped or moved in the writer must be changed here too.
TEST(CrashReportText, WriteToGuestMemoryGivesEveryLineInOrder) {
  auto record = BaseRecord();
  cvn::CrashCapture& c = record->capture;
  // 90,061 seconds are 25 hours, 1 minute and 1 second, which shows that the hours run on past a
  // day.
  c.uptime_ms = 90'061'000;
  c.exception_code = 0xC0000005u;
  c.exception_address = 0x00005555DEADBEEFull;
  c.parameter_count = 2;
  // For an access violation the first parameter is the kind of access, 1 being a write, and the
  // second is the address. Both are printed raw and again in words.
  c.parameters[0] = 1;
  c.parameters[1] = 0x1234;
  // The offset in the report is the exception address minus this base: 0x5555DEADBEEF -
  // 0x555500000000 = 0xDEADBEEF.
  c.module = {"corvane_cvn2", 0x0000555500000000ull, true};
  c.guest_function = {0x82001000u, "sub_82001000", true};
  c.guest_thread.valid = true;
  c.guest_thread.thread_id = 1;
  c.guest_thread.lr = 0x82000010u;
  c.guest_thread.r1 = 0x7000FF80u;
  // Index i holds register r(i + 3), and each value equals its register's number, so a shifted or
  // swapped register shows in the text.
  for (int i = 0; i < 10; ++i) c.guest_thread.r3_to_r12[i] = uint32_t(3 + i);
  c.guest_thread.fault_in_guest = true;
  c.guest_thread.fault_offset = 0x1234;
  c.context_valid = true;
  c.instruction_pointer = 0x00005555DEADBEEFull;
  c.stack_pointer = 0x00007FFC00001000ull;
  c.frame_pointer = 0x00007FFC00001040ull;
  c.frame_count = 2;
  c.frames[0] = {0x0000555500000100ull, {"corvane_cvn2", 0x0000555500000000ull, true}};
  // A frame without a module keeps its address but gets no offset, since there is no base to
  // subtract.
  c.frames[1] = {0x0000000000001000ull, {}};
  // The report lists gpu before timing whatever the order of setting. The display and renderer
  // texts stay empty and get no line.
  std::strcpy(c.timing, "60 Hz");
  std::strcpy(c.gpu, "llvmpipe");

  const std::vector<std::string> expected = {
      kRule,
      "CRASH REPORT",
      kRule,
      "Windows unhandled exception",
      "Product: Corvane",
      "Version: 0.1.0",
      "Build: Release x86-64",
      "Uptime: 25:01:01",
      "Exception code: 0xC0000005 (ACCESS_VIOLATION)",
      "Exception address: 0x00005555DEADBEEF",
      "Exception flags: 0x00000000",
      "Exception parameters: 2",
      "  parameter[0]: 0x0000000000000001",
      "  parameter[1]: 0x0000000000001234",
      "Memory access: write",
      "Referenced address: 0x0000000000001234",
      "Faulting module: corvane_cvn2 (base 0x0000555500000000, offset 0x00000000DEADBEEF)",
      "Thread ID: 4242",
      "Process ID: 777",
      "Guest function: sub_82001000",
      "Guest address: 0x82001000",
      "Guest thread: 0x00000001",
      "Guest registers: lr=0x82000010 r1=0x7000FF80 r3=0x00000003 r4=0x00000004 r5=0x00000005 r6=0x00000006 "
      "r7=0x00000007 r8=0x00000008 r9=0x00000009 r10=0x0000000A r11=0x0000000B r12=0x0000000C",
      "Guest data address: 0x00001234 (virtual)",
      "Instruction pointer: 0x00005555DEADBEEF",
      "Stack pointer: 0x00007FFC00001000",
      "Frame pointer: 0x00007FFC00001040",
      "Stack trace: 2 frames",
      "  #00 0x0000555500000100 corvane_cvn2 + 0x0000000000000100",
      "  #01 0x0000000000001000 [unknown module]",
      "Last runtime state:",
      "  gpu=llvmpipe",
      "  timing=60 Hz",
      kRule,
  };
  EXPECT_EQ(ReportLines(*record), expected);
}

TEST(CrashReportText, MissingPiecesReplaceOrDropTheirLines) {
  auto record = BaseRecord();
  // This code has no name, so the report must show the bare number.
  record->capture.exception_code = 0x80000003u;
  const std::vector<std::string> lines = ReportLines(*record);
  EXPECT_TRUE(HasLineStartingWith(lines, "Exception code: 0x80000003"));
  for (const auto& line : lines) {
    // The prefix check above would also accept a name in brackets after the number; the exact
    // comparison rules that out.
    if (line.rfind("Exception code:", 0) == 0) {
      EXPECT_EQ(line, "Exception code: 0x80000003");
    }
  }
  EXPECT_TRUE(HasLineStartingWith(lines, "Faulting module: unknown"));
  EXPECT_TRUE(HasLineStartingWith(lines, "Stack trace: unavailable"));
  // "Guest" covers the function, address, thread, register and data lines at once, because each
  // begins with that word.
  for (const char* absent : {"Guest", "Instruction pointer", "Last runtime state", "Memory access", "  gpu="}) {
    EXPECT_FALSE(HasLineStartingWith(lines, absent)) << absent;
  }
  EXPECT_EQ(lines.back(), kRule);
}

TEST(CrashReportText, AccessKindNeedsAKnownFirstParameter) {
  struct Case {
    uint32_t count;
    uint64_t first;
    const char* access;  // null: no memory-access line
    bool referenced;
  };
  // Kind 2 is unknown, so both lines go. With a count of 1 the kind is printed, but the address is
  // not, although parameters[1] holds 0x1234. With a count of 0 the stored 0 must not be read as
  // "read".
  const Case cases[] = {
      {2, 0, "read", true}, {2, 1, "write", true}, {2, 8, "execute", true},
      {2, 2, nullptr, false}, {1, 1, "write", false}, {0, 0, nullptr, false},
  };
  for (const Case& t : cases) {
    auto record = BaseRecord();
    record->capture.exception_code = 0xC0000005u;
    record->capture.parameter_count = t.count;
    record->capture.parameters[0] = t.first;
    record->capture.parameters[1] = 0x1234;
    const std::vector<std::string> lines = ReportLines(*record);
    EXPECT_EQ(HasLineStartingWith(lines, "Memory access: "), t.access != nullptr) << t.first;
    if (t.access) {
      EXPECT_TRUE(HasLineStartingWith(lines, std::string("Memory access: ") + t.access));
    }
    EXPECT_EQ(HasLineStartingWith(lines, "Referenced address: 0x0000000000001234"), t.referenced) << t.first;
  }
}

TEST(CrashReportText, ParametersAreCappedAtFifteen) {
  auto record = BaseRecord();
  record->capture.exception_code = 0xE06D7363u;
  // The count is cut before it is printed, so the heading says 15 and the last index is 14. Going
  // by the raw 20 would run past the parameters.
  record->capture.parameter_count = 20;
  const std::vector<std::string> lines = ReportLines(*record);
  EXPECT_TRUE(HasLineStartingWith(lines, "Exception code: 0xE06D7363 (C++ EXCEPTION)"));
  EXPECT_TRUE(HasLineStartingWith(lines, "Exception parameters: 15"));
  EXPECT_TRUE(HasLineStartingWith(lines, "  parameter[14]: "));
  EXPECT_FALSE(HasLineStartingWith(lines, "  parameter[15]: "));
}

TEST(CrashReportText, UptimeIsHoursMinutesSecondsWithoutDays) {
  // Milliseconds are cut off, not rounded: 999 gives zero seconds. The hours use at least two
  // digits and grow as needed: 360,000,000,000 ms / 3,600,000 = 100,000 hours.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "Uptime: 00:00:00"}, {999, "Uptime: 00:00:00"}, {61'000, "Uptime: 00:01:01"},
      {90'061'000, "Uptime: 25:01:01"}, {360'000'000'000ull, "Uptime: 100000:00:00"}};
  for (const auto& [ms, line] : cases) {
    auto record = BaseRecord();
    record->capture.uptime_ms = ms;
    EXPECT_TRUE(HasLineStartingWith(ReportLines(*record), line)) << ms;
  }
}

TEST(CrashReportText, OnlyTheContextTextsThatAreSetAreShown) {
  auto record = BaseRecord();
  std::strcpy(record->capture.timing, "pacing on");
  const std::vector<std::string> lines = ReportLines(*record);
  size_t state_lines = 0;
  for (const auto& line : lines) {
    // This record has no parameters and no frames, which are indented too, so the indented lines
    // counted here can only be context texts. One heading plus one text gives 2.
    if (line == "Last runtime state:" || line.rfind("  ", 0) == 0) ++state_lines;
  }
  EXPECT_EQ(state_lines, 2u);
  EXPECT_TRUE(HasLineStartingWith(lines, "  timing=pacing on"));
}

// Fills names, frames and context texts to their limits to find the longest report. ReportLines
// then checks the terminator, and the closing rule shows that the end was not cut off.
TEST(CrashReportText, AReportWithEveryFieldFullFitsAndIsTerminated) {
  auto record = BaseRecord();
  cvn::CrashCapture& c = record->capture;
  c.exception_code = 0xC0000005u;
  c.parameter_count = 15;
  c.module.found = true;
  // One byte less than the field: the last byte stays zero from the record's initialisation and
  // ends the name.
  std::memset(c.module.name, 'm', sizeof(c.module.name) - 1);
  c.guest_function.valid = true;
  std::strcpy(c.guest_function.name, "sub_82001000");
  c.guest_thread.valid = true;
  c.guest_thread.fault_in_guest = true;
  c.context_valid = true;
  c.frame_count = 16;
  for (auto& frame : c.frames) {
    frame.module.found = true;
    std::memset(frame.module.name, 'f', sizeof(frame.module.name) - 1);
  }
  std::memset(c.gpu, 'g', sizeof(c.gpu) - 1);
  std::memset(c.display, 'd', sizeof(c.display) - 1);
  std::memset(c.timing, 't', sizeof(c.timing) - 1);
  std::memset(c.renderer, 'r', sizeof(c.renderer) - 1);
  const std::vector<std::string> lines = ReportLines(*record);
  EXPECT_EQ(lines.back(), kRule);
  EXPECT_TRUE(HasLineStartingWith(lines, "  #15 "));
  // The field holds 159 characters and a terminator, and all of them must reach the report.
  EXPECT_TRUE(HasLineStartingWith(lines, "  renderer=" + std::string(159, 'r')));
}

// The error value is the x86 page-fault code: bit 0x2 marks a write and bit 0x10 an instruction
// fetch. So 0x6 gives access 1, 0x15 gives 8, and 0x4, with neither bit, gives 0 for a read.
TEST(CrashReportExceptions, SignalsMapToWindowsCodes) {
  struct Case {
    int signal;
    int code;
    uint64_t fault;
    uint64_t error;
    uint64_t sp;
    bool cpp;
    uint32_t expected;
    uint32_t parameters;
    uint64_t access;
  };
  // The stack pointer decides between two causes of the same signal: a fault at sp - 8 is reported
  // as a stack overflow, while 0x1234, far from it, is an access violation.
  const uint64_t sp = 0x7FFC00100000ull;
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0x1234, 0x6, sp, false, 0xC0000005u, 2, 1},      // write
      {SIGSEGV, SEGV_MAPERR, 0x0, 0x4, sp, false, 0xC0000005u, 2, 0},         // read
      {SIGSEGV, SEGV_ACCERR, 0x5000, 0x15, sp, false, 0xC0000005u, 2, 8},     // fetch
      {SIGSEGV, SEGV_MAPERR, sp - 8, 0x6, sp, false, 0xC00000FDu, 2, 1},      // guard page
      {SIGBUS, BUS_ADRERR, 0x9000, 0x4, sp, false, 0xC0000006u, 2, 0},
      {SIGILL, ILL_ILLOPN, 0, 0, sp, false, 0xC000001Du, 0, 0},
      {SIGILL, ILL_PRVOPC, 0, 0, sp, false, 0xC0000096u, 0, 0},
      {SIGFPE, FPE_INTDIV, 0, 0, sp, false, 0xC0000094u, 0, 0},
      {SIGFPE, FPE_INTOVF, 0, 0, sp, false, 0xC0000095u, 0, 0},
      {SIGABRT, SI_TKILL, 0, 0, sp, false, 0xC0000409u, 0, 0},
      {SIGABRT, SI_TKILL, 0, 0, sp, true, 0xE06D7363u, 0, 0},
      {SIGTRAP, 0, 0, 0, sp, false, 0x80000003u, 0, 0},
  };
  for (const Case& t : cases) {
    const cvn::SignalException e = cvn::ExceptionFromSignal(t.signal, t.code, t.fault, t.error, t.sp, t.cpp);
    EXPECT_EQ(e.code, t.expected) << t.signal << " " << t.code;
    EXPECT_EQ(e.parameter_count, t.parameters) << t.signal;
    // Only faults with an address carry parameters: the access kind first, then the address
    // unchanged. For the others the count of 0 is the whole check.
    if (t.parameters == 2) {
      EXPECT_EQ(e.parameters[0], t.access) << t.signal;
      EXPECT_EQ(e.parameters[1], t.fault) << t.signal;
    }
  }
}

TEST(CrashReportExceptions, OnlyARealFaultCarriesAnAddress) {
  const uint64_t sp = 0x7FFC00100000ull;
  // These codes mean that a process sent the signal with kill, tgkill or sigqueue, so no memory
  // access took place.
  for (int code : {SI_USER, SI_TKILL, SI_QUEUE}) {
    EXPECT_TRUE(cvn::SignalSentByProcess(code)) << code;
    EXPECT_FALSE(cvn::SignalCarriesFaultAddress(code)) << code;
    // The error value 0x6 would mean a write, but it must be ignored here: the exception code
    // stays and the parameters go.
    const cvn::SignalException segv = cvn::ExceptionFromSignal(SIGSEGV, code, 0, 0x6, sp, false);
    EXPECT_EQ(segv.code, 0xC0000005u) << code;
    EXPECT_EQ(segv.parameter_count, 0u) << code;
    EXPECT_EQ(cvn::ExceptionFromSignal(SIGBUS, code, 0, 0, sp, false).parameter_count, 0u) << code;
  }
  EXPECT_FALSE(cvn::SignalSentByProcess(SI_KERNEL)) << "the kernel is no process";
  EXPECT_FALSE(cvn::SignalCarriesFaultAddress(SI_KERNEL)) << "a general-protection fault has no address";
  EXPECT_EQ(cvn::ExceptionFromSignal(SIGSEGV, SI_KERNEL, 0, 0, sp, false).parameter_count, 0u);
  // The sign of the code is not enough to tell a sender: SI_TIMER is negative, like SI_QUEUE and
  // SI_TKILL, yet no process sent it.
  EXPECT_FALSE(cvn::SignalSentByProcess(SI_TIMER));
  EXPECT_TRUE(cvn::SignalCarriesFaultAddress(SEGV_MAPERR));
  EXPECT_FALSE(cvn::SignalSentByProcess(SEGV_MAPERR));
}

TEST(CrashReportText, ASentSignalNamesItsSenderInsteadOfAnAccess) {
  auto record = BaseRecord();
  record->capture.exception_code = 0xC0000005u;
  // Shown although the code is an access violation; the sender's line takes the place of the
  // access lines, which would describe a fault that never happened.
  record->capture.sent_by_process = true;
  record->capture.sender_process_id = 4321;
  const std::vector<std::string> lines = ReportLines(*record);
  EXPECT_TRUE(HasLineStartingWith(lines, "Exception source: sent by process 4321"));
  EXPECT_FALSE(HasLineStartingWith(lines, "Memory access"));
  EXPECT_FALSE(HasLineStartingWith(lines, "Referenced address"));
}

TEST(CrashReportExceptions, NamedCodes) {
  EXPECT_STREQ(cvn::ExceptionCodeName(0xC0000005u), "ACCESS_VIOLATION");
  EXPECT_STREQ(cvn::ExceptionCodeName(0xC00000FDu), "STATUS_STACK_OVERFLOW");
  EXPECT_STREQ(cvn::ExceptionCodeName(0xC0000409u), "STATUS_STACK_BUFFER_OVERRUN");
  EXPECT_STREQ(cvn::ExceptionCodeName(0xE06D7363u), "C++ EXCEPTION");
  // Null means no name, and the report then prints the number alone.
  EXPECT_EQ(cvn::ExceptionCodeName(0x80000003u), nullptr);
  EXPECT_EQ(cvn::ExceptionCodeName(0xC0000090u), nullptr);
}

// ---- Set-up texts and lookups ---------------------------------------------------------------

TEST(CrashReportSetup, TextsAreCutToTheirFields) {
  const std::string long_text(300, 'x');
  cvn::SetCrashReportVersion(long_text.c_str());
  // Longer text is cut to 31 characters, leaving room for the terminator; the gpu and renderer
  // texts keep 95 and 159 in the same way.
  EXPECT_EQ(std::string(cvn::crash_report.version_text), std::string(31, 'x'));
  // Null clears the field instead of leaving the old text in place.
  cvn::SetCrashReportVersion(nullptr);
  EXPECT_EQ(std::string(cvn::crash_report.version_text), "");
  cvn::SetCrashReportContext(long_text.c_str(), nullptr, "timing", long_text.c_str());
  EXPECT_EQ(std::strlen(cvn::crash_report.gpu), 95u);
  EXPECT_EQ(std::string(cvn::crash_report.display), "");
  EXPECT_EQ(std::string(cvn::crash_report.timing), "timing");
  EXPECT_EQ(std::strlen(cvn::crash_report.renderer), 159u);
  // crash_report is shared by the whole process, so the long texts must not remain for other
  // tests.
  cvn::SetCrashReportContext(nullptr, nullptr, nullptr, nullptr);
  cvn::SetCrashReportVersion("unknown");
}

TEST(CrashReportSetup, APathThatDoesNotFitLeavesReportingOff) {
  // Five characters longer than the path size, so it cannot fit. A path is refused whole and not
  // cut like the texts above, since a shortened path would name a different file.
  const std::string too_long = "/tmp/" + std::string(cvn::kCrashReportPathSize, 'p');
  cvn::SetCrashReportPath(too_long.c_str());
  EXPECT_EQ(cvn::crash_report.report_path[0], '\0');
  cvn::SetCrashReportPath(nullptr);
  cvn::SetCrashReportPath("");
  EXPECT_EQ(cvn::crash_report.report_path[0], '\0');
  // Refusing a path must not have started anything: no handler is installed and the uptime has no
  // starting point.
  EXPECT_EQ(cvn::crash_report.filter_installed.load(), 0u);
  EXPECT_EQ(cvn::crash_report.start_tick, 0u);
}

TEST(CrashReportSetup, NoLogFileIsAWarningAndInstallsNothing) {
  rex::testing::ScopedCapture capture("core");
  EXPECT_FALSE(cvn::ArmCrashReports({}));
  const auto records = capture.records();
  // Stops the test if the count is wrong, because records[0] is read below.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Windows crash reporting disabled: the current log file could not be resolved");
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].function, "InstallCrashReports");
  EXPECT_EQ(cvn::crash_report.filter_installed.load(), 0u);
  struct sigaction current {};
  // A null new action makes sigaction only report the current one, so the check itself changes
  // nothing.
  sigaction(SIGSEGV, nullptr, &current);
  EXPECT_NE(current.sa_sigaction, &cvn::ReportUnhandledException);
}

}  // namespace

// The two functions add different amounts on purpose of the lookup: with identical bodies a linker
// that folds equal code could give both one address, and neither would match uniquely. noinline
// keeps each a real function.
extern "C" __attribute__((noinline)) void crash_test_host_a(rex::PPCContext& ctx, uint8_t*) { ctx.r3 += 1; }
extern "C" __attribute__((noinline)) void crash_test_host_b(rex::PPCContext& ctx, uint8_t*) { ctx.r3 += 2; }

namespace {

// The lookups are process-wide, so each test clears them at the end and leaves no pointer to its
// own table behind.
class GuestLookupTest : public ::testing::Test {
 protected:
  void TearDown() override { cvn::SetCrashReportGuestLookups(nullptr, nullptr, nullptr); }
};

TEST_F(GuestLookupTest, OnlyAUniqueHostMatchNamesTheGuestFunction) {
  // crash_test_host_b stands for two guest addresses, so a host address in it cannot name one of
  // them. The row with a guest address but no host function must match nothing, and the all-zero
  // row ends the table.
  static const rex::PPCFuncMapping table[] = {
      {0x82001000u, &crash_test_host_a}, {0x82002000u, &crash_test_host_b},
      {0x82003000u, &crash_test_host_b}, {0x82004000u, nullptr}, {0, nullptr}};
  cvn::SetCrashReportGuestLookups(table, &cvn::LookupGuestFunction, &cvn::CaptureGuestThreadState);

  cvn::GuestFunctionInfo info{};
  // An address inside the function finds its start through the unwind data.
  cvn::LookupGuestFunction(reinterpret_cast<uint64_t>(&crash_test_host_a) + 1, &info);
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.guest_address, 0x82001000u);
  EXPECT_STREQ(info.name, "sub_82001000");

  cvn::GuestFunctionInfo shared{};
  cvn::LookupGuestFunction(reinterpret_cast<uint64_t>(&crash_test_host_b), &shared);
  EXPECT_FALSE(shared.valid);
  cvn::GuestFunctionInfo none{};
  // Address 0 must not match the row whose host function is null. The next call passes no result
  // to fill and must simply return.
  cvn::LookupGuestFunction(0, &none);
  cvn::LookupGuestFunction(reinterpret_cast<uint64_t>(&crash_test_host_a), nullptr);
  EXPECT_FALSE(none.valid);

  cvn::SetCrashReportGuestLookups(nullptr, nullptr, nullptr);
  cvn::GuestFunctionInfo no_table{};
  // The same address matched above; with the table cleared it must give no result.
  cvn::LookupGuestFunction(reinterpret_cast<uint64_t>(&crash_test_host_a), &no_table);
  EXPECT_FALSE(no_table.valid);
}

TEST_F(GuestLookupTest, GuestThreadStateAndFaultOffset) {
  // No ThreadState is bound to this thread yet, so there are no guest registers to capture.
  cvn::GuestThreadInfo host_thread{};
  cvn::CaptureGuestThreadState(0x1234, &host_thread);
  EXPECT_FALSE(host_thread.valid);

  // The physical view below the virtual one, so each fault address has one answer.
  static uint8_t memory[64];
  uint8_t* const physical_view = memory;
  uint8_t* const virtual_view = memory + 32;
  rex::PPCContext ctx;
  // Guest registers are 64 bits wide here but are reported as their low 32: lr becomes 0x82000010,
  // and r3, 0x1'00000003, becomes 3.
  ctx.lr = 0xFFFFFFFF82000010ull;
  ctx.r1 = 0x7000FF80;
  ctx.r3 = 0x1'00000003ull;
  ctx.r12 = 12;
  rex::runtime::ThreadState state(7, &ctx, virtual_view, physical_view);
  rex::runtime::ThreadState::Bind(&state);

  struct Case {
    uint64_t fault;
    bool in_guest;
    bool physical;
    uint32_t offset;
  };
  // base + 40 lies 8 bytes into the virtual view and gives offset 8, although it is also above the
  // physical view's start. base + 5 is below the virtual view, so it counts as physical with
  // offset 5.
  const uint64_t base = reinterpret_cast<uint64_t>(memory);
  const Case cases[] = {
      {0, false, false, 0},
      {0x1234, false, false, 0},
      {base + 40, true, false, 8},
      {base + 5, true, true, 5},
  };
  for (const Case& t : cases) {
    cvn::GuestThreadInfo info{};
    cvn::CaptureGuestThreadState(t.fault, &info);
    // The registers are captured even when the fault address is outside guest memory; only the
    // fault fields depend on it.
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.thread_id, 7u);
    EXPECT_EQ(info.lr, 0x82000010u);
    EXPECT_EQ(info.r1, 0x7000FF80u);
    EXPECT_EQ(info.r3_to_r12[0], 3u);
    EXPECT_EQ(info.r3_to_r12[9], 12u);
    EXPECT_EQ(info.fault_in_guest, t.in_guest) << t.fault;
    EXPECT_EQ(info.fault_physical, t.physical) << t.fault;
    if (t.in_guest) {
      EXPECT_EQ(info.fault_offset, t.offset);
    }
  }
  // The bound state and its context are locals of this test, so the thread must let go of them
  // before they are destroyed.
  rex::runtime::ThreadState::Bind(nullptr);
}

TEST(CrashReportModules, AddressesFindTheirModule) {
  cvn::RefreshCrashReportModules();
  cvn::ModuleInfo own{};
  cvn::DescribeModule(&own, reinterpret_cast<uint64_t>(&crash_test_host_a));
  ASSERT_TRUE(own.found);
  // The name comes without its directory and must equal this test program's file name, so renaming
  // the build target breaks this line.
  EXPECT_STREQ(own.name, "cvn_diagnostics_tests");
  // A base above the address would make the module offset in a report wrap around.
  EXPECT_LE(own.base, reinterpret_cast<uint64_t>(&crash_test_host_a));

  cvn::ModuleInfo libc{};
  cvn::DescribeModule(&libc, reinterpret_cast<uint64_t>(&std::memcpy));
  EXPECT_TRUE(libc.found);
  // Only the beginning is compared, since the rest of the C library's file name differs between
  // systems.
  EXPECT_EQ(std::string(libc.name).rfind("libc", 0), 0u) << libc.name;

  cvn::ModuleInfo nowhere{};
  // An address so low belongs to no loaded module, and the lookup must leave found false instead
  // of picking the nearest one.
  cvn::DescribeModule(&nowhere, 0x10);
  EXPECT_FALSE(nowhere.found);
}

}  // namespace
