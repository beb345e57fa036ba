/*
 * Turns a code address into readable text through the dynamic loader, and builds the one-line
 * texts of sampled stacks and threads. SymbolizeAddress fills an AddressSymbol and FormatFrameText
 * renders it; FormatStackText calls whichever symbolizer it is given, frame by frame. The two
 * classifiers at the end see only the finished text, so they depend on the "module!symbol+0x"
 * shape made here.
 */
#include "diagnostics/stack_symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace cvn::watchdog {

// A displacement counts from the symbol, a module offset from the module's load base. With neither
// known, 0x1234 becomes "0000000000001234".
std::string FormatFrameText(const AddressSymbol& s, uint64_t address) {
  if (s.has_symbol && s.has_module) return fmt::format("{}!{}+0x{:X}", s.module, s.symbol, s.displacement);
  if (s.has_symbol) return fmt::format("{}+0x{:X}", s.symbol, s.displacement);
  if (s.has_module) return fmt::format("{}+0x{:X}", s.module, s.module_offset);
  return fmt::format("{:016X}", address);
}

bool InitSymbolHandler() { return true; }

std::string SymbolizeAddress(uint64_t address) {
  AddressSymbol symbol;
  Dl_info info{};
  if (address != 0 && dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
      symbol.has_module = true;
      symbol.module = std::filesystem::path(info.dli_fname).filename().string();
      symbol.module_offset = address - reinterpret_cast<uint64_t>(info.dli_fbase);
    }
    if (info.dli_sname != nullptr && info.dli_sname[0] != '\0') {
      symbol.has_symbol = true;
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      // Demangling fails for plain C names, which are then kept as they are. The buffer comes from
      // malloc, hence the free; freeing null is harmless.
      symbol.symbol = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
      std::free(demangled);
      if (symbol.symbol.size() > 255) symbol.symbol.resize(255);
      symbol.displacement = address - reinterpret_cast<uint64_t>(info.dli_saddr);
    }
  }
  return FormatFrameText(symbol, address);
}

std::string FormatStackText(const ThreadStackSample& sample, const Symbolizer& symbolize) {
  if (sample.frame_count == 0) return "no frames";
  std::string text;
  const uint64_t shown = std::min<uint64_t>(sample.frame_count, kStackTextFrames);
  // Frames run from the innermost outwards, so a stack of 20 keeps the 8 nearest to where the
  // thread stood.
  for (uint64_t i = 0; i < shown; ++i) {
    if (i != 0) text += " <- ";
    text += symbolize(sample.frames[i]);
  }
  return text;
}

std::string FormatThreadLabel(const ThreadStackSample& sample) {
  if (sample.description.empty()) return std::to_string(sample.thread_id);
  return fmt::format("{} \"{}\"", sample.thread_id, sample.description);
}

// The "!" ties the match to the start of a symbol after its module: "app!sub_82001000+0x4" counts,
// "sub_82001000+0x4" does not.
bool IsGuestFrame(std::string_view text) {
  return text.find("!sub_8") != std::string_view::npos || text.find("!__imp__sub_8") != std::string_view::npos;
}

bool IsSystemWaitFrame(std::string_view text) {
  static constexpr std::string_view kWindowsPrefixes[] = {"ntdll!", "KERNELBASE!", "win32u!"};
  // The libraries a Linux thread waits in; their internal wait helpers have no exported name, so
  // the module alone ("libc.so.6+0x...") counts too.
  static constexpr std::string_view kLinuxModules[] = {"libc.so.6", "ld-linux-x86-64.so.2", "linux-vdso.so.1"};
  const auto starts_with = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  if (std::any_of(std::begin(kWindowsPrefixes), std::end(kWindowsPrefixes), starts_with)) return true;
  return std::any_of(std::begin(kLinuxModules), std::end(kLinuxModules), [&](std::string_view module) {
    // The separator must follow directly, so "libc.so.60+0x10" is not taken for "libc.so.6".
    return starts_with(module) && text.size() > module.size() && (text[module.size()] == '!' || text[module.size()] == '+');
  });
}

}  // namespace cvn::watchdog
