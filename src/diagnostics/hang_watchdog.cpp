#include "diagnostics/hang_watchdog.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "diagnostics/signal_unwind.h"
#include "rex/logging.h"
#include "rex/thread_start.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace cvn {
namespace watchdog {
namespace {

std::atomic<uint64_t> presented_frames{0};
std::atomic<int64_t> last_present_ns{0};
std::atomic<uint32_t> present_thread_id{0};

std::mutex frame_stats_mutex;
FrameStatsWindow frame_stats_window;  // guarded by frame_stats_mutex

// Serialises symbol lookups and the logging of stacks; never held while a thread is sampled.
std::mutex symbol_mutex;

std::atomic<bool> fail_thread_starts{false};

// Cached: a system call per presented frame would cost more than the rest of the frame path.
uint32_t CurrentThreadId() {
  thread_local const uint32_t id = uint32_t(syscall(SYS_gettid));
  return id;
}

// ---- Sampling slots -----------------------------------------------------------------------

enum SlotState : int { kSlotIdle = 0, kSlotRequested = 1, kSlotFilling = 2, kSlotDone = 3 };

// Preallocated slots the sampled threads unwind themselves into. The thread id and the state
// share one word, so a late answer can never fill a slot that was handed to another thread.
struct SampleSlot {
  std::atomic<uint64_t> word{0};
  volatile size_t count = 0;
  uint64_t frames[kMaxStackFrames] = {};
};
constexpr size_t kSampleSlots = 128;
SampleSlot sample_slots[kSampleSlots];
std::mutex capture_mutex;  // one capture at a time; samplers only, never the handler
// One deadline for all the threads signalled together.
constexpr std::chrono::milliseconds kSampleAnswerLimit{50};
constexpr std::chrono::milliseconds kSampleFinishLimit{1000};

constexpr uint64_t SlotWord(uint32_t thread_id, int state) { return (uint64_t(thread_id) << 8) | uint64_t(state); }
int SlotStateOf(uint64_t word) { return int(word & 0xFF); }

// Runs on the sampled thread: async-signal-safe, no allocation, no lock.
void OnSampleSignal(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  const uint32_t self = uint32_t(syscall(SYS_gettid));
  for (SampleSlot& slot : sample_slots) {
    uint64_t expected = SlotWord(self, kSlotRequested);
    if (slot.word.load(std::memory_order_relaxed) != expected) continue;
    if (!slot.word.compare_exchange_strong(expected, SlotWord(self, kSlotFilling))) continue;
    slot.count = 0;
    unwind::WalkStack(static_cast<ucontext_t*>(context), unwind::FrameSink{slot.frames, kMaxStackFrames, &slot.count});
    slot.word.store(SlotWord(self, kSlotDone), std::memory_order_release);
    break;
  }
  errno = saved_errno;
}

void InstallSampleHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Resolve libunwind's lazy parts here rather than in the first sampled thread.
    unwind::PrepareUnwindTables();
    uint64_t frames[4];
    volatile size_t count = 0;
    unwind::WalkStack(nullptr, unwind::FrameSink{frames, 4, &count});
    struct sigaction action {};
    action.sa_sigaction = &OnSampleSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SampleSignal(), &action, nullptr);
  });
}

// A slot nobody waits for: idle, or done by a late answer that was given up on. Slots of the
// batch being taken stay theirs until collected, answered or not.
SampleSlot* FreeSlot(const std::vector<SampleSlot*>& taken) {
  for (SampleSlot& slot : sample_slots) {
    if (std::find(taken.begin(), taken.end(), &slot) != taken.end()) continue;
    const int state = SlotStateOf(slot.word.load(std::memory_order_acquire));
    if (state == kSlotIdle || state == kSlotDone) return &slot;  // a late answer may still fill the others
  }
  return nullptr;
}

// Waits until `done` holds or `limit` passes; spins briefly first, since answers usually come
// within microseconds.
bool WaitForSlots(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int spin = 0; spin < 2000; ++spin) {
    if (done()) return true;
    sched_yield();
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return done();
}

bool ThreadExists(uint32_t thread_id) {
  std::error_code error;
  return std::filesystem::exists(fmt::format("/proc/self/task/{}", thread_id), error);
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The name a thread gets when nobody names it: the program's, cut as the kernel cuts it.
const std::string& DefaultThreadName() {
  static const std::string name = [] {
    std::error_code error;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
    return exe.substr(0, 15);
  }();
  return name;
}

std::string ReadThreadDescription(uint32_t thread_id) {
  std::string name = ReadFirstLine(fmt::format("/proc/self/task/{}/comm", thread_id));
  if (name == DefaultThreadName()) return {};
  return name;
}

bool ThreadBlocksSampleSignal(uint32_t thread_id) {
  std::ifstream file(fmt::format("/proc/self/task/{}/status", thread_id));
  const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return StatusBlocksSignal(status, SampleSignal());
}

struct PendingSample {
  size_t sample;  // index into the samples
  SampleSlot* slot;
  uint32_t thread_id;
};

// Signals the thread for a sample; false when it is gone.
bool RequestSample(uint32_t thread_id, size_t sample, std::vector<PendingSample>& pending,
                   std::vector<SampleSlot*>& taken) {
  SampleSlot* slot = FreeSlot(taken);
  if (slot == nullptr) return true;  // every slot still filled by late answers: no frames
  slot->count = 0;
  slot->word.store(SlotWord(thread_id, kSlotRequested), std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), pid_t(thread_id), SampleSignal()) != 0) {
    const bool gone = errno == ESRCH;
    slot->word.store(SlotWord(0, kSlotIdle), std::memory_order_release);
    return !gone;
  }
  taken.push_back(slot);
  pending.push_back({sample, slot, thread_id});
  return true;
}

void CollectSample(const PendingSample& p, ThreadStackSample& sample) {
  SampleSlot& slot = *p.slot;
  uint64_t expected = SlotWord(p.thread_id, kSlotRequested);
  if (slot.word.compare_exchange_strong(expected, SlotWord(0, kSlotIdle))) return;  // no answer in time
  const uint64_t done = SlotWord(p.thread_id, kSlotDone);
  if (!WaitForSlots([&] { return slot.word.load(std::memory_order_acquire) == done; }, kSampleFinishLimit)) return;
  sample.frame_count = std::min<uint64_t>(uint64_t(slot.count), kMaxStackFrames);
  std::copy_n(slot.frames, sample.frame_count, sample.frames.begin());
  slot.word.store(SlotWord(0, kSlotIdle), std::memory_order_release);
}

// Signals every thread of the batch at once and collects the answers together, so one thread
// that does not answer costs the batch one wait, not one each. A thread that blocks the signal
// is not signalled at all; it and the calling thread give samples without frames.
void CaptureBatch(const std::vector<uint32_t>& thread_ids, std::vector<ThreadStackSample>& samples) {
  std::vector<PendingSample> pending;
  std::vector<SampleSlot*> taken;
  const size_t first = samples.size();
  for (uint32_t id : thread_ids) {
    if (id == 0 || !ThreadExists(id)) continue;
    ThreadStackSample sample;
    sample.thread_id = id;
    sample.description = ReadThreadDescription(id);  // before the thread is stopped
    const bool ask = id != CurrentThreadId() && !ThreadBlocksSampleSignal(id);
    if (ask && !RequestSample(id, samples.size() - first, pending, taken)) continue;
    samples.push_back(std::move(sample));
  }
  WaitForSlots(
      [&] {
        return std::all_of(pending.begin(), pending.end(), [](const PendingSample& p) {
          const int state = SlotStateOf(p.slot->word.load(std::memory_order_acquire));
          return state != kSlotRequested && state != kSlotFilling;
        });
      },
      kSampleAnswerLimit);
  for (const PendingSample& p : pending) CollectSample(p, samples[first + p.sample]);
}

// ---- Logging --------------------------------------------------------------------------------

void FlushFrameStatsWindow(const FrameStatsSummary& s) {
  REXLOG_INFO("core",
              "Frame pacing: {:.1f} fps average, {:.1f} fps 1% low, {:.1f} ms worst, {} frame(s) >= 50 ms, {} >= 100 ms",
              s.average_fps, s.low_fps, s.worst_ms, s.frames_over_50ms, s.frames_over_100ms);
}

std::optional<std::string> FirstGuestFrame(const ThreadStackSample& sample) {
  for (uint64_t i = 0; i < sample.frame_count; ++i) {
    std::string text = SymbolizeAddress(sample.frames[i]);
    if (IsGuestFrame(text)) return text;
  }
  return std::nullopt;
}

void LogHang(std::string_view message) {
  const std::vector<ThreadStackSample> snapshot = SnapshotOtherThreads(present_thread_id.load());
  std::lock_guard lock(symbol_mutex);
  InitSymbolHandler();
  REXLOG_ERROR("core", "[HANG] {} (guest frames so far: {})", message, presented_frames.load());
  const uint32_t presenter = present_thread_id.load();
  for (const ThreadStackSample& sample : snapshot) {
    if (sample.thread_id != presenter && !FirstGuestFrame(sample)) continue;
    REXLOG_ERROR("core", "[HANG]   thread {}: {}", FormatThreadLabel(sample), FormatStackText(sample));
  }
}

void LogHitchSample(int64_t stall_ms) {
  const uint32_t presenter = present_thread_id.load();
  ThreadStackSample sample;
  if (presenter == 0 || !CaptureThreadStack(presenter, sample)) return;
  std::lock_guard lock(symbol_mutex);
  InitSymbolHandler();
  const std::string guest = FirstGuestFrame(sample).value_or("none");
  const std::string top = sample.frame_count > 0 ? SymbolizeAddress(sample.frames[0]) : "unknown";
  REXLOG_WARN("core", "Hitch sample: {} ms open | top {} | guest {}", stall_ms, top, guest);
}

void LogHitchStacks(int64_t stall_ms) {
  const std::vector<ThreadStackSample> snapshot = SnapshotOtherThreads(present_thread_id.load());
  std::lock_guard lock(symbol_mutex);
  InitSymbolHandler();
  const uint32_t presenter = present_thread_id.load();
  std::string others;
  for (const ThreadStackSample& sample : snapshot) {
    if (sample.thread_id == presenter) {
      REXLOG_WARN("core", "Hitch stack ({} ms): {}", stall_ms, FormatStackText(sample));
      continue;
    }
    if (sample.frame_count == 0 || IsSystemWaitFrame(SymbolizeAddress(sample.frames[0]))) continue;
    const std::optional<std::string> guest = FirstGuestFrame(sample);
    if (!guest) continue;
    if (!others.empty()) others += "; ";
    others += FormatThreadLabel(sample) + " in " + *guest;
  }
  REXLOG_WARN("core", "Hitch: other guest threads running: {}", others.empty() ? "none" : others);
}

void SleepFor(std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }

void StartDetached(const char* what, const char* name, std::function<void()> body) {
  try {
    if (fail_thread_starts.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    rex::threading::StartThread(name, std::move(body)).detach();
  } catch (const std::system_error& error) {
    REXLOG_WARN("core", "Hang watchdog: could not start the {} thread ({}); the game goes on without it", what,
                error.what());
  }
}

// ---- The kit window -------------------------------------------------------------------------

bool ForcedInFront() {
#if defined(CVN_TEST_SEAMS)
  // Test builds: the window counts as in front whatever the (window-manager-less) display says.
  static const bool forced = [] {
    const char* value = std::getenv("CVN_TEST_WINDOW_IN_FRONT");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return forced;
#else
  return false;
#endif
}

class KitWindowWatch final : public WatchedWindow {
 public:
  explicit KitWindowWatch(rex::ui::Window* window)
      : window_(window),
        probe_([context = &window->app_context()](std::function<void()> fn) {
          return context->CallInUIThread(std::move(fn));
        }) {}

  bool Exists() override { return rex::ui::Window::IsAlive(window_); }
  bool Answers(std::chrono::milliseconds timeout) override { return probe_.Answers(timeout); }
  bool InFront() override {
    // Read under the lock the window's destruction takes: checking it is alive and then reading
    // it would race with its destruction on the UI thread.
    const std::optional<bool> focused = rex::ui::Window::FocusOfLiveWindow(window_);
    return focused.has_value() && (ForcedInFront() || *focused);
  }

 private:
  rex::ui::Window* window_;
  UiThreadProbe probe_;
};

}  // namespace

// ---- Shared frame state -----------------------------------------------------------------------

uint64_t PresentedFrames() { return presented_frames.load(); }

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// ---- Frame statistics -----------------------------------------------------------------------

FrameStatsSummary SummarizeFrameTimes(std::vector<double> times) {
  FrameStatsSummary s;
  if (times.empty()) return s;
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  const size_t k = std::max<size_t>(n / 100, 1);
  const double total = std::accumulate(times.begin(), times.end(), 0.0);
  const double slowest = std::accumulate(times.end() - ptrdiff_t(k), times.end(), 0.0);
  s.average_fps = total > 0.0 ? double(n) * 1000.0 / total : 0.0;
  s.low_fps = slowest > 0.0 ? double(k) * 1000.0 / slowest : 0.0;
  s.worst_ms = times.back();
  s.frames_over_50ms = size_t(std::count_if(times.begin(), times.end(), [](double t) { return t >= 50.0; }));
  s.frames_over_100ms = size_t(std::count_if(times.begin(), times.end(), [](double t) { return t >= 100.0; }));
  return s;
}

FrameStatsWindow::Outcome FrameStatsWindow::Record(int64_t now_ns) {
  Outcome outcome;
  if (has_last_) {
    const double frame_ms = double(now_ns - last_frame_ns_) / 1'000'000.0;
    if (frame_ms >= kHitchMs) outcome.hitch_ms = frame_ms;
    frame_times_ms_.push_back(frame_ms);
  } else {
    window_start_ns_ = now_ns;
    has_last_ = true;
  }
  last_frame_ns_ = now_ns;
  if (now_ns - window_start_ns_ >= kWindowNs) {
    if (!frame_times_ms_.empty()) {
      outcome.summary = SummarizeFrameTimes(frame_times_ms_);
      frame_times_ms_.clear();
    }
    window_start_ns_ = now_ns;
  }
  return outcome;
}

void RecordFrameStats(int64_t now_ns) {
  std::lock_guard lock(frame_stats_mutex);
  const FrameStatsWindow::Outcome outcome = frame_stats_window.Record(now_ns);
  if (outcome.hitch_ms) REXLOG_WARN("core", "Hitch: {:.1f} ms frame", *outcome.hitch_ms);
  if (outcome.summary) FlushFrameStatsWindow(*outcome.summary);
}

// ---- Hang check -----------------------------------------------------------------------------

HangCheckStep StepHangCheck(HangCheckState& state, bool answered_now, uint64_t frames, int64_t now_ns, bool in_front,
                            const WatchdogTiming& timing) {
  HangCheckStep step;
  // A window that keeps failing is reported once until it answers again.
  if (!answered_now && state.answered && state.hang_reports < timing.max_hang_reports) {
    step.report_unanswered = true;
    ++state.hang_reports;
  }
  if (frames != state.last_frames || !in_front) {
    state.stall_reported = false;
    state.last_change_ns = now_ns;
  } else if (!state.stall_reported && state.stall_reports < timing.max_stall_reports && frames > 0) {
    if (now_ns - state.last_change_ns >= timing.stall_limit_ns) {
      step.report_stall = true;
      ++state.stall_reports;
      state.stall_reported = true;
    } else {
      state.stall_reported = false;
    }
  }
  state.last_frames = frames;
  state.answered = answered_now;
  step.finished = state.hang_reports >= timing.max_hang_reports && state.stall_reports >= timing.max_stall_reports;
  return step;
}

// ---- Hitch sampler --------------------------------------------------------------------------

HitchAction StepHitchSampler(HitchSamplerState& state, uint64_t frames, int64_t stall_ns, bool in_front,
                             const WatchdogTiming& timing) {
  if (frames != state.last_frames) {
    state.last_frames = frames;
    state.stage = 0;
    return HitchAction::kNone;
  }
  if (frames == 0 || !in_front) return HitchAction::kNone;
  if (state.stage == 0 && state.samples < timing.max_samples && stall_ns >= timing.hitch_sample_ns) {
    ++state.samples;
    state.stage = 1;
    return HitchAction::kSample;
  }
  if (state.stage == 1 && state.dumps < timing.max_dumps && stall_ns >= timing.hitch_dump_ns) {
    ++state.dumps;
    state.stage = 2;
    return HitchAction::kDump;
  }
  return HitchAction::kNone;
}

bool HitchSamplerDone(const HitchSamplerState& state, const WatchdogTiming& timing) {
  return state.samples >= timing.max_samples && state.dumps >= timing.max_dumps;
}

// ---- Stacks and symbols ---------------------------------------------------------------------

int SampleSignal() { return SIGRTMIN + 5; }

bool StatusBlocksSignal(std::string_view status, int signal) {
  constexpr std::string_view kKey = "SigBlk:";
  size_t at = status.find(kKey);
  while (at != std::string_view::npos && at != 0 && status[at - 1] != '\n') at = status.find(kKey, at + 1);
  if (at == std::string_view::npos || signal < 1 || signal > 64) return false;
  size_t digits = at + kKey.size();
  while (digits < status.size() && (status[digits] == ' ' || status[digits] == '\t')) ++digits;
  uint64_t mask = 0;
  const auto [end, error] = std::from_chars(status.data() + digits, status.data() + status.size(), mask, 16);
  if (error != std::errc() || end == status.data() + digits) return false;
  return (mask >> (signal - 1)) & 1u;
}

std::vector<ThreadStackSample> CaptureThreadStacks(const std::vector<uint32_t>& thread_ids) {
  std::vector<ThreadStackSample> samples;
  InstallSampleHandler();
  std::lock_guard lock(capture_mutex);
  unwind::PrepareUnwindTables();  // code loaded since the last capture
  for (size_t begin = 0; begin < thread_ids.size(); begin += kSampleSlots) {
    const size_t end = std::min(thread_ids.size(), begin + kSampleSlots);
    CaptureBatch(std::vector<uint32_t>(thread_ids.begin() + ptrdiff_t(begin), thread_ids.begin() + ptrdiff_t(end)),
                 samples);
  }
  return samples;
}

bool CaptureThreadStack(uint32_t thread_id, ThreadStackSample& sample) {
  std::vector<ThreadStackSample> samples = CaptureThreadStacks({thread_id});
  if (samples.empty()) return false;
  sample = std::move(samples.front());
  return true;
}

std::vector<ThreadStackSample> SnapshotOtherThreads(uint32_t first) {
  std::vector<uint32_t> ids;
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/task", error);
  if (error) return {};
  const uint32_t self = CurrentThreadId();
  bool has_first = false;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const unsigned long id = std::strtoul(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || id == self) continue;
    if (first != 0 && id == first) {
      has_first = true;
      continue;
    }
    ids.push_back(uint32_t(id));
  }
  std::sort(ids.begin(), ids.end());
  // The thread that matters most is taken before the others answer.
  std::vector<ThreadStackSample> samples = has_first ? CaptureThreadStacks({first}) : std::vector<ThreadStackSample>{};
  for (ThreadStackSample& sample : CaptureThreadStacks(ids)) samples.push_back(std::move(sample));
  return samples;
}

std::string FormatFrameText(const AddressSymbol& s, uint64_t address) {
  if (s.has_symbol && s.has_module) return fmt::format("{}!{}+0x{:X}", s.module, s.symbol, s.displacement);
  if (s.has_symbol) return fmt::format("{}+0x{:X}", s.symbol, s.displacement);
  if (s.has_module) return fmt::format("{}+0x{:X}", s.module, s.module_offset);
  return fmt::format("{:016X}", address);
}

bool InitSymbolHandler() { return true; }

std::string SymbolizeAddress(uint64_t address) {
  AddressSymbol symbol;
  Dl_info info{};
  if (address != 0 && dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
      symbol.has_module = true;
      symbol.module = std::filesystem::path(info.dli_fname).filename().string();
      symbol.module_offset = address - reinterpret_cast<uint64_t>(info.dli_fbase);
    }
    if (info.dli_sname != nullptr && info.dli_sname[0] != '\0') {
      symbol.has_symbol = true;
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      symbol.symbol = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
      std::free(demangled);
      if (symbol.symbol.size() > 255) symbol.symbol.resize(255);
      symbol.displacement = address - reinterpret_cast<uint64_t>(info.dli_saddr);
    }
  }
  return FormatFrameText(symbol, address);
}

std::string FormatStackText(const ThreadStackSample& sample, const Symbolizer& symbolize) {
  if (sample.frame_count == 0) return "no frames";
  std::string text;
  const uint64_t shown = std::min<uint64_t>(sample.frame_count, kStackTextFrames);
  for (uint64_t i = 0; i < shown; ++i) {
    if (i != 0) text += " <- ";
    text += symbolize(sample.frames[i]);
  }
  return text;
}

std::string FormatThreadLabel(const ThreadStackSample& sample) {
  if (sample.description.empty()) return std::to_string(sample.thread_id);
  return fmt::format("{} \"{}\"", sample.thread_id, sample.description);
}

bool IsGuestFrame(std::string_view text) {
  return text.find("!sub_8") != std::string_view::npos || text.find("!__imp__sub_8") != std::string_view::npos;
}

bool IsSystemWaitFrame(std::string_view text) {
  static constexpr std::string_view kWindowsPrefixes[] = {"ntdll!", "KERNELBASE!", "win32u!"};
  // The libraries a Linux thread waits in; their internal wait helpers have no exported name, so
  // the module alone ("libc.so.6+0x...") counts too.
  static constexpr std::string_view kLinuxModules[] = {"libc.so.6", "ld-linux-x86-64.so.2", "linux-vdso.so.1"};
  const auto starts_with = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  if (std::any_of(std::begin(kWindowsPrefixes), std::end(kWindowsPrefixes), starts_with)) return true;
  return std::any_of(std::begin(kLinuxModules), std::end(kLinuxModules), [&](std::string_view module) {
    return starts_with(module) && text.size() > module.size() && (text[module.size()] == '!' || text[module.size()] == '+');
  });
}

// ---- Threads --------------------------------------------------------------------------------

void HangWatchdogLoop(std::shared_ptr<WatchedWindow> window, WatchdogTiming timing) {
  HangCheckState state;
  state.last_frames = presented_frames.load();
  state.last_change_ns = MonotonicNs();
  for (;;) {
    SleepFor(timing.hang_check_period);
    if (!window->Exists()) return;
    const bool answered = window->Answers(timing.answer_timeout);
    const uint64_t frames = presented_frames.load();
    const HangCheckStep step = StepHangCheck(state, answered, frames, MonotonicNs(), window->InFront(), timing);
    if (step.report_unanswered) LogHang("the window stopped answering messages for 5 s");
    if (step.report_stall) LogHang("the title produced no frame for 10 s");
    if (step.finished) return;
  }
}

void HitchSamplerLoop(std::shared_ptr<WatchedWindow> window, WatchdogTiming timing) {
  {
    std::lock_guard lock(symbol_mutex);
    if (InitSymbolHandler()) SymbolizeAddress(reinterpret_cast<uint64_t>(&HitchSamplerLoop));
  }
  HitchSamplerState state;
  while (!HitchSamplerDone(state, timing)) {
    SleepFor(timing.sampler_period);
    if (!window->Exists()) return;
    const uint64_t frames = presented_frames.load();
    const int64_t stall_ns = MonotonicNs() - last_present_ns.load();
    const bool in_front = frames == state.last_frames && frames != 0 && window->InFront();
    switch (StepHitchSampler(state, frames, stall_ns, in_front, timing)) {
      case HitchAction::kSample: LogHitchSample(stall_ns / 1'000'000); break;
      case HitchAction::kDump: LogHitchStacks(stall_ns / 1'000'000); break;
      case HitchAction::kNone: break;
    }
  }
}

struct UiThreadProbe::Pending {
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
};

bool UiThreadProbe::Answers(std::chrono::milliseconds timeout) {
  if (pending_) {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->answered) return false;  // the earlier message still waits: hung
  }
  auto pending = std::make_shared<Pending>();
  const bool posted = post_([pending] {
    std::lock_guard lock(pending->mutex);
    pending->answered = true;
    pending->answered_cv.notify_all();
  });
  if (!posted) return false;
  pending_ = pending;
  std::unique_lock lock(pending->mutex);
  return pending->answered_cv.wait_for(lock, timeout, [&] { return pending->answered; });
}

}  // namespace watchdog

void NoteFramePresented() {
  using namespace watchdog;
  last_present_ns.store(MonotonicNs());
  present_thread_id.store(CurrentThreadId());
  presented_frames.fetch_add(1);
  RecordFrameStats(MonotonicNs());
}

std::shared_ptr<WatchedWindow> WatchKitWindow(rex::ui::Window* window) {
  if (window == nullptr) return nullptr;
  return std::make_shared<watchdog::KitWindowWatch>(window);
}

void StartHangWatchdog(rex::ui::Window* window) {
  if (window == nullptr) return;
  StartHangWatchdog(WatchKitWindow(window));
}

void StartHangWatchdog(std::shared_ptr<WatchedWindow> window, const WatchdogTiming& timing) {
  if (!window) return;
  watchdog::StartDetached("hang check", "HangWatchdog",
                          [window, timing] { watchdog::HangWatchdogLoop(window, timing); });
  watchdog::StartDetached("hitch sampler", "HitchSampler",
                          [window, timing] { watchdog::HitchSamplerLoop(window, timing); });
}

#if defined(CVN_TEST_SEAMS)
namespace testing {

void ResetFrameState() {
  using namespace watchdog;
  presented_frames.store(0);
  last_present_ns.store(0);
  present_thread_id.store(0);
  std::lock_guard lock(frame_stats_mutex);
  frame_stats_window = FrameStatsWindow();
}

void FailWatchdogThreadStarts(bool fail) { watchdog::fail_thread_starts.store(fail); }

}  // namespace testing
#endif

}  // namespace cvn
