#pragma once

// Key binds: a named action on one key. Each bind is a text flag of its own (its key text, such
// as "F2"), so the key can be changed on the command line or in the settings. Windows run the
// binds of a pressed key that no input listener handled.

#include <functional>
#include <string>
#include <string_view>

#include "rex/ui/virtual_key.h"

namespace rex::ui {

// Registers (or, for a name already bound, re-targets) the bind `name` with its default key text
// and the action run on a press. The flag exists from the first registration on; values
// loaded into it later (settings, configuration) choose the key.
void RegisterBind(std::string name, std::string default_key, std::string description,
                  std::function<void()> callback);
// Drops the bind's action; its flag stays, so its value survives a later RegisterBind.
void UnregisterBind(std::string_view name);

// The bind's current key text; empty for an unknown bind.
std::string GetBindKey(std::string_view name);

// Runs the action of every bind on `key`; true when one ran. Auto-repeated presses run none.
bool DispatchBinds(VirtualKey key, bool is_repeat);

}  // namespace rex::ui
