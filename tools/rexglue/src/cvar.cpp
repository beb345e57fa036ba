/*
 * Keeps a process-wide, mutex-guarded table of named flags and moves their values in and out as
 * text through callbacks each flag supplies. Typed flags own their value and register an entry
 * whose callbacks reach back into it. A set by name copies those callbacks out under the lock,
 * runs them unlocked, records who set the value and calls on_change if the text differs. Flags
 * must be registered before Init handles the arguments, since an unknown name is logged and
 * dropped.
 */
#include "rex/cvar.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <utility>

#include "rex/logging.h"

namespace rex::cvar {
namespace {

// Entries live in stable slots so GetFlagInfo pointers survive later registrations; an
// unregistered flag leaves an empty slot behind, keeping indices stable.
struct Registry {
  std::mutex mutex;
  // A slot is appended or emptied but not erased, so the plain indices stored in by_name keep
  // pointing at the right flag.
  std::vector<std::unique_ptr<FlagEntry>> slots;
  std::map<std::string, size_t, std::less<>> by_name;
  std::vector<std::string> positional;
};

// Never destroyed: registrars in other translation units unregister during static destruction
// in an order the registry cannot control.
Registry& GetRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

// The caller must hold registry.mutex. A name found in by_name has a filled slot, because
// registering and unregistering change both under one lock.
FlagEntry* FindLocked(Registry& registry, std::string_view name) {
  auto it = registry.by_name.find(name);
  if (it == registry.by_name.end()) return nullptr;
  return registry.slots[it->second].get();
}

// Callbacks are copied out and run without the registry lock, so they may use the registry.
struct FlagCallbacks {
  std::function<bool(std::string_view)> parse;
  std::function<std::string()> text;
  std::function<void(std::string_view)> on_change;
  std::function<void()> reset;
  std::string default_text;
  uint32_t value_source = kSourceDefault;
};

// Takes the snapshot under one lock, so callbacks, default text and source belong to the same
// moment. The copies stay callable if the flag is unregistered before they run, but the object
// they captured must still exist.
std::optional<FlagCallbacks> CopyCallbacks(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const FlagEntry* entry = FindLocked(registry, name);
  if (entry == nullptr) return std::nullopt;
  return FlagCallbacks{entry->parse, entry->text, entry->on_change, entry->reset,
                       entry->default_text, entry->value_source};
}

void MarkValueSource(std::string_view name, uint32_t source) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (FlagEntry* entry = FindLocked(registry, name)) entry->value_source = source;
}

std::string TextOf(const FlagCallbacks& callbacks) {
  return callbacks.text ? callbacks.text() : std::string();
}

// Compares the flag's own text, not the text it was given: setting "yes" on a bool that already
// reads "true" gives "true" both times and calls nothing.
void NotifyIfChanged(const FlagCallbacks& callbacks, const std::string& before) {
  if (!callbacks.on_change) return;
  const std::string after = TextOf(callbacks);
  if (after != before) callbacks.on_change(after);
}

bool SetWithSource(std::string_view name, std::string_view value, uint32_t source) {
  std::optional<FlagCallbacks> callbacks = CopyCallbacks(name);
  if (!callbacks || !callbacks->parse) return false;
  const std::string before = TextOf(*callbacks);
  if (!callbacks->parse(value)) return false;
  // Marked before notifying, so an on_change callback that looks at the flag finds the new source
  // along with the new value. A refused value has returned by now and leaves the source alone.
  MarkValueSource(name, source);
  NotifyIfChanged(*callbacks, before);
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsBoolFlag(std::string_view name) {
  const FlagEntry* entry = GetFlagInfo(name);
  return entry != nullptr && entry->kind == kKindBool;
}

// One command-line argument: a flag to set, or a positional argument.
void ApplyCommandLineArgument(const std::string& arg, std::vector<std::string>& positional) {
  if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
    positional.push_back(arg);
    return;
  }
  const std::string_view body = std::string_view(arg).substr(2);
  const size_t equals = body.find('=');
  // Splits at the first '=', so "--path=a=b" gives the name "path" and the value "a=b". Without an
  // '=' find returns npos and substr takes the whole body as the name.
  const std::string_view name = body.substr(0, equals);
  if (GetFlagInfo(name) == nullptr) {
    REXLOG_WARN("core", "Unknown flag --{} ignored", name);
    return;
  }
  std::string_view value;
  if (equals != std::string_view::npos) {
    value = body.substr(equals + 1);
  } else if (IsBoolFlag(name)) {
    value = "true";
  } else {
    REXLOG_WARN("core", "Flag --{} needs a value (--{}=value); ignored", name, name);
    return;
  }
  if (!SetFlagFromCommandLine(name, value)) {
    REXLOG_WARN("core", "Invalid value \"{}\" for --{}; keeping {}", value, name, GetFlagByName(name));
  }
}

}  // namespace

// Refuses an empty name or one already taken, leaving the first registration untouched. A name
// freed by UnregisterFlag can be used again but gets a new index: with "a" at 0 and "b" at 1,
// dropping and re-adding "a" puts it at 2.
std::optional<size_t> RegisterFlag(FlagEntry entry) {
  if (entry.name.empty()) return std::nullopt;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.by_name.count(entry.name) != 0) return std::nullopt;
  const size_t index = registry.slots.size();
  entry.value_source = kSourceDefault;
  std::string name = entry.name;
  registry.slots.push_back(std::make_unique<FlagEntry>(std::move(entry)));
  registry.by_name.emplace(std::move(name), index);
  return index;
}

void UnregisterFlag(std::string_view name) {
  std::unique_ptr<FlagEntry> removed;  // destroyed after the lock is released
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.by_name.find(name);
  if (it == registry.by_name.end()) return;
  removed = std::move(registry.slots[it->second]);
  registry.by_name.erase(it);
}

// The pointer is used after the lock is gone. It stays valid until this flag is unregistered,
// however many others are added meanwhile.
const FlagEntry* GetFlagInfo(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return FindLocked(registry, name);
}

std::string GetFlagByName(std::string_view name) {
  std::optional<FlagCallbacks> callbacks = CopyCallbacks(name);
  return callbacks ? TextOf(*callbacks) : std::string();
}

bool SetFlagByName(std::string_view name, std::string_view value) {
  return SetWithSource(name, value, kSourceProgram);
}

bool SetFlagFromCommandLine(std::string_view name, std::string_view value) {
  return SetWithSource(name, value, kSourceCommandLine);
}

// Prefers the flag's reset callback and otherwise parses default_text, which therefore has to be
// text that parse accepts. Marking the source as default also ends command-line precedence, so a
// configuration file may set the flag again.
void ResetToDefault(std::string_view name) {
  std::optional<FlagCallbacks> callbacks = CopyCallbacks(name);
  if (!callbacks) return;
  const std::string before = TextOf(*callbacks);
  if (callbacks->reset) {
    callbacks->reset();
  } else if (callbacks->parse) {
    callbacks->parse(callbacks->default_text);
  }
  MarkValueSource(name, kSourceDefault);
  NotifyIfChanged(*callbacks, before);
}

ConfigSetResult SetFlagFromConfig(std::string_view name, std::string_view value) {
  std::optional<FlagCallbacks> callbacks = CopyCallbacks(name);
  if (!callbacks) return ConfigSetResult::kUnknown;
  // Lets the command line win in either order: parsed first, its value is kept here; parsed after
  // the file, it overwrites. Values set by the program or by an earlier configuration line are not
  // held back this way.
  if (callbacks->value_source == kSourceCommandLine) return ConfigSetResult::kKeptCommandLine;
  return SetWithSource(name, value, kSourceConfig) ? ConfigSetResult::kSet : ConfigSetResult::kRefused;
}

std::vector<std::string> Init(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return Init(args);
}

std::vector<std::string> Init(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool flags_ended = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (flags_ended) {
      positional.push_back(args[i]);
    } else if (args[i] == "--") {
      flags_ended = true;
    } else {
      ApplyCommandLineArgument(args[i], positional);
    }
  }
  // Locked after the loop, not around it, because setting flags takes the same non-recursive
  // mutex. Each call replaces the stored positional list.
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.positional = positional;
  return positional;
}

std::vector<std::string> GetPositionalArgs() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.positional;
}

std::vector<std::string> ListFlags() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<std::string> names;
  for (const auto& slot : registry.slots) {
    if (slot) names.push_back(slot->name);
  }
  return names;
}

std::string CategoryOf(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const FlagEntry* entry = FindLocked(registry, name);
  return entry != nullptr ? entry->category : std::string();
}

// Accepts these words in any letter case, so "Yes" is true and "OFF" is false. Other text, such as
// "2" or an empty string, gives nullopt, which callers must not confuse with false.
std::optional<bool> ParseBool(std::string_view text) {
  for (const char* yes : {"1", "true", "yes", "on"}) {
    if (EqualsIgnoreCase(text, yes)) return true;
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    if (EqualsIgnoreCase(text, no)) return false;
  }
  return std::nullopt;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  // std::from_chars takes no leading '+', so it is removed here. A digit must follow, otherwise
  // "+-5" would slip through as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // Requires the whole text to be consumed: "12px" stops at 'p' and fails, while "2147483648"
  // reports out of range instead of wrapping.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// ---- FlagRegistrar ----------------------------------------------------------------------------

FlagRegistrar::FlagRegistrar(FlagEntry entry) {
  std::string name = entry.name;
  // name_ stays empty if registration is refused, so a registrar with a duplicate name can't
  // unregister or edit the flag that holds it.
  if (RegisterFlag(std::move(entry)).has_value()) name_ = std::move(name);
}

FlagRegistrar::~FlagRegistrar() {
  if (name_.empty()) return;
  try {
    UnregisterFlag(name_);
  } catch (...) {
    // Nothing sensible is left to do at static destruction.
  }
}

FlagRegistrar& FlagRegistrar::lifecycle(Lifecycle value) {
  apply_([value](FlagEntry& entry) { entry.lifecycle = value; });
  return *this;
}

// Runs edit with the registry locked, so edit must not call functions that lock it again. Does
// nothing after a refused registration.
void FlagRegistrar::apply_(const std::function<void(FlagEntry&)>& edit) {
  if (name_.empty()) return;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (FlagEntry* entry = FindLocked(registry, name_)) edit(*entry);
}

// ---- Typed flags ------------------------------------------------------------------------------

namespace {

FlagEntry TypedEntry(const char* name, uint32_t kind, const char* category, const char* help,
                     std::string default_text) {
  FlagEntry entry;
  entry.name = name;
  entry.kind = kind;
  entry.category = category != nullptr ? category : "";
  entry.help = help != nullptr ? help : "";
  entry.default_text = std::move(default_text);
  return entry;
}

FlagEntry BoolEntry(std::atomic<bool>* value, const char* name, bool default_value,
                    const char* category, const char* help) {
  FlagEntry entry = TypedEntry(name, kKindBool, category, help, default_value ? "true" : "false");
  entry.parse = [value](std::string_view text) {
    std::optional<bool> parsed = ParseBool(text);
    if (!parsed) return false;
    value->store(*parsed, std::memory_order_relaxed);
    return true;
  };
  entry.text = [value] { return std::string(value->load(std::memory_order_relaxed) ? "true" : "false"); };
  entry.allowed = {"true", "false"};
  return entry;
}

}  // namespace

// Registration hands out a pointer to value_, so value_ has to be initialised before registrar_,
// and the flag must stay at one address while registered.
BoolFlag::BoolFlag(const char* name, bool default_value, const char* category, const char* help)
    : value_(default_value),
      default_(default_value),
      registrar_(BoolEntry(&value_, name, default_value, category, help)) {}

void BoolFlag::set(bool value) {
  value_.store(value, std::memory_order_relaxed);
  MarkValueSource(name(), kSourceProgram);
}

// The callbacks capture this, so the same rule of a fixed address applies. Both parse and set go
// through InRange, which keeps text and program values within the same bounds.
Int32Flag::Int32Flag(const char* name, int32_t default_value, const char* category, const char* help,
                     std::optional<int32_t> min_value, std::optional<int32_t> max_value)
    : value_(default_value),
      default_(default_value),
      min_(min_value),
      max_(max_value),
      registrar_([&] {
        FlagEntry entry = TypedEntry(name, kKindInt32, category, help, std::to_string(default_value));
        entry.parse = [this](std::string_view text) {
          std::optional<int32_t> parsed = ParseInt32(text);
          if (!parsed || !InRange(*parsed)) return false;
          value_.store(*parsed, std::memory_order_relaxed);
          return true;
        };
        entry.text = [this] { return std::to_string(get()); };
        if (min_value) entry.min_value = *min_value;
        if (max_value) entry.max_value = *max_value;
        return entry;
      }()) {}

// Both bounds are inclusive and a missing one sets no limit: with a minimum of 0 and no maximum, 0
// passes and -1 doesn't.
bool Int32Flag::InRange(int32_t value) const {
  return (!min_ || value >= *min_) && (!max_ || value <= *max_);
}

bool Int32Flag::set(int32_t value) {
  if (!InRange(value)) return false;
  value_.store(value, std::memory_order_relaxed);
  MarkValueSource(name(), kSourceProgram);
  return true;
}

StringFlag::StringFlag(const char* name, const char* default_value, const char* category, const char* help,
                       std::initializer_list<const char*> allowed)
    : value_(default_value != nullptr ? default_value : ""),
      default_(value_),
      allowed_(allowed.begin(), allowed.end()),
      registrar_([&] {
        FlagEntry entry = TypedEntry(name, kKindText, category, help, default_);
        entry.parse = [this](std::string_view text) {
          if (!Allowed(text)) return false;
          std::lock_guard<std::mutex> lock(mutex_);
          value_.assign(text.data(), text.size());
          return true;
        };
        entry.text = [this] { return get(); };
        entry.allowed = allowed_;
        return entry;
      }()) {}

std::string StringFlag::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

// An empty list permits any text; otherwise the match is exact, including letter case.
bool StringFlag::Allowed(std::string_view value) const {
  return allowed_.empty() || std::find(allowed_.begin(), allowed_.end(), value) != allowed_.end();
}

bool StringFlag::set(std::string_view value) {
  if (!Allowed(value)) return false;
  {
    // The block ends before MarkValueSource takes the registry lock, so this mutex and the
    // registry's are not held together.
    std::lock_guard<std::mutex> lock(mutex_);
    value_.assign(value.data(), value.size());
  }
  MarkValueSource(name(), kSourceProgram);
  return true;
}

}  // namespace rex::cvar
