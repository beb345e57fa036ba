/*
 * Rebinds the guest function table so that calls to hooked addresses can be counted, and turns the
 * counts into a logged report. Binding keeps a counted row's real function in a process-wide row
 * and puts that row's thunk into the table; the thunk counts, then forwards. The report reads the
 * same counters back by row number, so it needs the hook table that was bound, in the same order.
 */
#include "hooks/guest_hook_calls.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <utility>

#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/thread_start.h"

REXCVAR_DEFINE_BOOL(cvn_hook_call_report, false, "Corvane",
                    "Log every 10 s and at exit how many rows of the hook table the game has called");
#if defined(CVN_TEST_SEAMS)
REXCVAR_DEFINE_BOOL(cvn_test_unhooked, false, "Corvane",
                    "Test builds: register no hooks, so the generated functions run instead");
#endif

namespace cvn {
namespace {

// One cache line per row: worker threads of the game count side by side.
struct alignas(64) CountedRow {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> native_calls{0};  // calls that entered no generated body (test builds)
  // Not atomic: binding writes it and the thunk reads it without a lock, so binding has to be
  // finished before guest code runs through the new table.
  rex::PPCFunc* target = nullptr;
};
std::array<CountedRow, kMaxCountedHookRows> g_rows;

template <size_t Row>
void CountedCall(rex::PPCContext& ctx, uint8_t* base) {
  // Relaxed is enough, as the count stands alone and publishes no other data.
  g_rows[Row].calls.fetch_add(1, std::memory_order_relaxed);
#if defined(CVN_TEST_SEAMS)
  uint64_t& entered = rex::testing::t_generated_bodies_entered;
  // If this row's function calls another hooked row that falls back, that inner thunk puts the
  // counter back on return: from 5 it rises to 6 and returns to 5, so this row still sees 5 and
  // counts as native.
  const uint64_t before = entered;
  g_rows[Row].target(ctx, base);
  if (entered == before) g_rows[Row].native_calls.fetch_add(1, std::memory_order_relaxed);
  entered = before;  // the calling row counts only the bodies it entered itself
#else
  g_rows[Row].target(ctx, base);
#endif
}

// A table entry is a bare function pointer and carries no state, so each row gets an instantiation
// with its number built in.
template <size_t... Rows>
constexpr std::array<rex::PPCFunc*, sizeof...(Rows)> CountingThunks(std::index_sequence<Rows...>) {
  return {&CountedCall<Rows>...};
}
constexpr std::array<rex::PPCFunc*, kMaxCountedHookRows> kThunks =
    CountingThunks(std::make_index_sequence<kMaxCountedHookRows>{});

// Both fields must be zero; an entry with address 0 and a function does not end the table.
bool IsEnd(const rex::PPCFuncMapping& entry) { return entry.guest == 0 && entry.host == nullptr; }

rex::PPCFunc* FindIn(const rex::PPCFuncMapping* table, uint32_t address) {
  for (const rex::PPCFuncMapping* entry = table; entry != nullptr && !IsEnd(*entry); ++entry) {
    if (uint32_t(entry->guest) == address && entry->guest != 0) return entry->host;
  }
  return nullptr;
}

// The first row naming `address`, as the registration report decides; none: -1.
ptrdiff_t RowOf(std::span<const GuestHookEntry> hooks, uint32_t address) {
  // A malformed symbol gives no address and so equals none, not even 0.
  for (size_t row = 0; row < hooks.size(); ++row) {
    if (GuestSymbolAddress(hooks[row].symbol) == address) return ptrdiff_t(row);
  }
  return -1;
}

}  // namespace

std::vector<rex::PPCFuncMapping> BindGuestFunctions(const rex::PPCFuncMapping* table,
                                                    std::span<const GuestHookEntry> hooks,
                                                    const rex::PPCFuncMapping* generated_bodies,
                                                    GuestBindingChoice choice) {
  std::vector<rex::PPCFuncMapping> bound;
  for (const rex::PPCFuncMapping* entry = table; entry != nullptr && !IsEnd(*entry); ++entry) {
    rex::PPCFuncMapping mapping = *entry;
    if (entry->guest != 0 && choice.unhooked) {
      // An address without a generated body keeps the function it had.
      if (rex::PPCFunc* body = FindIn(generated_bodies, uint32_t(entry->guest))) mapping.host = body;
    }
    // This follows the body swap, so with both choices set the thunk counts and then runs the
    // generated body.
    const ptrdiff_t row = entry->guest != 0 ? RowOf(hooks, uint32_t(entry->guest)) : -1;
    // A null function stays null in the table; a thunk over it would call through null.
    if (row >= 0 && choice.counted && size_t(row) < kMaxCountedHookRows && mapping.host != nullptr) {
      g_rows[size_t(row)].target = mapping.host;
      mapping.host = kThunks[size_t(row)];
    }
    bound.push_back(mapping);
  }
  // The loop stops before copying the end marker, so it is added here; a null table yields just
  // this entry.
  bound.push_back({0, nullptr});
  return bound;
}

uint64_t HookRowCalls(size_t row) {
  return row < kMaxCountedHookRows ? g_rows[row].calls.load(std::memory_order_relaxed) : 0;
}

uint64_t HookRowNativeCalls(size_t row) {
  return row < kMaxCountedHookRows ? g_rows[row].native_calls.load(std::memory_order_relaxed) : 0;
}

// Clears the counts but not the targets, so an installed table keeps working.
void ResetHookRowCalls() {
  for (CountedRow& row : g_rows) {
    row.calls.store(0, std::memory_order_relaxed);
    row.native_calls.store(0, std::memory_order_relaxed);
  }
}

HookCallReport CountHookCalls(std::span<const GuestHookEntry> hooks) {
  HookCallReport report;
  report.total = hooks.size();
  for (size_t row = 0; row < hooks.size(); ++row) {
    // A row sharing its address with an earlier one is called as that one.
    const ptrdiff_t counted = RowOf(hooks, GuestSymbolAddress(hooks[row].symbol).value_or(0));
    // A malformed symbol was looked up as address 0, which binding never counts, so such a row
    // ends up in never_called.
    if (counted >= 0 && HookRowCalls(size_t(counted)) != 0) {
      ++report.called;
      if (HookRowNativeCalls(size_t(counted)) != 0) {
        ++report.native;
      } else {
        // Outside test builds nothing raises the native count, so each called row lands here; only
        // test builds log this list.
        AppendHookRowName(report.never_native, hooks[row]);
      }
    } else {
      AppendHookRowName(report.never_called, hooks[row]);
    }
  }
  return report;
}

void LogHookCalls(std::span<const GuestHookEntry> hooks) {
  const HookCallReport report = CountHookCalls(hooks);
#if defined(CVN_TEST_SEAMS)
  REXLOG_IN("core", spdlog::level::info, "cvn::LogHookCalls", "Guest hooks called: {} of {} rows, {} natively",
            report.called, report.total, report.native);
  if (!report.never_native.empty())
    REXLOG_IN("core", spdlog::level::info, "cvn::LogHookCalls", "Guest hooks always fell back: {}", report.never_native);
#else
  REXLOG_IN("core", spdlog::level::info, "cvn::LogHookCalls", "Guest hooks called: {} of {} rows", report.called,
            report.total);
#endif
  if (!report.never_called.empty())
    REXLOG_IN("core", spdlog::level::info, "cvn::LogHookCalls", "Guest hooks never called: {}", report.never_called);
}

bool HookCallReportRequested() { return REXCVAR_GET(cvn_hook_call_report); }

bool UnhookedRequested() {
#if defined(CVN_TEST_SEAMS)
  return REXCVAR_GET(cvn_test_unhooked);
#else
  return false;
#endif
}

// Only a view of the rows is kept, so they must outlive the reporter. The thread starts in the
// body, once the mutex and flags it uses are initialised.
HookCallReporter::HookCallReporter(std::span<const GuestHookEntry> hooks, std::chrono::milliseconds period)
    : hooks_(hooks) {
  thread_ = rex::threading::StartThread("HookCalls", [this, period] {
    std::unique_lock lock(mutex_);
    // The wait returns false when the period passes without a stop, which is the cue to log; a
    // stop set before the wait begins ends the loop at once.
    while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
      // Logging without the lock lets Stop set its flag while a report is being written.
      lock.unlock();
      LogHookCalls(hooks_);
      lock.lock();
    }
  });
}

HookCallReporter::~HookCallReporter() { Stop(); }

// The first call joins the thread and logs; later ones return early, so an explicit Stop followed
// by the destructor gives one final report.
void HookCallReporter::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stop_ = true;
    stopped_ = true;
  }
  wake_.notify_all();
  // Joined before the last report, so no periodic one can come after it.
  if (thread_.joinable()) thread_.join();
  LogHookCalls(hooks_);
}

}  // namespace cvn
