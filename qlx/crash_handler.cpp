#include "qlx/crash_handler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "qlx/crash_support.h"
#include "qlx/file_io.h"
#include "rex/thread_start.h"

namespace qlx {
namespace {

constexpr std::size_t kStackCopyBytes = 64 * 1024;
constexpr std::size_t kPage = 4096;
// Crashes within one second take "-2", "-3" and so on after the time.
constexpr int kMaxNamesPerSecond = 1000;

// ---- State written by the install, read by the handler ------------------------------------

char g_folder[kCrashFolderCapacity + 1];
char g_name[kCrashNameCapacity + 1];
long g_utc_offset_seconds = 0;
struct sigaction g_previous[NSIG];
bool g_has_previous[NSIG];
CrashGate g_gate;

// Scratch of the one handler that writes (the gate admits one), kept off the
// alternate stack.
char g_base_path[kCrashFolderCapacity + 64];
char g_file_path[kCrashFolderCapacity + 64];
char g_read[4096];
char g_text[8192];
CrashModule g_module;

#ifdef CVN_TEST_SEAMS
void (*files_created_hook)() = nullptr;
void FilesCreated() {
  if (files_created_hook != nullptr) files_created_hook();
}
#else
void FilesCreated() {}
#endif

// ---- Files ---------------------------------------------------------------------------------

template <typename T>
bool WriteValue(int fd, T value) {
  return WriteAll(fd, &value, sizeof value);
}

// Never over an existing file: a crash of another process in the same second keeps its pair.
int CreateNewFile(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644); }

// ---- Local time without the time-zone lock: the offset taken at install --------------------

CivilTime LocalTimeNow() { return CivilTimeFromSeconds(std::int64_t(::time(nullptr)) + g_utc_offset_seconds); }

// ---- The two files -------------------------------------------------------------------------

struct CrashFacts {
  int signal = 0;
  int si_code = 0;
  std::uint32_t code = 0;
  std::uint64_t address = 0;        // the instruction
  std::uint64_t fault_address = 0;  // what it touched, for memory faults
  std::uint64_t stack_pointer = 0;
  std::uint64_t thread = 0;
  const ucontext_t* context = nullptr;
};

CrashFacts GatherFacts(int signal, const siginfo_t* info, void* context) {
  CrashFacts f;
  f.signal = signal;
  f.si_code = info != nullptr ? info->si_code : 0;
  f.fault_address = info != nullptr ? std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr)) : 0;
  f.context = static_cast<const ucontext_t*>(context);
  std::uint64_t page_fault_error = 0;
  if (f.context != nullptr) {
    f.address = std::uint64_t(f.context->uc_mcontext.gregs[REG_RIP]);
    f.stack_pointer = std::uint64_t(f.context->uc_mcontext.gregs[REG_RSP]);
    page_fault_error = std::uint64_t(f.context->uc_mcontext.gregs[REG_ERR]);
  } else {
    f.address = f.fault_address;
  }
  f.thread = std::uint64_t(::syscall(SYS_gettid));
  const std::uint64_t fault = info != nullptr && SignalCarriesFaultAddress(f.si_code) ? f.fault_address : 0;
  f.code = ExceptionFromSignal(signal, f.si_code, fault, page_fault_error, f.stack_pointer, UncaughtExceptionInFlight())
               .code;
  return f;
}

// The top of the stack, page by page: write() reports a page that cannot be read instead of
// faulting, so a stack that overflowed is copied up to where it ends.
std::uint64_t WriteStackCopy(int fd, std::uint64_t stack_pointer) {
  std::uint64_t copied = 0;
  std::uint64_t at = stack_pointer;
  while (stack_pointer != 0 && copied < kStackCopyBytes) {
    const std::uint64_t piece = kPage - (at % kPage);
    const ssize_t n = ::write(fd, reinterpret_cast<const void*>(at), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    copied += std::uint64_t(n);
    at += std::uint64_t(n);
    if (std::uint64_t(n) < piece) break;
  }
  return copied;
}

void CopyMapsTo(int fd) {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  for (;;) {
    const ssize_t got = ::read(maps, g_read, sizeof g_read);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(fd, g_read, std::size_t(got))) break;
  }
  ::close(maps);
}

// Layout (little-endian): "QLXDUMP1"; u32 signal, i32 signal code, u32 exception code, u32 0;
// u64 instruction address, fault address, thread id; u32 register count, u32 0, the
// registers (u64 each, in the kernel's order); u64 stack pointer, u64 byte count n, n bytes
// of the stack from the stack pointer up; the process's memory map as text to the end.
void WriteDumpFile(int fd, const CrashFacts& f) {
  WriteAll(fd, "QLXDUMP1", 8);
  WriteValue<std::uint32_t>(fd, std::uint32_t(f.signal));
  WriteValue<std::int32_t>(fd, f.si_code);
  WriteValue<std::uint32_t>(fd, f.code);
  WriteValue<std::uint32_t>(fd, 0);
  WriteValue<std::uint64_t>(fd, f.address);
  WriteValue<std::uint64_t>(fd, f.fault_address);
  WriteValue<std::uint64_t>(fd, f.thread);
  const std::uint32_t registers = f.context != nullptr ? NGREG : 0;
  WriteValue<std::uint32_t>(fd, registers);
  WriteValue<std::uint32_t>(fd, 0);
  for (std::uint32_t i = 0; i < registers; ++i) {
    WriteValue<std::uint64_t>(fd, std::uint64_t(f.context->uc_mcontext.gregs[i]));
  }
  WriteValue<std::uint64_t>(fd, f.stack_pointer);
  const off_t count_at = ::lseek(fd, 0, SEEK_CUR);
  WriteValue<std::uint64_t>(fd, 0);
  const std::uint64_t copied = WriteStackCopy(fd, f.stack_pointer);
  if (count_at >= 0) ::pwrite(fd, &copied, sizeof copied, count_at);
  CopyMapsTo(fd);
  ::close(fd);
}

void WriteTextFile(int fd, const CrashFacts& f) {
  g_module = CrashModule{};
  FindCrashModule(f.address, &g_module);
  const bool found = g_module.found;
  CrashText text(g_text, sizeof g_text);
  text.Str(g_name).Str(" crashed.\nException ").H8(f.code).Str(" at 0x").Hex(f.address, 1, false);
  text.Str(" (").Str(found ? g_module.path : "?").Str(" + 0x").Hex(found ? f.address - g_module.base : f.address, 1);
  text.Str(")\nThread ").Dec(f.thread);
  text.Str("\nPlease attach this file and the .dmp file next to it to a bug report.\n");
  WriteAll(fd, text.c_str(), text.size());
  ::close(fd);
}

// "crash-YYYYMMDD-HHMMSS" in the folder, with "-N" after it when that second's pair is taken.
void FormatBaseName(const CivilTime& now, int attempt) {
  CrashText base(g_base_path, sizeof g_base_path);
  base.Str(g_folder);
  if (base.size() > 0 && g_folder[base.size() - 1] != '/') base.Str("/");
  base.Str("crash-").Dec(now.year, 4).Dec(now.month, 2).Dec(now.day, 2).Str("-");
  base.Dec(now.hour, 2).Dec(now.minute, 2).Dec(now.second, 2);
  if (attempt > 1) base.Str("-").Dec(std::uint64_t(attempt));
}

const char* FilePath(const char* suffix) {
  CrashText file(g_file_path, sizeof g_file_path);
  file.Str(g_base_path).Str(suffix);
  return g_file_path;
}

void WriteCrashFiles(int signal, const siginfo_t* info, void* context) {
  const CrashFacts facts = GatherFacts(signal, info, context);
  const CivilTime now = LocalTimeNow();
  for (int attempt = 1; attempt <= kMaxNamesPerSecond; ++attempt) {
    FormatBaseName(now, attempt);
    const int dump = CreateNewFile(FilePath(".dmp"));
    if (dump < 0) {
      if (errno == EEXIST) continue;
      return;  // the folder takes no file: the text would fail alike
    }
    const int text = CreateNewFile(FilePath(".txt"));
    if (text < 0 && errno == EEXIST) {
      // Another crash took this text name first: this pair moves on to the next name.
      ::close(dump);
      ::unlink(FilePath(".dmp"));
      continue;
    }
    FilesCreated();
    WriteDumpFile(dump, facts);
    if (text >= 0) WriteTextFile(text, facts);
    return;
  }
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // The default action, with every other signal held back: the first crash's signal ends the
  // process, whatever arrived since.
  if (CrashFilter(signal, info, context) == 0) TerminateBySignal(g_gate.claimed() ? g_gate.first_signal() : signal);
  errno = saved_errno;
}

bool IsOurHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &CrashSignalHandler;
}

// Cut at `capacity` bytes, never inside a character.
std::size_t WholeCharacterPrefix(std::string_view text, std::size_t capacity) {
  if (text.size() <= capacity) return text.size();
  std::size_t n = capacity;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void InstallCrashHandler(std::string_view utf8_folder, std::string_view utf8_name) {
  const std::string folder(utf8_folder);
  if (!folder.empty()) ::mkdir(folder.c_str(), 0755);
  const bool fits = folder.size() <= kCrashFolderCapacity;
  std::memcpy(g_folder, folder.data(), fits ? folder.size() : 0);
  g_folder[fits ? folder.size() : 0] = '\0';
  const std::size_t name_bytes = WholeCharacterPrefix(utf8_name, kCrashNameCapacity);
  std::memcpy(g_name, utf8_name.data(), name_bytes);
  g_name[name_bytes] = '\0';

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) g_utc_offset_seconds = local.tm_gmtoff;

  RefreshCrashModules();
  MarkUncaughtExceptions();
  rex::threading::EnsureAltSignalStack();  // the threads started through the kit have their own
  struct sigaction action {};
  action.sa_sigaction = &CrashSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  FillReportSignalMask(&action.sa_mask);
  for (const int signal : kCrashSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, &action, &previous) != 0) continue;
    // A second install keeps chaining to what was there before the first.
    if (IsOurHandler(previous)) continue;
    g_previous[signal] = previous;
    g_has_previous[signal] = true;
  }
}

int CrashFilter(int signal, siginfo_t* info, void* context) {
  switch (g_gate.Enter(signal)) {
    case CrashGate::Entry::kFirst:
      HoldOffEndingSignals();
      if (g_folder[0] != '\0') WriteCrashFiles(signal, info, context);
      g_gate.Finish();
      break;
    case CrashGate::Entry::kInsideReport:
      // A signal sent while the files are written waits for nothing; a fault in the writer
      // ends the process by the crash being written.
      if (info != nullptr && SignalSentByProcess(info->si_code)) return 1;
      TerminateBySignal(g_gate.first_signal());
    case CrashGate::Entry::kAfterReport:
      break;
    case CrashGate::Entry::kAnother:
      g_gate.WaitForTheFirstCrash();
  }
  if (signal <= 0 || signal >= NSIG || !g_has_previous[signal]) return 0;
  const struct sigaction previous = g_previous[signal];
  const bool takes_info = (previous.sa_flags & SA_SIGINFO) != 0;
  if (takes_info ? previous.sa_sigaction == nullptr
                 : previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    return 0;
  }
  // The earlier handler takes this signal from now on, so a fault it returns from reaches it
  // again instead of this handler. It may let the process go on: the signals held off while
  // the files were written reach their own handlers again.
  ::sigaction(signal, &previous, nullptr);
  ReleaseEndingSignals();
  if (takes_info) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
  return 1;
}

#ifdef CVN_TEST_SEAMS
void testing::SetCrashFilesCreatedHook(void (*hook)()) { files_created_hook = hook; }
#endif

}  // namespace qlx
