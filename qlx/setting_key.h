// A settings key as code names it: the key's text (what the files, the command line and the flag
// registry call it), the type of its value and the value it has when nothing sets it. A key
// converts to its name, so it goes wherever a key name goes; readers that take the key itself
// know its type and default, so no call site spells either out again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlx {

template <typename T>
struct SettingKey {
  std::string_view name;
  T default_value;

  constexpr operator std::string_view() const { return name; }
};

using BoolSettingKey = SettingKey<bool>;
using IntSettingKey = SettingKey<std::int32_t>;
using TextSettingKey = SettingKey<std::string_view>;

// The default as a settings file writes it.
inline std::string DefaultText(const BoolSettingKey& key) { return key.default_value ? "true" : "false"; }
inline std::string DefaultText(const IntSettingKey& key) { return std::to_string(key.default_value); }
inline std::string DefaultText(const TextSettingKey& key) { return std::string(key.default_value); }

}  // namespace qlx
