#include "hooks/hook_switch.h"

#include <string>

namespace cvn::hooks {

uint8_t HookSwitchByte(std::string_view text) {
  return (text == "1" || text == "yes" || text == "true") ? 1 : 0;
}

rex::cvar::FlagEntry HookSwitch::Entry(const HookSwitchDefinition& definition, std::atomic<uint8_t>* byte) {
  rex::cvar::FlagEntry entry;
  entry.name = definition.name;
  entry.kind = rex::cvar::kKindBool;
  entry.category = "Corvane";
  entry.help = definition.help;
  entry.parse = [byte](std::string_view text) {
    byte->store(HookSwitchByte(text), std::memory_order_relaxed);
    return true;
  };
  entry.text = [byte]() { return std::string(byte->load(std::memory_order_relaxed) != 0 ? "true" : "false"); };
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = rex::cvar::Lifecycle::kLive;
  entry.default_text = definition.default_on ? "true" : "false";
  return entry;
}

HookSwitch::HookSwitch(const HookSwitchDefinition& definition)
    : definition_(definition), byte_(definition.default_on ? 1 : 0), registrar_(Entry(definition, &byte_)) {
  registrar_.lifecycle(rex::cvar::Lifecycle::kLive);
}

}  // namespace cvn::hooks
