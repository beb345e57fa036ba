// The program's own settings flags, registered with the kit's flag registry in the order of
// their list (settings/settings_flag_list.h).
#include <limits>
#include <utility>

#include "rex/cvar.h"
#include "settings/settings.h"

namespace cvn {

// Each variable takes its key's default when its flag is registered below, during static
// initialisation and before any program code reads it.
namespace flags {
// For cvn_hd_text this checks that keys::kHdText.name is "cvn_hd_text", then defines the variable
// with the type FlagVariableOf picks for that key.
#define CVN_DEFINE_SETTINGS_FLAG(variable, key, help)                                           \
  static_assert(keys::key.name == std::string_view(#variable), "named other than its key: " #variable); \
  FlagVariableOf<decltype(keys::key)> variable;
// These definitions must stay above the registrars below. Statics in one file are initialised in
// order, and Entry assigns defaults to the variables, so the text ones have to be constructed by
// then.
CVN_SETTINGS_FLAGS(CVN_DEFINE_SETTINGS_FLAG)
#undef CVN_DEFINE_SETTINGS_FLAG
}  // namespace flags

// Case matters, and whatever is not one of these three words is false, such as "True", "on" or
// empty text.
bool ParseBoolFlagText(std::string_view text) {
  return text == "1" || text == "yes" || text == "true";
}

// Reads the integer at the start of the text and ignores what follows, so "60fps" gives 60.
// Leading blanks and a plus sign are not accepted. Callers that need the whole text to be a number
// check that themselves, as ParseAdapterText does.
std::optional<int32_t> ParseIntFlagText(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  // A negative number may reach 2147483648, one more than a positive one. The minimum is widened
  // before it is negated because its negation does not fit 32 bits.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t magnitude = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    magnitude = magnitude * 10 + (text[at] - '0');
    // Checking after each digit keeps the 64-bit magnitude from overflowing, however long the text
    // is.
    if (magnitude > limit) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

namespace {

// Fills what all flag types share; the Entry overloads add parse and text, which tie the entry to
// its variable.
rex::cvar::FlagEntry BaseEntry(std::string_view name, uint32_t kind, std::string default_text,
                               const char* help) {
  rex::cvar::FlagEntry entry;
  entry.name = std::string(name);
  entry.kind = kind;
  entry.category = std::string(kSettingsFlagCategory);
  entry.help = help;
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = static_cast<rex::cvar::Lifecycle>(1);
  entry.default_text = std::move(default_text);
  entry.hidden = false;
  // Zero is the state ApplyDynamicPageStreaming takes to mean that nobody has set a flag.
  entry.value_source = 0;
  return entry;
}

// The Entry overloads write the default at once and keep a raw pointer to the variable, which must
// therefore live as long as the registered flag. The variables in flags are statics for that
// reason.
rex::cvar::FlagEntry Entry(const qlx::BoolSettingKey& key, bool* value, const char* help) {
  *value = key.default_value;
  rex::cvar::FlagEntry entry = BaseEntry(key.name, rex::cvar::kKindBool, qlx::DefaultText(key), help);
  entry.parse = [value](std::string_view text) {
    *value = ParseBoolFlagText(text);
    // Never refuses a text: unknown words store false.
    return true;
  };
  entry.text = [value] { return std::string(*value ? "true" : "false"); };
  return entry;
}

rex::cvar::FlagEntry Entry(const qlx::IntSettingKey& key, int32_t* value, const char* help) {
  *value = key.default_value;
  rex::cvar::FlagEntry entry = BaseEntry(key.name, rex::cvar::kKindInt32, qlx::DefaultText(key), help);
  entry.parse = [value](std::string_view text) {
    const std::optional<int32_t> parsed = ParseIntFlagText(text);
    // A refused text leaves the previous value in place.
    if (!parsed) return false;
    *value = *parsed;
    return true;
  };
  entry.text = [value] { return std::to_string(*value); };
  return entry;
}

rex::cvar::FlagEntry Entry(const qlx::TextSettingKey& key, std::string* value, const char* help) {
  value->assign(key.default_value);
  rex::cvar::FlagEntry entry = BaseEntry(key.name, rex::cvar::kKindText, qlx::DefaultText(key), help);
  entry.parse = [value](std::string_view text) {
    // Stored as given; checks such as IsValidPlayerName are made where the value is used.
    value->assign(text);
    return true;
  };
  entry.text = [value] { return *value; };
  return entry;
}

using rex::cvar::FlagRegistrar;
using namespace flags;

// Registration order is the order of these definitions: the list's.
#define CVN_REGISTER_SETTINGS_FLAG(variable, key, help) \
  FlagRegistrar reg_##variable{Entry(keys::key, &variable, help)};
CVN_SETTINGS_FLAGS(CVN_REGISTER_SETTINGS_FLAG)
#undef CVN_REGISTER_SETTINGS_FLAG

// Takes a one-shot flag's value and puts the flag back to its default.
bool TakeOneShot(bool& value, std::string_view name) {
  // Saved first, since the reset below puts the flag back to its default.
  const bool taken = value;
  rex::cvar::ResetToDefault(name);
  // Leaves the variable false whatever the key's default is, so a second take returns false unless
  // the flag is set again.
  value = false;
  return taken;
}

}  // namespace

bool TakeSkipLauncher() { return TakeOneShot(cvn_skip_launcher, keys::kSkipLauncher); }

bool TakeLauncherHandoff() { return TakeOneShot(cvn_launcher_handoff, keys::kLauncherHandoff); }

}  // namespace cvn
