// The one crash writer's parts, shared by the toolkit's crash helper and the game programs' crash
// report: the Windows-style exception code each cause stands for, the text formatter, the module
// lookup, the rule for a second crash and the way the process ends. Everything a signal handler
// calls here is async-signal-safe; what is not (taking a module snapshot, marking uncaught C++
// exceptions) runs when a writer is installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qlx {

inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kExceptionInPageError = 0xC0000006u;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kExceptionIntegerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kExceptionIntegerOverflow = 0xC0000095u;
inline constexpr std::uint32_t kExceptionPrivilegedInstruction = 0xC0000096u;
inline constexpr std::uint32_t kExceptionStackOverflow = 0xC00000FDu;
inline constexpr std::uint32_t kExceptionStackBufferOverrun = 0xC0000409u;  // abort (fast fail)
inline constexpr std::uint32_t kExceptionBreakpoint = 0x80000003u;
inline constexpr std::uint32_t kExceptionFloatInvalid = 0xC0000090u;
inline constexpr std::uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kExceptionFloatOverflow = 0xC0000091u;
inline constexpr std::uint32_t kExceptionFloatUnderflow = 0xC0000093u;
inline constexpr std::uint32_t kExceptionFloatInexact = 0xC000008Fu;
inline constexpr std::uint32_t kExceptionUnsuccessful = 0xC0000001u;  // a signal no code is known for
inline constexpr std::uint32_t kExceptionCpp = 0xE06D7363u;           // an uncaught C++ exception
inline constexpr std::uint32_t kExceptionNoncontinuable = 0x1u;       // exception flag

// The signals both crash writers handle.
inline constexpr int kCrashSignalCount = 6;
extern const int kCrashSignals[kCrashSignalCount];

// The Windows exception code a fatal signal stands for (0xC0000005 for an access violation,
// and so on), as the original platform would name the crash; causes the signal alone does not
// tell (a stack overflow, an uncaught C++ exception) are ExceptionFromSignal's.
std::uint32_t CrashExceptionCode(int signal, int si_code);

// A fault this close below (or just above) the stack pointer hit the guard page: a stack
// overflow rather than a stray access.
bool IsStackOverflowFault(std::uint64_t fault_address, std::uint64_t stack_pointer);

// The name of an exception code, null when it has none.
const char* ExceptionCodeName(std::uint32_t code);

// Whether a signal's `si_code` says another process (or this one) sent it rather than a fault.
bool SignalSentByProcess(int si_code);
// Whether it carries the address a fault touched: only faults the processor raised do.
bool SignalCarriesFaultAddress(int si_code);

// How a fatal signal reads as a Windows exception record: one code per cause for both writers.
struct SignalException {
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
  std::uint32_t parameter_count = 0;
  std::uint64_t parameters[2] = {0, 0};
};
// `page_fault_error` is the x86-64 page-fault error code of a SIGSEGV (bit 1 write, bit 4
// instruction fetch); a signal without a fault address gives no parameters;
// `uncaught_cpp_exception` marks a SIGABRT raised by std::terminate for an exception in flight.
SignalException ExceptionFromSignal(int signal, int si_code, std::uint64_t fault_address,
                                    std::uint64_t page_fault_error, std::uint64_t stack_pointer,
                                    bool uncaught_cpp_exception);

// Installs (once) a terminate handler that notes an exception in flight before the abort, so
// the crash that follows reads as an uncaught C++ exception.
void MarkUncaughtExceptions();
bool UncaughtExceptionInFlight();

struct CivilTime {
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Seconds since 1970-01-01 (already shifted to local time by the caller) to a civil date and
// time, proleptic Gregorian; negative seconds count back from 1970.
CivilTime CivilTimeFromSeconds(std::int64_t seconds);

// ---- Text ------------------------------------------------------------------------------------

// Appends into a fixed buffer; what does not fit is dropped, and the text is always terminated.
class CrashText {
 public:
  CrashText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  CrashText& Char(char c) {
    if (used_ + 1 < size_) buffer_[used_++] = c;
    buffer_[used_] = '\0';
    return *this;
  }
  CrashText& Str(const char* text) {
    while (text != nullptr && *text != '\0') Char(*text++);
    return *this;
  }
  CrashText& Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Char(c);
    return *this;
  }
  CrashText& Dec(std::uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0) Char(digits[--n]);
    return *this;
  }
  // Hexadecimal digits without a prefix, at least `min_digits` of them.
  CrashText& Hex(std::uint64_t value, int min_digits, bool upper = true) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
      digits[n++] = set[value & 0xF];
      value >>= 4;
    } while (value != 0 || n < min_digits);
    while (n > 0) Char(digits[--n]);
    return *this;
  }
  CrashText& H8(std::uint64_t value) { return Str("0x").Hex(value, 8); }
  CrashText& H16(std::uint64_t value) { return Str("0x").Hex(value, 16); }
  const char* c_str() const { return buffer_; }
  std::size_t size() const { return used_; }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// ---- Modules -----------------------------------------------------------------------------------

inline constexpr std::size_t kCrashModulePathSize = 512;

struct CrashModule {
  char name[64];                    // file name without folders, UTF-8, cut at a whole character
  char path[kCrashModulePathSize];  // the file as loaded, cut at a whole character
  std::uint64_t base;               // load address
  bool found;
};

// Takes a new snapshot of the loaded modules for the handlers, which cannot ask the loader
// themselves (a crash on a thread holding its lock would hang there). Installing a writer takes
// one; take another after loading a library.
void RefreshCrashModules();
// The module of the last snapshot that holds `address`; `module` unchanged when none does.
void FindCrashModule(std::uint64_t address, CrashModule* module);

// ---- A second crash --------------------------------------------------------------------------

// One per writer. The first crash writes; a signal that arrives while it writes, on its own
// thread, is inside the report; any crash after that writes nothing.
class CrashGate {
 public:
  enum class Entry {
    kFirst,         // write the report
    kInsideReport,  // this thread is writing the report: a sent signal is ignored, a fault gives up
    kAfterReport,   // this thread wrote the report already and goes on as after it
    kAnother,       // another thread crashed first: wait for it to end the process
  };
  Entry Enter(int signal);
  void Finish() { finished_.store(1); }
  bool claimed() const { return claimed_.load() != 0; }
  // Whether the calling thread is the one writing the report (async-signal-safe).
  bool ClaimedByThisThread() const;
  int first_signal() const { return first_signal_.load(); }
  // A crash after the first: gives the first writer time to end the process (10 s), then ends it
  // by the first crash's signal, whatever this thread's own was.
  [[noreturn]] void WaitForTheFirstCrash() const;

 private:
  std::atomic<int> claimed_{0};
  std::atomic<int> finished_{0};
  std::atomic<int> first_signal_{0};
  std::atomic<int> writer_thread_{0};
};

// The signals left open while a report is written: the faults the writer itself may raise.
void FillReportSignalMask(void* sigset);

// Signals that end a process by default and that another process may send at any moment
// (SIGTERM, SIGINT, SIGHUP and their kin). The crashing thread blocks them, but any other thread
// would take one and end the process, or ask it to quit, in the middle of the report: the first
// crash holds them off on every thread, as a process-wide change of their handlers. A thread
// that takes one then waits; the crash ends the process by its own signal. Async-signal-safe;
// a second call does nothing. A signal the process ignores stays ignored.
void HoldOffEndingSignals();
// Gives them back their earlier handlers, for a crash writer that lets the process go on (a
// chained handler); a thread that held one off takes it again with that handler.
void ReleaseEndingSignals();

// Ends the process by `signal` with its default action, so the parent sees the crash. Every other
// signal is blocked first, so one arriving now cannot end the process in its place.
[[noreturn]] void TerminateBySignal(int signal);

}  // namespace qlx
