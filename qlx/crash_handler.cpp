#include "qlx/crash_handler.h"

#include "qlx/crash_support.h"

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

namespace qlx {
namespace {

constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr std::size_t kStackCopyBytes = 64 * 1024;
constexpr std::size_t kPage = 4096;
// A second crashing thread waits this long for the first one's files before it goes on.
constexpr int kWaitSteps = 200;
constexpr long kWaitStepNs = 10 * 1000 * 1000;

// ---- State written by the install, read by the handler ------------------------------------

char g_folder[kCrashFolderCapacity + 1];
char g_name[kCrashNameCapacity + 1];
long g_utc_offset_seconds = 0;
struct sigaction g_previous[NSIG];
bool g_has_previous[NSIG];
std::atomic<int> g_written{0};
std::atomic<int> g_finished{0};

// Scratch of the one handler that writes (the written flag admits one), kept off the
// alternate stack.
char g_base_path[kCrashFolderCapacity + 64];
char g_file_path[kCrashFolderCapacity + 64];
char g_module[4096];
char g_run_path[4096];
char g_line[4400];
char g_read[4096];
char g_text[8192];

// ---- Async-signal-safe text --------------------------------------------------------------

class Text {
 public:
  Text(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  Text& Str(const char* s) {
    while (s != nullptr && *s != '\0' && used_ + 1 < size_) buffer_[used_++] = *s++;
    buffer_[used_] = '\0';
    return *this;
  }
  Text& Dec(std::uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0 && used_ + 1 < size_) buffer_[used_++] = digits[--n];
    buffer_[used_] = '\0';
    return *this;
  }
  Text& Hex(std::uint64_t value, int min_digits, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[20];
    int n = 0;
    do {
      digits[n++] = set[value & 0xF];
      value >>= 4;
    } while (value != 0 || n < min_digits);
    while (n > 0 && used_ + 1 < size_) buffer_[used_++] = digits[--n];
    buffer_[used_] = '\0';
    return *this;
  }
  const char* c_str() const { return buffer_; }
  std::size_t size() const { return used_; }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

bool WriteAll(int fd, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= std::size_t(n);
  }
  return true;
}

template <typename T>
bool WriteValue(int fd, T value) {
  return WriteAll(fd, &value, sizeof value);
}

int CreateFile(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// ---- Local time without the time-zone lock: the offset taken at install --------------------

CivilTime LocalTimeNow() { return CivilTimeFromSeconds(std::int64_t(::time(nullptr)) + g_utc_offset_seconds); }

// ---- The module holding an address, from /proc/self/maps ------------------------------------

std::uint64_t ParseHex(const char*& p) {
  std::uint64_t value = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      value = value << 4 | std::uint64_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value << 4 | std::uint64_t(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

// One line: "start-end perms offset dev inode   path". Mappings of one file are adjacent,
// so a file's load base is the start of the first line of its run.
bool CheckMapsLine(const char* line, std::uint64_t address, std::uint64_t& base) {
  const char* p = line;
  const std::uint64_t start = ParseHex(p);
  if (*p != '-') return false;
  ++p;
  const std::uint64_t end = ParseHex(p);
  for (int field = 0; field < 4 && *p != '\0'; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  while (*p == ' ') ++p;
  if (std::strcmp(p, g_run_path) != 0 || *p == '\0') {
    std::strncpy(g_run_path, p, sizeof g_run_path - 1);
    g_run_path[sizeof g_run_path - 1] = '\0';
    base = start;
  }
  if (address < start || address >= end) return false;
  if (*p == '\0') return false;  // anonymous memory: no module
  std::strncpy(g_module, p, sizeof g_module - 1);
  g_module[sizeof g_module - 1] = '\0';
  return true;
}

bool FindModule(std::uint64_t address, std::uint64_t& module_base) {
  g_module[0] = '\0';
  g_run_path[0] = '\0';
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t line_used = 0;
  std::uint64_t run_base = 0;
  bool found = false;
  for (;;) {
    const ssize_t got = ::read(fd, g_read, sizeof g_read);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !found; ++i) {
      if (g_read[i] != '\n') {
        if (line_used + 1 < sizeof g_line) g_line[line_used++] = g_read[i];
        continue;
      }
      g_line[line_used] = '\0';
      line_used = 0;
      found = CheckMapsLine(g_line, address, run_base);
    }
    if (found) break;
  }
  ::close(fd);
  module_base = run_base;
  return found;
}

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
  if (f.context != nullptr) {
    f.address = std::uint64_t(f.context->uc_mcontext.gregs[REG_RIP]);
    f.stack_pointer = std::uint64_t(f.context->uc_mcontext.gregs[REG_RSP]);
  } else {
    f.address = f.fault_address;
  }
  f.thread = std::uint64_t(::syscall(SYS_gettid));
  f.code = CrashExceptionCode(signal, f.si_code);
  if (signal == SIGSEGV && IsStackOverflowFault(f.fault_address, f.stack_pointer)) f.code = kExceptionStackOverflow;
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
void WriteDumpFile(const char* path, const CrashFacts& f) {
  const int fd = CreateFile(path);
  if (fd < 0) return;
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

void WriteTextFile(const char* path, const CrashFacts& f) {
  const int fd = CreateFile(path);
  if (fd < 0) return;
  std::uint64_t module_base = 0;
  const bool found = FindModule(f.address, module_base);
  Text text(g_text, sizeof g_text);
  text.Str(g_name).Str(" crashed.\nException 0x").Hex(f.code, 8, true).Str(" at 0x").Hex(f.address, 1, false);
  text.Str(" (").Str(found ? g_module : "?").Str(" + 0x").Hex(found ? f.address - module_base : f.address, 1, true);
  text.Str(")\nThread ").Dec(f.thread);
  text.Str("\nPlease attach this file and the .dmp file next to it to a bug report.\n");
  WriteAll(fd, text.c_str(), text.size());
  ::close(fd);
}

void WriteCrashFiles(int signal, const siginfo_t* info, void* context) {
  const CrashFacts facts = GatherFacts(signal, info, context);
  const CivilTime now = LocalTimeNow();
  Text base(g_base_path, sizeof g_base_path);
  base.Str(g_folder);
  if (base.size() > 0 && g_folder[base.size() - 1] != '/') base.Str("/");
  base.Str("crash-").Dec(now.year, 4).Dec(now.month, 2).Dec(now.day, 2).Str("-");
  base.Dec(now.hour, 2).Dec(now.minute, 2).Dec(now.second, 2);
  Text dump(g_file_path, sizeof g_file_path);
  dump.Str(g_base_path).Str(".dmp");
  WriteDumpFile(dump.c_str(), facts);
  Text report(g_file_path, sizeof g_file_path);
  report.Str(g_base_path).Str(".txt");
  WriteTextFile(report.c_str(), facts);
}

void WaitForTheFirstCrash() {
  const timespec step{0, kWaitStepNs};
  for (int i = 0; i < kWaitSteps && g_finished.load() == 0; ++i) ::nanosleep(&step, nullptr);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (CrashFilter(signal, info, context) == 0) {
    // The default action, once this handler returns: a fault faults again, a sent signal
    // is pending.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
  }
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

  EnsureAltSignalStack(kAltStackSize);
  struct sigaction action {};
  action.sa_sigaction = &CrashSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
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
  if (g_written.exchange(1) == 0) {
    if (g_folder[0] != '\0') WriteCrashFiles(signal, info, context);
    g_finished.store(1);
  } else {
    WaitForTheFirstCrash();
  }
  if (signal <= 0 || signal >= NSIG || !g_has_previous[signal]) return 0;
  const struct sigaction previous = g_previous[signal];
  const bool takes_info = (previous.sa_flags & SA_SIGINFO) != 0;
  if (takes_info ? previous.sa_sigaction == nullptr
                 : previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    return 0;
  }
  // The earlier handler takes this signal from now on, so a fault it returns from reaches it
  // again instead of this handler.
  ::sigaction(signal, &previous, nullptr);
  if (takes_info) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
  return 1;
}

}  // namespace qlx
