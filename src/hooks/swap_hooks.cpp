/*
 * Tells counted presents from uncounted ones. SwapFunctionHook compares the caller's link register
 * with one known return address and keeps the answer in a per-thread flag while the generated swap
 * runs; VdSwapHook, reached on that thread, reads it and either just forwards or also paces and
 * counts.
 */
#include "hooks/swap_hooks.h"

#include <atomic>

#include "diagnostics/hang_watchdog.h"
#include "hooks/frame_pacing.h"
#include "platform/window_host.h"
#include "rex/kernel_exports.h"
#include "rex/logging.h"

namespace cvn::hooks {
namespace {

thread_local bool t_inside_uncounted_swap = false;
std::atomic<bool> g_first_frame{true};

template <typename T>
rex::kernel::xboxkrnl::MappedPtr<T> Map(uint8_t* base, uint64_t value) {
  // Keeps the low 32 bits of the register; guest address 0 becomes a null host pointer instead of
  // being translated.
  const uint32_t address = static_cast<uint32_t>(value);
  if (address == 0) return {nullptr, 0};
  return {reinterpret_cast<T*>(rex::GuestToHost(base, address)), address};
}

}  // namespace

void SwapFunctionHook(rex::PPCContext& ctx, uint8_t* base, const SwapHookBuild& build, rex::PPCFunc* generated) {
  t_inside_uncounted_swap = static_cast<uint32_t>(ctx.lr) == build.uncounted_caller_link;
  generated(ctx, base);
  t_inside_uncounted_swap = false;
}

void ForwardVdSwap(rex::PPCContext& ctx, uint8_t* base) {
  using rex::be;
  // Eight arguments arrive in registers; the last two are pointers read from the guest stack.
  const uint32_t r1 = static_cast<uint32_t>(ctx.r1);
  rex::kernel::xboxkrnl::VdSwap_entry(
      Map<void>(base, ctx.r3), Map<void>(base, ctx.r4), Map<void>(base, ctx.r5), Map<void>(base, ctx.r6),
      Map<void>(base, ctx.r7), Map<be<uint32_t>>(base, ctx.r8), Map<be<uint32_t>>(base, ctx.r9),
      Map<be<uint32_t>>(base, ctx.r10), Map<be<uint32_t>>(base, rex::LoadBE32(base, r1 + 84)),
      Map<be<uint32_t>>(base, rex::LoadBE32(base, r1 + 92)));
}

void VdSwapHook(rex::PPCContext& ctx, uint8_t* base) {
  if (t_inside_uncounted_swap) return ForwardVdSwap(ctx, base);
  LimitFrameRate();
  ForwardVdSwap(ctx, base);
  // The exchange lets one caller log, even if threads race.
  if (g_first_frame.exchange(false)) {
    REXLOG_IN("core", spdlog::level::info, "__imp__VdSwap", "First guest frame presented");
  }
  NoteFramePresented();  // the frame statistics and the watchdog's present time
  CountPresentForDiagnostics();
  CountGuestFrame();
}

}  // namespace cvn::hooks
