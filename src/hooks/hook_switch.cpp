/*
 * Ties a one-byte switch to a settings flag: the flag's callbacks point at the switch's own byte,
 * so a changed setting reaches hooks without a lock.
 */
#include "hooks/hook_switch.h"

#include <string>

namespace cvn::hooks {

uint8_t HookSwitchByte(std::string_view text) {
  return (text == "1" || text == "yes" || text == "true") ? 1 : 0;
}

rex::cvar::FlagEntry HookSwitch::Entry(const HookSwitchSpec& spec, std::atomic<uint8_t>* byte) {
  rex::cvar::FlagEntry entry;
  entry.name = spec.name;
  entry.kind = rex::cvar::kKindBool;
  entry.category = "Corvane";
  entry.help = spec.help;
  entry.parse = [byte](std::string_view text) {
    // Unrecognised text is not refused: "on" stores 0, which turns the switch off.
    byte->store(HookSwitchByte(text), std::memory_order_relaxed);
    return true;
  };
  entry.text = [byte]() { return std::string(byte->load(std::memory_order_relaxed) != 0 ? "true" : "false"); };
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = rex::cvar::Lifecycle::kLive;
  entry.default_text = spec.default_on ? "true" : "false";
  return entry;
}

// byte_ is declared before registrar_, so it holds its default before callbacks pointing at it are
// registered.
HookSwitch::HookSwitch(const HookSwitchSpec& spec)
    : spec_(spec), byte_(spec.default_on ? 1 : 0), registrar_(Entry(spec, &byte_)) {
  registrar_.lifecycle(rex::cvar::Lifecycle::kLive);
}

}  // namespace cvn::hooks
