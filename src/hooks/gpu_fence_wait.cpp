/*
 * Turns a guest polling loop into short blocking waits while leaving the decision to go on with
 * the generated poll. The first poll of a wait only records the word's address and value in
 * thread-local tracking; a later poll that finds the same value blocks until the word is written
 * or the time runs out. Each outcome feeds back: a thread gives up on a wait whose word stays
 * unchanged, and a kind of wait is switched off for all threads when its wake-ups prove
 * unreliable.
 */
#include "hooks/gpu_fence_wait.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "rex/kernel.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/runtime.h"
#include "rex/wait_on_address.h"

namespace cvn::hooks {
namespace {

constexpr uint32_t kGpuWaitCounter = 20;
constexpr uint32_t kGiveUpBlocks = 8;
// Compared with the count before the increment, so the eighth such timeout disables the kind.
constexpr uint32_t kChangedTimeoutsBeforeDisable = 7;
constexpr uint32_t kMaxUnchangedLines = 20;
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;

// Each kind's state on its own cache line: guest threads of different waits touch only theirs.
struct alignas(64) KindState {
  std::atomic<uint8_t> enabled{1};
  std::atomic<uint32_t> changed_timeouts{0};
};
KindState g_kinds[3];
std::atomic<uint32_t> g_unchanged_lines{0};

struct Tracking {
  uint32_t poll_object = 0;
  uint32_t device = 0;
  uint32_t object_word = 0;
  uint32_t ring_base = 0;
  // Two host views of the same guest word: blocking uses this one, and `guest` is the view through
  // the guest's own address. Null here means that no wait is tracked.
  uint32_t* physical = nullptr;
  const uint32_t* guest = nullptr;
  // Kept without a byte swap, since it is compared with raw reads of the word.
  uint32_t last = 0;  // in memory order
  uint32_t unchanged_blocks = 0;
  bool given_up = false;
};
thread_local Tracking t_tracking;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

uint32_t Read(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

void DisableBlocking(const GpuWaitKind& kind, size_t index, const char* reason) {
  // The exchange lets only the thread that actually turns the kind off write the log line.
  if (g_kinds[index].enabled.exchange(0) == 0) return;
  REXLOG_IN("core", spdlog::level::warn, "(anonymous namespace)::DisableBlocking",
            "GPU wait {}: blocking disabled ({}), the guest polls again", kind.name, reason);
}

void BlockUntilWordWritten(const GpuWaitKind& kind, size_t index, Tracking& record) {
  const auto start = std::chrono::steady_clock::now();
  const rex::kernel::WaitOutcome outcome = rex::kernel::WaitOnAddress(record.physical, record.last, kind.block_ms);
  rex::perf::IncrementCounter(
      kGpuWaitCounter,
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  const uint32_t current = Read(record.physical);
  if (outcome == rex::kernel::WaitOutcome::kFailed) {
    DisableBlocking(kind, index, "wait failed");
    record.unchanged_blocks = 0;
    record.last = current;
    return;
  }
  // The second physical read rules out a write that landed between the two reads; only a
  // difference with a steady physical word shows that the views are not the same memory.
  if (Read(record.guest) != current && Read(record.physical) == current) {
    DisableBlocking(kind, index, "the guest reads another address");
  }
  if (outcome == rex::kernel::WaitOutcome::kTimedOut) {
    // The word was written yet the block ran to its timeout, so the write woke nobody. A real
    // wake-up with a changed word sets this count back to 0.
    if (current != record.last) {
      if (g_kinds[index].changed_timeouts.fetch_add(1) >= kChangedTimeoutsBeforeDisable) {
        DisableBlocking(kind, index, "its writer does not wake it");
      }
    } else if (++record.unchanged_blocks == kGiveUpBlocks) {
      // Eight timed-out blocks without a change since the last wake-up end blocking for this wait
      // only; the kind stays enabled, and the next new wait starts with fresh tracking.
      record.given_up = true;
      if (g_unchanged_lines.fetch_add(1) < kMaxUnchangedLines) {
        REXLOG_IN("core", spdlog::level::info, "(anonymous namespace)::BlockUntilWordWritten",
                  "GPU wait {}: word {:08X} unchanged for {} blocks, the guest polls this wait", kind.name, current,
                  record.unchanged_blocks);
      }
    }
  } else {
    record.unchanged_blocks = 0;
    if (current != record.last) g_kinds[index].changed_timeouts = 0;
  }
  record.last = current;
}

bool DeviceStopsBlocking(const uint8_t* base, uint32_t device, const GpuFenceWaitBuild& build) {
  return (rex::LoadBE8(base, device + build.stop_byte_offset) & 0x02) != 0;
}

// A new wait: the polled word through both views, kept only when they agree.
void StartWait(uint8_t* base, const GpuWaitKind& kind, const GpuFenceWaitBuild& build, uint32_t object,
               uint32_t device, uint32_t object_word) {
  Tracking& record = t_tracking;
  // Emptied first, so that each early return below leaves nothing tracked and the guest simply
  // polls.
  record = {};
  if (device == 0 || DeviceStopsBlocking(base, device, build)) return;
  const uint32_t ring_base = rex::LoadBE32(base, device + build.ring_base_offset);
  if (ring_base == 0 || (ring_base & 3) != 0) return;
  const uint32_t word = ring_base + kind.word_offset;
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (kernel == nullptr || kernel->memory() == nullptr) return;
  // The mask keeps the low 29 bits: an offset of 0xA0001000 becomes 0x1000 from the start of
  // physical memory.
  const uint32_t physical_offset = uint32_t(rex::GuestToHostOffset(word)) & kPhysicalMask;
  record.physical = reinterpret_cast<uint32_t*>(kernel->memory()->physical_membase() + physical_offset);
  record.guest = reinterpret_cast<const uint32_t*>(rex::GuestToHost(base, word));
  record.device = device;
  record.ring_base = ring_base;
  const uint32_t a = Read(record.physical);
  // A mismatch counts only if the physical word held still around the guest read; if it changed
  // meanwhile, the comparison proves nothing and the wait is kept.
  if (Read(record.guest) == a || Read(record.physical) != a) {
    record.poll_object = object;
    record.object_word = object_word;
    record.last = Read(record.physical);
  } else {
    record = {};
  }
}

}  // namespace

bool GpuWaitBlockingEnabled(size_t kind) { return kind < 3 && g_kinds[kind].enabled.load() != 0; }

#ifdef CVN_TEST_SEAMS
void testing::ResetGpuWaits() {
  for (KindState& kind : g_kinds) {
    kind.enabled = 1;
    kind.changed_timeouts = 0;
  }
  g_unchanged_lines = 0;
  t_tracking = {};
}

uint32_t testing::GpuWaitChangedCount(size_t kind) {
  return kind < 3 ? g_kinds[kind].changed_timeouts.load() : 0;
}
#endif

void FenceBeginHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated) {
  // Without this, a new wait with the same object, device and object word would pass for the old
  // one and inherit its block count or its given-up state.
  t_tracking = {};
  generated(ctx, base);
  t_tracking = {};
}

void FencePollHook(rex::PPCContext& ctx, uint8_t* base, const GpuFenceWaitBuild& build, rex::PPCFunc* generated) {
  size_t index = build.kinds.size();
  for (size_t i = 0; i < build.kinds.size(); ++i) {
    // The caller and the object must be taken from lr and r3 before the generated poll runs, as it
    // may overwrite both; r3 then holds its result, and 0 there means no block.
    if (build.kinds[i].return_address == Low32(ctx.lr)) index = i;
  }
  const uint32_t object = Low32(ctx.r3);
  generated(ctx, base);
  if (index == build.kinds.size() || Low32(ctx.r3) == 0 || !GpuWaitBlockingEnabled(index)) return;
  const GpuWaitKind& kind = build.kinds[index];
  const uint32_t device = rex::LoadBE32(base, object);
  const uint32_t object_word = rex::LoadBE32(base, object + 20);
  Tracking& record = t_tracking;
  const bool same_wait = record.physical != nullptr && record.poll_object == object && record.device == device &&
                         record.object_word == object_word;
  // The first poll of a wait never blocks, for there is no earlier value to compare with.
  if (!same_wait) return StartWait(base, kind, build, object, device, object_word);
  if (record.given_up) return;
  // A changed ring base would leave both pointers on the old word, so tracking is dropped and the
  // next poll starts over.
  if (DeviceStopsBlocking(base, device, build) || rex::LoadBE32(base, device + build.ring_base_offset) != record.ring_base) {
    record = {};
    return;
  }
  const uint32_t current = Read(record.physical);
  // If polls read 5, 5 and 6, the first records 5, the second blocks, and the third, if the block
  // ended with 5 still there, just records 6.
  if (current == record.last) {
    BlockUntilWordWritten(kind, index, record);
  } else {
    record.last = current;
  }
}

}  // namespace cvn::hooks
