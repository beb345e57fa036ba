// Arms the crash report on the session log named by argv[1] ("" for none) and crashes (or ends)
// as argv[2] asks. Every allocation and every call into the dynamic loader's module list made once the
// crash handler has started is reported on stderr, since the handler must make neither.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <chrono>
#include <string_view>
#include <thread>

#include "diagnostics/crash_report.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/thread_state.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

// Only the thread writing the report is held to this: the others go on as they were, and a
// log writer that the crash found busy may allocate while the report is written.
static void NoteAllocation() {
  if (cvn::crash_report.gate.ClaimedByThisThread()) {
    static const char kMessage[] = "ALLOCATION INSIDE CRASH HANDLER\n";
    (void)!write(2, kMessage, sizeof(kMessage) - 1);
  }
}
void* malloc(size_t size) {
  NoteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  NoteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  NoteAllocation();
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }

// Takes the loader's lock: a crash on a thread that holds it would deadlock here.
using IteratePhdr = int (*)(int (*)(dl_phdr_info*, size_t, void*), void*);
static IteratePhdr real_iterate_phdr = nullptr;
int dl_iterate_phdr(int (*callback)(dl_phdr_info*, size_t, void*), void* data) {
  if (cvn::crash_report.gate.ClaimedByThisThread()) {
    static const char kMessage[] = "LOADER CALL INSIDE CRASH HANDLER\n";
    (void)!write(2, kMessage, sizeof(kMessage) - 1);
  }
  return real_iterate_phdr != nullptr ? real_iterate_phdr(callback, data) : 0;
}
}

namespace {

uint8_t* guest_base = nullptr;
volatile uint32_t crash_target = 0x1234;

// Where a write lands: guest memory when its view is set, otherwise the address itself.
uint8_t* TargetAddress() { return guest_base != nullptr ? guest_base + crash_target : reinterpret_cast<uint8_t*>(uintptr_t(crash_target)); }

}  // namespace

extern "C" __attribute__((noinline)) void sub_82001000(rex::PPCContext& ctx, uint8_t* /*base*/) {
  *reinterpret_cast<volatile uint32_t*>(TargetAddress()) = uint32_t(ctx.r3);
  ctx.r3 += 1;
}

namespace {

const rex::PPCFuncMapping kGuestFunctions[] = {{0x82001000u, &sub_82001000}, {0, nullptr}};

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[256];
  frame[0] = char(depth);
  return Recurse(depth + 1) + frame[0];
}

void RunAsGuest(uint32_t thread_id) {
  cvn::EnsureCrashAltStack();
  rex::PPCContext ctx;
  ctx.lr = 0x82000010u;
  ctx.r1 = 0x7000FF80u;
  ctx.r3 = 0xAB;
  ctx.r12 = 0x12;
  rex::runtime::ThreadState state(thread_id, &ctx, guest_base, nullptr);
  rex::runtime::ThreadState::Bind(&state);
  sub_82001000(ctx, guest_base);
}

void TwoThreadsAtOnce() {
  std::atomic<int> ready{0};
  auto crash = [&](uint32_t id) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    RunAsGuest(id);
  };
  std::thread first(crash, 1u);
  std::thread second(crash, 2u);
  first.join();
  second.join();
}

// A thread loads a library whose constructor crashes: the report is written while the loader
// holds its locks on that thread.
void CrashInsideDlopen() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return;
  std::string library(exe, size_t(n));
  library = library.substr(0, library.rfind('/') + 1) + "libcrash_in_constructor.so";
  std::thread([&library] {
    cvn::EnsureCrashAltStack();
    if (dlopen(library.c_str(), RTLD_NOW) == nullptr) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  }).join();
}

// A guest fault, and a SIGBUS sent to the crashing thread as soon as its report has begun.
void BusWhileReporting() {
  const pid_t crashing = pid_t(syscall(SYS_gettid));
  std::thread([crashing] {
    while (!cvn::crash_report.gate.claimed()) {
    }
    syscall(SYS_tgkill, getpid(), crashing, SIGBUS);
  }).detach();
  RunAsGuest(1u);
}

// The report is slowed at its guest-thread step: "<log>.writing" tells the test it has begun,
// and the test sends its signals while the handler sleeps here.
char writing_marker[4096];
void SlowGuestThreadCapture(uint64_t fault_address, cvn::GuestThreadInfo* info) {
  const int fd = open(writing_marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  const timespec pause_for{1, 500 * 1000 * 1000};
  nanosleep(&pause_for, nullptr);
  cvn::CaptureGuestThreadState(fault_address, info);
}

void SlowReportOnAGuestThread(const char* log) {
  std::snprintf(writing_marker, sizeof(writing_marker), "%s.writing", log);
  cvn::SetCrashReportGuestLookups(kGuestFunctions, &cvn::LookupGuestFunction, &SlowGuestThreadCapture);
  // The main thread waits in join: a signal sent to the process finds it, not the crashing thread.
  std::thread(RunAsGuest, 1u).join();
}

// Logs into argv[1] through the kit, on a disk whose writes take 200 ms each ("slow_log_...")
// or never complete ("held_log_..."): the records wait in the log's queue when the process ends.
std::atomic<bool> log_writer_in_write{false};

bool StartSlowLog(std::string_view mode, const char* log) {
  if (mode.rfind("slow_log_", 0) != 0 && mode.rfind("held_log_", 0) != 0) return false;
#if defined(CVN_TEST_SEAMS)
  const auto delay = mode.rfind("held_log_", 0) == 0 ? std::chrono::milliseconds(60'000) : std::chrono::milliseconds(200);
  rex::testing::SetLogFileWriteHook([delay] {
    log_writer_in_write = true;
    std::this_thread::sleep_for(delay);
  });
#endif
  if (!rex::InitLogging(log, rex::LogOptions{})) return false;
  for (int i = 1; i <= 3; ++i) REXLOG_INFO("core", "queued record {}", i);
  // The crash comes while the writer is inside its write, not while it still takes the queue.
  for (int i = 0; i < 5000 && !log_writer_in_write.load(); ++i) usleep(1000);
  return true;
}

// Logs 20,000 records into argv[1] as fast as it can, then crashes while the writer is still at
// them; "many_records_slow_crash" puts the log on a disk whose every write takes 2 ms and whose
// first write does not return before the last record is logged, so the queue overflows and drops
// records however the threads were run.
std::atomic<bool> all_records_logged{false};

void LogManyRecordsThenCrash(std::string_view mode, const char* log) {
#if defined(CVN_TEST_SEAMS)
  if (mode == "many_records_slow_crash") {
    rex::testing::SetLogFileWriteHook([] {
      for (int i = 0; i < 60000 && !all_records_logged.load(); ++i) usleep(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
#else
  (void)mode;
#endif
  if (!rex::InitLogging(log, rex::LogOptions{})) return;
  for (int i = 0; i < 20000; ++i) REXLOG_INFO("core", "many record {:05} end", i);
  all_records_logged.store(true);
  std::thread(RunAsGuest, 1u).join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // No core files from the crashes the tests ask for.
  prctl(PR_SET_DUMPABLE, 0);
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);

  real_iterate_phdr = reinterpret_cast<IteratePhdr>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
  const std::string_view mode = argv[2];
  rex::cvar::SetFlagByName("log_file", argv[1]);
  cvn::SetCrashReportGuestLookups(kGuestFunctions, &cvn::LookupGuestFunction, &cvn::CaptureGuestThreadState);
  cvn::SetCrashReportContext("llvmpipe", "", "60 Hz", "");
  cvn::InstallCrashReports();
  if (mode == "reporting_off") cvn::SetCrashReportPath(nullptr);

  if (StartSlowLog(mode, argv[1])) {
    if (mode == "slow_log_hard_exit") {
      // The launcher's ends: flush, then leave at once (no exit handlers).
      rex::FlushLogging();
      std::_Exit(0);
    }
    if (mode == "slow_log_return") return 0;  // an ordinary end: the exit handlers flush
    if (mode == "held_log_crash") {
      // More than the queue holds: the last ones are dropped, with no line about them yet.
      for (int i = 0; i < 2100; ++i) REXLOG_INFO("core", "overflow record {:05} end", i);
      std::thread(RunAsGuest, 1u).join();
    }
  }
  if (mode == "many_records_crash" || mode == "many_records_slow_crash") LogManyRecordsThenCrash(mode, argv[1]);
  if (mode == "guest_null_write" || mode == "reporting_off") {
    std::thread(RunAsGuest, 1u).join();
  } else if (mode == "guest_memory_write") {
    void* view = mmap(nullptr, 1 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED) return 3;
    guest_base = static_cast<uint8_t*>(view);
    std::thread(RunAsGuest, 5u).join();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "cpp_exception") {
    throw std::runtime_error("crash test");
  } else if (mode == "stack_overflow") {
    return Recurse(0);
  } else if (mode == "thread_stack_overflow") {
    std::thread([] {
      cvn::EnsureCrashAltStack();
      std::exit(Recurse(0));
    }).join();
  } else if (mode == "bus_while_reporting") {
    BusWhileReporting();
  } else if (mode == "slow_report") {
    SlowReportOnAGuestThread(argv[1]);
  } else if (mode == "two_threads") {
    TwoThreadsAtOnce();
  } else if (mode == "crash_in_dlopen") {
    CrashInsideDlopen();
  } else if (mode == "wait_for_signal") {
    // The test sends the signal once this file exists.
    const std::string armed = std::string(argv[1]) + ".armed";
    std::FILE* file = std::fopen(armed.c_str(), "w");
    if (file != nullptr) std::fclose(file);
    for (;;) pause();
  }
  std::fprintf(stderr, "mode %s did not crash\n", argv[2]);
  return 4;
}
