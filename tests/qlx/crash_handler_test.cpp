#include "qlx/crash_handler.h"

#include <tuple>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "rex/thread_start.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CrashFiles(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "crash-%Y%m%d-%H%M%S", &local);
  return text;
}

// Through volatile pointers, so the compiler can neither drop the fault nor see its end.
int* volatile g_nowhere = nullptr;
volatile bool g_deeper = true;

[[gnu::noinline]] void WriteThroughNull() { *g_nowhere = 7; }

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  return (g_deeper ? Recurse(depth + 1) : 0) + frame[0];
}

class CrashHandlerTest : public ::testing::Test {
 protected:
  // The one crash report pair in the folder, read.
  void ReadReport(std::string& text, std::string& dump) {
    const std::vector<fs::path> texts = CrashFiles(folder_, ".txt");
    const std::vector<fs::path> dumps = CrashFiles(folder_, ".dmp");
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(texts[0].stem(), dumps[0].stem());
    name_ = texts[0].stem().string();
    text = cvn::fixtures::ReadFile(texts[0]);
    dump = cvn::fixtures::ReadFile(dumps[0]);
  }
  cvn::fixtures::TempDir temp_{"qlx-crash"};
  const fs::path folder_ = temp_.path() / "crashes";
  std::string name_;
};

TEST_F(CrashHandlerTest, AFaultWritesBothFilesAndStillEndsTheProcessWithItsSignal) {
  const std::string before = LocalStamp();
  EXPECT_EXIT(
      {
        InstallCrashHandler(folder_.string(), "Sample Program");
        WriteThroughNull();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string after = LocalStamp();
  std::string text, dump;
  ASSERT_NO_FATAL_FAILURE(ReadReport(text, dump));
  EXPECT_GE(name_, before);
  EXPECT_LE(name_, after);

  const std::string program = fs::read_symlink("/proc/self/exe").string();
  const std::regex expected("Sample Program crashed\\.\n"
                            "Exception 0xC0000005 at 0x[0-9a-f]+ \\(" +
                            std::regex_replace(program, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                            " \\+ 0x[0-9A-F]+\\)\n"
                            "Thread [0-9]+\n"
                            "Please attach this file and the \\.dmp file next to it to a bug report\\.\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;

  ASSERT_GT(dump.size(), 64u);
  EXPECT_EQ(dump.substr(0, 8), "QLXDUMP1");
  std::uint32_t signal = 0, code = 0;
  std::memcpy(&signal, dump.data() + 8, 4);
  std::memcpy(&code, dump.data() + 16, 4);
  EXPECT_EQ(signal, std::uint32_t(SIGSEGV));
  EXPECT_EQ(code, 0xC0000005u);
  EXPECT_NE(dump.find(program), std::string::npos) << "the memory map closes the dump";
}

void PreviousAbortHandler(int) {
  const int fd = ::open("previous-ran", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) ::close(fd);
  ::_exit(42);
}

TEST_F(CrashHandlerTest, TheHandlerInstalledBeforeStillTakesTheSignal) {
  EXPECT_EXIT(
      {
        ::chdir(temp_.path().c_str());
        std::signal(SIGABRT, &PreviousAbortHandler);
        InstallCrashHandler(folder_.string(), "Twice");
        InstallCrashHandler(folder_.string(), "Twice");  // chains to the first, not to itself
        std::abort();
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_TRUE(fs::exists(temp_.path() / "previous-ran"));
  std::string text, dump;
  ASSERT_NO_FATAL_FAILURE(ReadReport(text, dump));
  EXPECT_EQ(text.rfind("Twice crashed.\n", 0), 0u) << text;
  EXPECT_NE(text.find("Exception 0xC0000409 at"), std::string::npos) << text;
}

TEST_F(CrashHandlerTest, AStackOverflowIsReportedFromTheAlternateStack) {
  EXPECT_EXIT(
      {
        InstallCrashHandler(folder_.string(), "Deep");
        Recurse(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string text, dump;
  ASSERT_NO_FATAL_FAILURE(ReadReport(text, dump));
  EXPECT_NE(text.find("Exception 0xC00000FD at"), std::string::npos) << text;
}

// Threads started through the kit have an alternate stack of their own: an overflow there is
// reported, not only one on the thread that installed the handler.
TEST_F(CrashHandlerTest, AStackOverflowOnAStartedThreadIsReportedToo) {
  EXPECT_EXIT(
      {
        InstallCrashHandler(folder_.string(), "Deep thread");
        rex::threading::StartThread("Deep", [] { Recurse(0); }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string text, dump;
  ASSERT_NO_FATAL_FAILURE(ReadReport(text, dump));
  EXPECT_NE(text.find("Exception 0xC00000FD at"), std::string::npos) << text;
}

// One code per cause in both crash writers: an exception nothing caught is the C++ exception
// code here too, not the fast-fail code of a plain abort.
TEST_F(CrashHandlerTest, AnUncaughtExceptionHasTheCppExceptionCode) {
  EXPECT_EXIT(
      {
        InstallCrashHandler(folder_.string(), "Thrower");
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string text, dump;
  ASSERT_NO_FATAL_FAILURE(ReadReport(text, dump));
  EXPECT_NE(text.find("Exception 0xE06D7363 at"), std::string::npos) << text;
}

// Two programs crashing in the same second into one folder keep both pairs: the second takes
// the next free name instead of overwriting the first.
TEST_F(CrashHandlerTest, TwoCrashesInOneSecondKeepTwoPairs) {
  std::vector<fs::path> texts;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    const std::string before = LocalStamp();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = ::fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        ::close(go[1]);
        InstallCrashHandler(folder_.string(), i == 0 ? "Faulting" : "Aborting");
        char start = 0;
        (void)!::read(go[0], &start, 1);  // both crash together once the parent lets go
        if (i == 0) WriteThroughNull();
        std::abort();
      }
    }
    ::close(go[0]);
    usleep(100 * 1000);  // both installed
    ::close(go[1]);
    int status[2];
    for (int i = 0; i < 2; ++i) ASSERT_EQ(::waitpid(children[i], &status[i], 0), children[i]);
    EXPECT_TRUE(WIFSIGNALED(status[0]) && WTERMSIG(status[0]) == SIGSEGV);
    EXPECT_TRUE(WIFSIGNALED(status[1]) && WTERMSIG(status[1]) == SIGABRT);
    texts = CrashFiles(folder_, ".txt");
    if (LocalStamp() == before) break;  // the same second: the case in question
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(CrashFiles(folder_, ".dmp").size(), 2u);
  std::string codes;
  for (const fs::path& text : texts) {
    EXPECT_TRUE(fs::exists(fs::path(text).replace_extension(".dmp"))) << text;
    codes += cvn::fixtures::ReadFile(text);
  }
  EXPECT_NE(codes.find("Faulting crashed.\nException 0xC0000005"), std::string::npos) << codes;
  EXPECT_NE(codes.find("Aborting crashed.\nException 0xC0000409"), std::string::npos) << codes;
}

#if defined(CVN_TEST_SEAMS)  // the handler is slowed through a test seam
// The handler announces the files it has made and takes its time before writing them.
char g_writing_marker[4096];
void AnnounceAndDelay() {
  const int fd = ::open(g_writing_marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  const timespec delay{1, 500 * 1000 * 1000};
  ::nanosleep(&delay, nullptr);
}

// Another process asks the crashing one to end while its files are written: the request waits
// on every thread, the files are whole, and the process ends by its crash.
TEST_F(CrashHandlerTest, EndRequestsSentWhileTheFilesAreWrittenWaitForThem) {
  const fs::path marker = temp_.path() / "writing";
  std::snprintf(g_writing_marker, sizeof g_writing_marker, "%s", marker.c_str());
  for (const int request : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(request));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove(marker, ignored);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallCrashHandler(folder_.string(), "Interrupted");
      testing::SetCrashFilesCreatedHook(&AnnounceAndDelay);
      // The main thread waits in join, where a signal sent to the process finds it.
      std::thread([] { WriteThroughNull(); }).join();
      ::_exit(3);
    }
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i) usleep(10 * 1000);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(::kill(child, request), 0);
    EXPECT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    std::string text, dump;
    ASSERT_NO_FATAL_FAILURE(ReadReport(text, dump));
    EXPECT_NE(text.find("Please attach this file"), std::string::npos) << text;
    EXPECT_NE(dump.find(fs::read_symlink("/proc/self/exe").string()), std::string::npos) << "the dump is whole";
  }
}
#endif

TEST_F(CrashHandlerTest, OnlyTheFirstCrashWritesAndNamesAreCutAtAWholeCharacter) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // 200 bytes of two-byte letters
  EXPECT_EXIT(
      {
        InstallCrashHandler(folder_.string(), long_name);
        siginfo_t info{};
        info.si_code = FPE_INTDIV;
        const int first = CrashFilter(SIGFPE, &info, nullptr);
        fs::rename(folder_, temp_.path() / "first");
        fs::create_directories(folder_);
        const int second = CrashFilter(SIGFPE, &info, nullptr);
        std::exit(first == 0 && second == 0 && fs::is_empty(folder_) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const std::vector<fs::path> texts = CrashFiles(temp_.path() / "first", ".txt");
  ASSERT_EQ(texts.size(), 1u);
  const std::string text = cvn::fixtures::ReadFile(texts[0]);
  std::string kept;
  for (int i = 0; i < 63; ++i) kept += "\xC3\xA9";
  EXPECT_EQ(text.substr(0, text.find('\n')), kept + " crashed.");
  EXPECT_NE(text.find("Exception 0xC0000094 at"), std::string::npos);
}

TEST_F(CrashHandlerTest, NoFolderOrOneThatCannotBeHeldWritesNothing) {
  const fs::path deep = temp_.path() / "missing" / "crashes";
  const std::string too_long = (temp_.path() / std::string(kCrashFolderCapacity, 'x')).string();
  for (const std::string& folder : {std::string(), deep.string(), too_long}) {
    SCOPED_TRACE(folder.substr(0, 80));
    EXPECT_EXIT(
        {
          ::chdir(temp_.path().c_str());
          InstallCrashHandler(folder, "Quiet");
          WriteThroughNull();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "the folder is made one level only: " << left.front();
}

TEST(CrashExceptionCodes, SignalsMapToTheirWindowsCodes) {
  const struct {
    int signal, si_code;
    std::uint32_t code;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGBUS, BUS_ADRERR, 0xC0000006u},
      {SIGILL, ILL_ILLOPC, 0xC000001Du},   {SIGILL, ILL_PRVOPC, 0xC0000096u},
      {SIGFPE, FPE_INTDIV, 0xC0000094u},   {SIGFPE, FPE_INTOVF, 0xC0000095u},
      {SIGFPE, FPE_FLTDIV, 0xC000008Eu},   {SIGFPE, FPE_FLTINV, 0xC0000090u},
      {SIGABRT, SI_TKILL, 0xC0000409u},    {SIGTRAP, TRAP_BRKPT, 0x80000003u},
  };
  for (const auto& c : cases) EXPECT_EQ(CrashExceptionCode(c.signal, c.si_code), c.code) << c.signal << "/" << c.si_code;
}

TEST(CrashCivilTime, SecondsBecomeTheCalendarDate) {
  const struct {
    std::int64_t seconds;
    CivilTime expected;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},          // a leap day of a year divisible by 400
      {4107542399, {2100, 2, 28, 23, 59, 59}},      // 2100 is no leap year
      {1797683045, {2026, 12, 19, 12, 24, 5}},
  };
  for (const auto& c : cases) {
    const CivilTime t = CivilTimeFromSeconds(c.seconds);
    EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
              std::tie(c.expected.year, c.expected.month, c.expected.day, c.expected.hour, c.expected.minute,
                       c.expected.second))
        << c.seconds;
  }
}

TEST(CrashStackOverflow, OnlyFaultsNearTheStackPointerCount) {
  constexpr std::uint64_t sp = 0x7fff00100000;
  EXPECT_TRUE(IsStackOverflowFault(sp - 8, sp));
  EXPECT_TRUE(IsStackOverflowFault(sp - 64 * 1024, sp));
  EXPECT_TRUE(IsStackOverflowFault(sp + 256, sp));
  EXPECT_FALSE(IsStackOverflowFault(sp - 64 * 1024 - 1, sp));
  EXPECT_FALSE(IsStackOverflowFault(sp + 257, sp));
  EXPECT_FALSE(IsStackOverflowFault(0, 0)) << "no stack pointer: no overflow";
}

}  // namespace
}  // namespace qlx
