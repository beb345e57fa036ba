// Which rows of a program's hook table the game really calls, and the binding of the guest
// function table the runtime installs. With the call report on, every hook row's entry goes
// through a counting thunk of its own (one relaxed add), so a program that does not ask pays
// nothing; the test builds can bind the generated bodies instead of the hooks, so a run shows
// what the game does without them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hooks/guest_hook_report.h"
#include "rex/function_table.h"

namespace cvn {

// Rows past this one are bound but not counted.
inline constexpr size_t kMaxCountedHookRows = 192;

struct GuestBindingChoice {
  bool unhooked = false;  // bind the generated bodies in place of the hooks
  bool counted = false;   // count each hook row's calls
};

// `table` ({0, 0}-ended) rebound as `choice` asks, end marker kept: without hooks every entry
// whose address has a generated body gets that body; counted, every entry of a hook row's address
// goes through the row's counting thunk. Counting binds the process-wide counters of the rows
// (one table per process).
std::vector<rex::PPCFuncMapping> BindGuestFunctions(const rex::PPCFuncMapping* table,
                                                    std::span<const GuestHookEntry> hooks,
                                                    const rex::PPCFuncMapping* generated_bodies,
                                                    GuestBindingChoice choice);

// The calls of a hook row so far through a counted table.
uint64_t HookRowCalls(size_t row);
// Of those, the calls that entered no generated body on the way (test builds; 0 otherwise).
uint64_t HookRowNativeCalls(size_t row);
void ResetHookRowCalls();

struct HookCallReport {
  size_t called = 0;
  size_t total = 0;
  // Rows never called, blank-separated, each as the registration report names it.
  std::string never_called;
  // Test builds: rows with a call that entered no generated body, and the called rows without.
  size_t native = 0;
  std::string never_native;
};
HookCallReport CountHookCalls(std::span<const GuestHookEntry> hooks);

// Logs "Guest hooks called: {} of {} rows" (test builds add ", {} natively" and list the rows that
// always fell back to the generated body) and, when rows were never called, their labels.
void LogHookCalls(std::span<const GuestHookEntry> hooks);

// Whether the flags ask for the call report, or (test builds only) for no hooks.
bool HookCallReportRequested();
bool UnhookedRequested();

// Logs the call report every `period` until it is stopped, and once more at Stop.
class HookCallReporter {
 public:
  HookCallReporter(std::span<const GuestHookEntry> hooks, std::chrono::milliseconds period);
  ~HookCallReporter();
  HookCallReporter(const HookCallReporter&) = delete;
  HookCallReporter& operator=(const HookCallReporter&) = delete;
  void Stop();

 private:
  std::span<const GuestHookEntry> hooks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace cvn
