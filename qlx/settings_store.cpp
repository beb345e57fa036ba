/*
 * Turns stored text into typed values and back. The typed readers ask the virtual Get for a key
 * with an empty fallback, then leave it to a free parser to choose between the text and the
 * caller's default. Both stores treat an empty value as unset, so a reader's default also applies
 * to a key set to "".
 */
#include "qlx/settings_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace qlx {

bool ParseSettingBool(std::string_view v, std::string_view true_text, std::string_view false_text,
                      bool default_value) {
  // The store's own words are tested before the fixed ones, so they win in a clash. Matching is
  // exact: "On" falls through to the default unless configured.
  if (v == true_text || v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == false_text || v == "0" || v == "no" || v == "off" || v == "false") return false;
  return default_value;
}

std::int32_t ParseSettingInt(std::string_view text, std::int32_t default_value) {
  if (text.empty()) return default_value;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(copy.c_str(), &end, 10);
  // No digit consumed gives the default, but trailing text is ignored: "12px" reads as 12 and "px"
  // as the default.
  if (end == copy.c_str()) return default_value;
  // long is 64-bit here: saturate to the 32-bit range as the C parser does on Windows.
  if (parsed > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (parsed < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(parsed);
}

float ParseSettingFloat(std::string_view text, float default_value) {
  if (text.empty()) return default_value;
  const std::string copy(text);
  char* end = nullptr;
  const float parsed = std::strtof(copy.c_str(), &end);
  if (end == copy.c_str()) return default_value;
  return parsed;
}

std::string FormatSettingFloat(float value, int precision) {
  char buffer[48];
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, static_cast<double>(value));
  // snprintf returns the length it needed, so 48 or more means the text was cut. 1e38f at
  // precision 10 needs 49 characters and becomes "9.99999968e+37" below.
  if (n >= 0 && n < static_cast<int>(sizeof buffer)) return std::string(buffer, static_cast<std::size_t>(n));
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

bool SettingsStore::GetBool(std::string_view key, bool default_value) const {
  return ParseSettingBool(Get(key, ""), true_text, false_text, default_value);
}

std::int32_t SettingsStore::GetInt(std::string_view key, std::int32_t default_value) const {
  return ParseSettingInt(Get(key, ""), default_value);
}

float SettingsStore::GetFloat(std::string_view key, float default_value) const {
  return ParseSettingFloat(Get(key, ""), default_value);
}

void SettingsStore::SetFloat(std::string_view key, float value, int precision) {
  Set(key, FormatSettingFloat(value, precision));
}

CallbackSettings::CallbackSettings(Getter get, Setter set)
    : getter(std::move(get)), setter(std::move(set)) {}

std::string CallbackSettings::Get(std::string_view key, std::string_view fallback) const {
  if (getter) {
    std::string answer = getter(key);
    if (!answer.empty()) return answer;
  }
  return std::string(fallback);
}

void CallbackSettings::Set(std::string_view key, std::string value) {
  if (setter) setter(key, std::move(value));
}

std::string MemorySettings::Get(std::string_view key, std::string_view fallback) const {
  // The map's transparent comparator finds a string_view without building a std::string.
  const auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return std::string(fallback);
  return it->second;
}

void MemorySettings::Set(std::string_view key, std::string value) {
  values.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace qlx
