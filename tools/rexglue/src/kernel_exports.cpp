/*
 * Implements a handful of guest-callable kernel and XAM functions, plus the host hooks that watch
 * them. Guest functions take their arguments from the PPC registers in ctx, write results
 * big-endian into guest memory at base, and leave a status in r3. Swaps and title termination are
 * counted in atomics and then passed to a host handler, which is copied under the shared mutex and
 * called after it is released.
 */
#include "rex/kernel_exports.h"

#include <mutex>

#include "rex/kernel.h"
#include "rex/memory.h"

namespace rex::kernel {
namespace {

// One mutex guards both functions. Take it only to copy or replace them: a handler called under it
// would deadlock on setting a new one.
struct Handlers {
  std::mutex mutex;
  std::function<void()> terminate_title;
  std::function<void(const xboxkrnl::SwapCall&)> swap_observer;
};

Handlers& GetHandlers() {
  static Handlers handlers;
  return handlers;
}

std::atomic<uint64_t> g_terminate_requests{0};
std::atomic<uint64_t> g_swaps{0};

// Registers are 64 bits wide while guest addresses and these arguments use the low 32, so
// 0xFFFFFFFF00000000 counts as null in the checks below.
uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

void SetTerminateTitleHandler(std::function<void()> handler) {
  std::lock_guard lock(GetHandlers().mutex);
  GetHandlers().terminate_title = std::move(handler);
}

uint64_t TerminateTitleRequests() { return g_terminate_requests.load(); }

namespace xboxkrnl {

void SetSwapObserver(std::function<void(const SwapCall&)> observer) {
  std::lock_guard lock(GetHandlers().mutex);
  GetHandlers().swap_observer = std::move(observer);
}

uint64_t SwapCount() { return g_swaps.load(); }

void VdSwap_entry(MappedPtr<void> ring_buffer, MappedPtr<void> fetch_constant,
                  MappedPtr<void> reserved2, MappedPtr<void> reserved3, MappedPtr<void> reserved4,
                  MappedPtr<be<uint32_t>> front_buffer, MappedPtr<be<uint32_t>> texture_format,
                  MappedPtr<be<uint32_t>> color_space, MappedPtr<be<uint32_t>> width,
                  MappedPtr<be<uint32_t>> height) {
  // Counted before the observer is looked up, so SwapCount also covers swaps nobody observed.
  g_swaps.fetch_add(1);
  std::function<void(const SwapCall&)> observer;
  {
    std::lock_guard lock(GetHandlers().mutex);
    observer = GetHandlers().swap_observer;
  }
  if (!observer) return;
  const SwapCall call{{ring_buffer, fetch_constant, reserved2, reserved3, reserved4},
                      {front_buffer, texture_format, color_space, width, height}};
  observer(call);
}

}  // namespace xboxkrnl
}  // namespace rex::kernel

using rex::kernel::Low32;

PPC_FUNC(__imp__XamContentCreateEnumerator) {
  rex::system::KernelState* state = rex::system::kernel_state();
  const uint32_t buffer_size_address = Low32(ctx.r8);
  const uint32_t handle_address = Low32(ctx.r9);
  if (state == nullptr || handle_address == 0) {
    ctx.r3 = 87;  // invalid parameter
    return;
  }
  // The table takes over the new object's reference, so there is no Release here.
  const uint32_t handle = state->object_table()->AddHandle(new rex::system::XEnumerator(0));
  rex::StoreBE32(base, handle_address, handle);
  // The size address is optional, unlike the handle address checked above.
  if (buffer_size_address != 0) rex::StoreBE32(base, buffer_size_address, 0);
  ctx.r3 = rex::kernel::kXStatusSuccess;
}

// A root of address 0 names no open content.
PPC_FUNC(__imp__XamContentClose) {
  if (Low32(ctx.r3) == 0) {
    ctx.r3 = 87;
    return;
  }
  // A nonzero r4 selects the pending status; otherwise the call reports completion at once.
  ctx.r3 = Low32(ctx.r4) != 0 ? rex::kernel::kXStatusPending : 0;
}

PPC_FUNC(__imp__XamShowDeviceSelectorUI) {
  const uint32_t device_address = Low32(ctx.r7);
  if (device_address == 0) {
    ctx.r3 = 87;
    return;
  }
  // Written before the status is chosen, so the device value is in place for a pending result too.
  rex::StoreBE32(base, device_address, 1);
  ctx.r3 = Low32(ctx.r8) != 0 ? rex::kernel::kXStatusPending : rex::kernel::kXStatusSuccess;
}

PPC_FUNC(__imp__XamLoaderTerminateTitle) {
  // Counted first, so the request is recorded even if the handler does not return.
  rex::kernel::g_terminate_requests.fetch_add(1);
  std::function<void()> handler;
  {
    std::lock_guard lock(rex::kernel::GetHandlers().mutex);
    handler = rex::kernel::GetHandlers().terminate_title;
  }
  if (handler) handler();
  ctx.r3 = 0;
}

namespace rex::kernel {
namespace {
std::atomic<uint64_t> g_reset_event_calls{0};
}  // namespace
uint64_t ResetEventCalls() { return g_reset_event_calls.load(); }
}  // namespace rex::kernel

PPC_FUNC(__imp__KeResetEvent) {
  rex::kernel::g_reset_event_calls.fetch_add(1);
  // Clears the 32-bit word 4 bytes into the event: for r3 = 0x1000 that is address 0x1004.
  rex::StoreBE32(base, static_cast<uint32_t>(ctx.r3) + 4, 0);
  ctx.r3 = 0;
}

PPC_FUNC(__imp__XamUserGetXUID) {
  const uint32_t user = Low32(ctx.r3);
  const uint32_t xuid_address = Low32(ctx.r4);
  if (xuid_address == 0) {
    ctx.r3 = rex::kernel::kXStatusInvalidParameter;
    return;
  }
  if (user >= rex::kernel::kStandInUsers) {
    ctx.r3 = rex::kernel::kXStatusNoSuchUser;
    return;
  }
  // Each user gets a distinct id: user 2 receives the base plus 2, stored as 64 bits.
  rex::StoreBE64(base, xuid_address, rex::kernel::kStandInXuidBase + user);
  ctx.r3 = rex::kernel::kXStatusSuccess;
}

PPC_FUNC(__imp__XamUserWriteProfileSettings) {
  // Pointers are checked before the user, so a call with both wrong gets the invalid-parameter
  // status. The user index is in r4 here, not in r3 as for XamUserGetXUID.
  if (Low32(ctx.r5) == 0 || Low32(ctx.r6) == 0) {
    ctx.r3 = rex::kernel::kXStatusInvalidParameter;
    return;
  }
  if (Low32(ctx.r4) >= rex::kernel::kStandInUsers) {
    ctx.r3 = rex::kernel::kXStatusNoSuchUser;
    return;
  }
  ctx.r3 = Low32(ctx.r7) != 0 ? rex::kernel::kXStatusPending : rex::kernel::kXStatusSuccess;
}
