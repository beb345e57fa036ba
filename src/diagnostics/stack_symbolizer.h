// The symbolizer of the hang watchdog: a sampled frame's address as module, symbol and offset,
// and the texts of a sampled stack that the hang and hitch records carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "diagnostics/thread_sampler.h"

namespace cvn::watchdog {

inline constexpr size_t kStackTextFrames = 8;

struct AddressSymbol {
  bool has_module = false;
  std::string module;
  uint64_t module_offset = 0;
  bool has_symbol = false;
  std::string symbol;
  uint64_t displacement = 0;
};
std::string FormatFrameText(const AddressSymbol& symbol, uint64_t address);
// Always true on Linux (the dynamic loader answers); kept so callers read as the design does.
bool InitSymbolHandler();
std::string SymbolizeAddress(uint64_t address);

using Symbolizer = std::function<std::string(uint64_t)>;
std::string FormatStackText(const ThreadStackSample& sample, const Symbolizer& symbolize = SymbolizeAddress);
std::string FormatThreadLabel(const ThreadStackSample& sample);
bool IsGuestFrame(std::string_view frame_text);
// A frame inside the system's own libraries: the thread waits there rather than runs.
bool IsSystemWaitFrame(std::string_view frame_text);

}  // namespace cvn::watchdog
