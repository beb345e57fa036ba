/*
 * Checks a new PPC stack pointer in r1 against the limit stored in guest memory relative to r13,
 * and reports an overflow to the installed handler or, with none, logs it and aborts.
 */
#include "rex/stack_check.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "rex/logging.h"

namespace rex::ppc {
namespace {

std::mutex g_mutex;
std::function<void(uint32_t, uint32_t)> g_failure_handler;

}  // namespace

void SetStackCheckFailureHandler(std::function<void(uint32_t new_r1, uint32_t limit)> handler) {
  std::lock_guard lock(g_mutex);
  g_failure_handler = std::move(handler);
}

void stack_bounds_check(PPCContext& ctx, uint8_t* base, uint32_t new_r1) {
  const uint32_t r13 = static_cast<uint32_t>(ctx.r13);
  // Without r13 or a limit there is nothing to compare against, so the check passes.
  if (r13 == 0) return;
  const uint32_t limit = LoadBE32(base, r13 + 0x74);
  // Reaching the limit already fails: with limit 0x1000, 0x1001 passes and 0x1000 does not.
  if (limit == 0 || new_r1 > limit) return;
  std::function<void(uint32_t, uint32_t)> handler;
  {
    // Copied so the handler runs unlocked and may itself install another.
    std::lock_guard lock(g_mutex);
    handler = g_failure_handler;
  }
  // A handler that returns lets the caller carry on; the abort is skipped.
  if (handler) return handler(new_r1, limit);
  rex::LogAt("core", spdlog::level::critical, "src/stack_check", 1, "rex::ppc::stack_bounds_check",
             fmt::format("[FATAL] {}: check failed: new_r1 > limit - PPC stack overflow: r1 ({:#x}) below "
                         "stack_end_ptr ({:#x})",
                         "stack_bounds_check", new_r1, limit));
  std::abort();
}

}  // namespace rex::ppc
