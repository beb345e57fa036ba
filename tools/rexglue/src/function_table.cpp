/*
 * Maps guest addresses to host functions and host addresses back to guest ones, from a table
 * closed by an end marker. The constructor copies the entries into two sorted vectors, one per
 * direction, so lookups are binary searches and no longer touch the source table. One process-wide
 * pointer publishes a table to ResolveIndirectFunction; it is not owned here, so the table must
 * outlive its use.
 */
#include "rex/function_table.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace rex {
namespace {

// Both fields must be zero; an entry with only a null host does not end the table.
bool IsEndMarker(const PPCFuncMapping& entry) { return entry.guest == 0 && entry.host == nullptr; }

uint32_t GuestOf(const PPCFuncMapping& entry) { return uint32_t(entry.guest); }

uintptr_t HostOf(const PPCFuncMapping& entry) { return reinterpret_cast<uintptr_t>(entry.host); }

}  // namespace

size_t CountFuncMappings(const PPCFuncMapping* table) {
  size_t count = 0;
  if (!table) return 0;
  while (!IsEndMarker(table[count])) ++count;
  return count;
}

std::string CheckFuncMappings(const PPCFuncMapping* table) {
  const size_t count = CountFuncMappings(table);
  for (size_t i = 1; i < count; ++i) {
    // Equal neighbours pass: guests 10, 20, 20 are accepted, while 10, 30, 20 is reported at entry
    // 2.
    if (table[i].guest < table[i - 1].guest) {
      return fmt::format("entry {} (guest {:08X}) is below the entry before it ({:08X})", i,
                         GuestOf(table[i]), GuestOf(table[i - 1]));
    }
  }
  return {};
}

FunctionTable::FunctionTable(const PPCFuncMapping* table) {
  const size_t count = CountFuncMappings(table);
  by_guest_.assign(table, table + count);
  // A table that is not sorted still gets correct lookups.
  std::stable_sort(by_guest_.begin(), by_guest_.end(),
                   [](const PPCFuncMapping& a, const PPCFuncMapping& b) { return a.guest < b.guest; });
  for (const PPCFuncMapping& entry : by_guest_) {
    if (entry.host) by_host_.push_back(entry);
  }
  std::stable_sort(by_host_.begin(), by_host_.end(),
                   [](const PPCFuncMapping& a, const PPCFuncMapping& b) { return HostOf(a) < HostOf(b); });
}

PPCFunc* FunctionTable::FindByGuest(uint32_t guest_address) const {
  auto it = std::lower_bound(by_guest_.begin(), by_guest_.end(), uint64_t(guest_address),
                             [](const PPCFuncMapping& e, uint64_t a) { return e.guest < a; });
  // With duplicate guests the stable sort makes the first one in the source table win. An entry
  // without a host gives null, just like an unknown address.
  if (it == by_guest_.end() || it->guest != guest_address) return nullptr;
  return it->host;
}

std::optional<FunctionTable::HostMatch> FunctionTable::FindByHostStart(const void* host_address) const {
  const uintptr_t address = reinterpret_cast<uintptr_t>(host_address);
  auto it = std::lower_bound(by_host_.begin(), by_host_.end(), address,
                             [](const PPCFuncMapping& e, uintptr_t a) { return HostOf(e) < a; });
  if (it == by_host_.end() || HostOf(*it) != address) return std::nullopt;
  auto next = it + 1;
  // Several guests share this host function, so no single guest address can be named.
  if (next != by_host_.end() && HostOf(*next) == address) return std::nullopt;
  return HostMatch{GuestOf(*it), it->host};
}

std::optional<FunctionTable::HostMatch> FunctionTable::FindNearestHostBelow(const void* host_address) const {
  const uintptr_t address = reinterpret_cast<uintptr_t>(host_address);
  // Finds the first start above the address; the entry before it is the nearest start at or below.
  // With starts 100 and 200, address 150 gives 100, 200 gives 200 and 50 gives none.
  auto it = std::upper_bound(by_host_.begin(), by_host_.end(), address,
                             [](uintptr_t a, const PPCFuncMapping& e) { return a < HostOf(e); });
  if (it == by_host_.begin()) return std::nullopt;
  --it;
  return FindByHostStart(reinterpret_cast<const void*>(HostOf(*it)));
}

}  // namespace rex

namespace rex::runtime {
namespace {
std::atomic<const FunctionTable*> g_table{nullptr};
}

void InstallFunctionTable(const FunctionTable* table) {
  // Pairs with the acquire load, so a thread that sees the pointer also sees the filled table.
  g_table.store(table, std::memory_order_release);
}

const FunctionTable* InstalledFunctionTable() { return g_table.load(std::memory_order_acquire); }

PPCFunc* ResolveIndirectFunction(uint32_t guest_address) {
  const FunctionTable* table = InstalledFunctionTable();
  return table ? table->FindByGuest(guest_address) : nullptr;
}

}  // namespace rex::runtime
