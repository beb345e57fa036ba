#pragma once

// The guest function table of a game program: {guest address, host function} entries sorted by
// guest address and ended by a {0, 0} entry. The runtime resolves indirect guest calls with it;
// the crash report maps host addresses back to guest functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rex/ppc.h"

namespace rex {

struct PPCFuncMapping {
  uint64_t guest;  // the guest address in the low 32 bits
  PPCFunc* host;
};

// Entries before the {0, 0} end marker.
size_t CountFuncMappings(const PPCFuncMapping* table);

// Empty when the table is null, or sorted by guest address (ties allowed) and ended by {0, 0};
// otherwise the reason.
std::string CheckFuncMappings(const PPCFuncMapping* table);

// Lookups over a table; built once, then read from any thread (and from a signal handler: no
// lookup allocates).
class FunctionTable {
 public:
  FunctionTable() = default;
  explicit FunctionTable(const PPCFuncMapping* table);

  // The host function of the first entry with exactly this guest address, or null.
  PPCFunc* FindByGuest(uint32_t guest_address) const;

  struct HostMatch {
    uint32_t guest_address;
    PPCFunc* host;
  };
  // The entry whose host function starts exactly at `host_address`. None when no entry or
  // several entries (several guest functions sharing one host function) start there.
  std::optional<HostMatch> FindByHostStart(const void* host_address) const;
  // The entry with the highest host start at or below `host_address`; none below the lowest.
  // Without function sizes this is only a guess for addresses past the last function.
  std::optional<HostMatch> FindNearestHostBelow(const void* host_address) const;

  size_t size() const { return by_guest_.size(); }
  bool empty() const { return by_guest_.empty(); }

 private:
  std::vector<PPCFuncMapping> by_guest_;
  std::vector<PPCFuncMapping> by_host_;  // entries with a host function, by host address
};

}  // namespace rex

namespace rex::runtime {

// The host function of a guest address in the running program's table, or null. Generated code
// calls it for indirect calls its own lookup cannot serve.
PPCFunc* ResolveIndirectFunction(uint32_t guest_address);

// The table that ResolveIndirectFunction searches; the runtime installs its image's table.
void InstallFunctionTable(const FunctionTable* table);
const FunctionTable* InstalledFunctionTable();

}  // namespace rex::runtime
