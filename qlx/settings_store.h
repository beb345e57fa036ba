#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "qlx/setting_key.h"

namespace qlx {

// String-keyed settings behind one small interface, with typed readers so that widget rows
// never parse text themselves. Used on the UI thread only.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::string Get(std::string_view key, std::string_view fallback) const = 0;
  virtual void Set(std::string_view key, std::string value) = 0;
  // True when the current content was made durable.
  virtual bool Save() = 0;
  virtual void ResetToDefaults() {}

  bool GetBool(std::string_view key, bool default_value) const;
  std::int32_t GetInt(std::string_view key, std::int32_t default_value) const;
  float GetFloat(std::string_view key, float default_value) const;
  void SetFloat(std::string_view key, float value, int precision);
  // A key's value read as its type, its default when unset or unreadable.
  bool Value(const BoolSettingKey& key) const { return GetBool(key.name, key.default_value); }
  std::int32_t Value(const IntSettingKey& key) const { return GetInt(key.name, key.default_value); }
  std::string Value(const TextSettingKey& key) const { return Get(key.name, key.default_value); }
  // A key's stored text, its default as a settings file writes it when unset.
  template <typename T>
  std::string Text(const SettingKey<T>& key) const {
    return Get(key.name, DefaultText(key));
  }

  std::string true_text = "on";
  std::string false_text = "off";
  // Why the last Save failed, as a clause the launcher can show; empty after a success or when
  // the store gives no reason.
  std::string save_error;
};

// The pure readers behind GetBool / GetInt / GetFloat.
bool ParseSettingBool(std::string_view text, std::string_view true_text, std::string_view false_text,
                      bool default_value);
// C strtol rules, saturated to the 32-bit range; the default when no digit is consumed.
std::int32_t ParseSettingInt(std::string_view text, std::int32_t default_value);
float ParseSettingFloat(std::string_view text, float default_value);
// "%.*f"; a value whose fixed form would not fit 47 characters is written in the shortest
// form that reads back as the same float instead of a cut-off number.
std::string FormatSettingFloat(float value, int precision);

// Values come from and go to caller-supplied functions; either may be empty.
class CallbackSettings : public SettingsStore {
 public:
  using Getter = std::function<std::string(std::string_view key)>;
  using Setter = std::function<void(std::string_view key, std::string value)>;
  CallbackSettings(Getter getter, Setter setter);

  std::string Get(std::string_view key, std::string_view fallback) const override;
  void Set(std::string_view key, std::string value) override;
  bool Save() override { return true; }

  Getter getter;
  Setter setter;
};

// Values live in a map of its own; Save has nothing to make durable.
class MemorySettings : public SettingsStore {
 public:
  std::string Get(std::string_view key, std::string_view fallback) const override;
  void Set(std::string_view key, std::string value) override;
  bool Save() override { return true; }
  void ResetToDefaults() override { values.clear(); }

  std::map<std::string, std::string, std::less<>> values;
};

}  // namespace qlx
