#include "diagnostics/thread_sampler.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/signal_unwind.h"

namespace cvn::watchdog {
namespace {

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

}  // namespace

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = uint32_t(syscall(SYS_gettid));
  return id;
}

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

}  // namespace cvn::watchdog
