#pragma once

// Kit flag registry: every setting of the kit and of the programs is a named flag that can be
// set from the command line, from configuration files and at run time, and read back as text.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rex::cvar {

// How a flag's value is used over the life of the process. The registry stores it for the
// flag's readers; it changes nothing about setting the flag.
enum class Lifecycle : uint32_t {
  kStartup = 0,          // read once while the program starts
  kLive = 1,             // read at every use, so a change takes effect at once
  kRequiresRestart = 2,  // takes effect the next time the program starts
};

// Kind codes of `FlagEntry::kind`. Settings writers quote the values of text flags only.
inline constexpr uint32_t kKindBool = 0;
inline constexpr uint32_t kKindInt32 = 1;
inline constexpr uint32_t kKindInt64 = 2;
inline constexpr uint32_t kKindUint32 = 3;
inline constexpr uint32_t kKindUint64 = 4;
inline constexpr uint32_t kKindDouble = 5;
inline constexpr uint32_t kKindText = 6;

// Values of `FlagEntry::value_source`: who gave the flag its current value.
inline constexpr uint32_t kSourceDefault = 0;      // registered default (also after ResetToDefault)
inline constexpr uint32_t kSourceCommandLine = 1;  // Init / SetFlagFromCommandLine; LoadConfig keeps it
inline constexpr uint32_t kSourceConfig = 2;       // a configuration file read by LoadConfig
inline constexpr uint32_t kSourceProgram = 3;      // SetFlagByName at run time

struct FlagEntry {
  std::string name;
  uint32_t kind = kKindText;
  std::string category;
  std::string help;
  // Stores the value given as text; false (value unchanged) when the text is not a valid value.
  std::function<bool(std::string_view)> parse;
  // The current value as text.
  std::function<std::string()> text;
  // Called with the new value text after a successful set that changed the value text.
  std::function<void(std::string_view)> on_change;
  Lifecycle lifecycle = Lifecycle::kStartup;
  // Range of integer flags, for listings; typed flags also refuse values outside it.
  std::optional<int64_t> min_value;
  std::optional<int64_t> max_value;
  // Texts offered to the user; typed text flags refuse others, otherwise the parse decides.
  std::vector<std::string> allowed;
  // Restores the default; when empty, ResetToDefault parses `default_text` instead.
  std::function<void()> reset;
  std::string default_text;
  // Left out of help listings (still listed by ListFlags and settable).
  bool hidden = false;
  // One of the kSource* values; 0 at registration.
  uint32_t value_source = kSourceDefault;
};

// Registers a flag; none when a flag of that name exists (the first one stays) or the name is
// empty. The index is the flag's position in registration order.
std::optional<size_t> RegisterFlag(FlagEntry entry);
void UnregisterFlag(std::string_view name);

// The registered entry, null for an unknown name. The pointer stays valid until the flag is
// unregistered.
const FlagEntry* GetFlagInfo(std::string_view name);

// The flag's value text; empty for an unknown name.
std::string GetFlagByName(std::string_view name);
// Parses `value` into the flag; false for an unknown name or a refused value (value kept).
bool SetFlagByName(std::string_view name, std::string_view value);
// As SetFlagByName, and marks the value as given on the command line, so configuration files
// loaded later do not override it.
bool SetFlagFromCommandLine(std::string_view name, std::string_view value);
void ResetToDefault(std::string_view name);

// Sets a flag from a configuration file: marks the value as the config's, but leaves a flag that
// the command line set untouched.
enum class ConfigSetResult { kSet, kUnknown, kKeptCommandLine, kRefused };
ConfigSetResult SetFlagFromConfig(std::string_view name, std::string_view value);

// Applies a configuration file's `key = value` lines to the registered flags (see
// ParseConfigText). False, with a warning, when the file cannot be read.
bool LoadConfig(const std::filesystem::path& path);
// The most a configuration file may hold. Every reader and writer of settings files keeps to
// it, so a file one program saves is a file the next start reads.
inline constexpr uintmax_t kMaxConfigFileBytes = 16u * 1024u * 1024u;
// The reason a file over that limit is refused: "too large (...)".
std::string TooLargeText();
// The whole text of a configuration file; none when it is not a regular file, is larger than a
// configuration file can be, or cannot be read, with the reason in `error` when given.
std::optional<std::string> ReadConfigFile(const std::filesystem::path& path, std::string* error = nullptr);
// ReadConfigFile on a descriptor the caller opened (and still owns).
std::optional<std::string> ReadConfigFrom(int fd, std::string* error = nullptr);
// "file:line" of the configuration line that last set the flag; empty when none did.
std::string ConfigOrigin(std::string_view name);
// The flag's value text when it is not what `given` says for a flag of this kind, else none:
// a bool given as anything but true/false/1/0/yes/no/on/off, or read otherwise than the word
// says; an integer given as anything but decimal digits with an optional sign.
std::optional<std::string> ValueUsedInstead(uint32_t kind, std::string_view given, std::string_view used);

// Parses `--name=value` (and `--name` alone for a bool, meaning true) from the command line;
// argv[0] is skipped, everything after `--` is positional. Unknown flags and refused values are
// warned about and skipped. Returns the positional arguments (also kept for GetPositionalArgs).
std::vector<std::string> Init(int argc, char** argv);
std::vector<std::string> Init(const std::vector<std::string>& args);
std::vector<std::string> GetPositionalArgs();

// Names of the registered flags in registration order.
std::vector<std::string> ListFlags();
// The flag's category; empty for an unknown name.
std::string CategoryOf(std::string_view name);

// Value parsing shared by the typed flags. Bools: "1", "yes", "true", "on" are true and "0",
// "no", "false", "off" false, case-insensitive; ints: optional sign and decimal digits in range.
std::optional<bool> ParseBool(std::string_view text);
std::optional<int32_t> ParseInt32(std::string_view text);

// ---- Configuration file text ----------------------------------------------------------------

struct ConfigAssignment {
  std::string key;
  std::string value;  // unquoted and unescaped
  bool quoted = false;
  int line = 0;  // 1-based
};

struct ConfigLineError {
  int line = 0;  // 1-based
  std::string message;
  int last_line = 0;  // the last line skipped with it: a multi-line string's closing line
};

// The warning text after "file:line: ": the message and which lines were skipped.
std::string SkippedLinesText(const ConfigLineError& error);

struct ConfigParseResult {
  std::vector<ConfigAssignment> assignments;  // in file order; later duplicates win when applied
  std::vector<ConfigLineError> errors;
};

// One line of a configuration file. The launcher's settings writer reads the lines it keeps
// with this too, so what it saves is judged by the rules that load it.
enum class ConfigLineKind {
  kBlank,
  kComment,
  kSection,     // "[name]" or "[[name]]"; its keys apply by their bare name
  kAssignment,  // `key = value`
  kNoValue,     // `key =` with nothing (or only a comment) after it: the flag keeps its value
  kBad,         // not readable; `error` says why
  kInsideString,  // a later line of a multi-line string (ConfigLineReader only)
};

struct ConfigLine {
  ConfigLineKind kind = ConfigLineKind::kBlank;
  std::string key;    // kAssignment and kNoValue
  std::string value;  // kAssignment: unquoted and unescaped
  bool quoted = false;
  std::string error;  // kBad
  // kAssignment and kNoValue: where the value stands in the line as given, quotes included
  // (empty, at the place a value would go, for kNoValue).
  size_t value_begin = 0;
  size_t value_end = 0;
  std::string open_delimiter;  // kBad: the multi-line string this line opens and leaves open
};

// A byte a quoted value may not hold raw: the C0 controls but tab, and DEL. Strict TOML refuses
// them, and the launcher's writer escapes every one.
bool IsControlCharacterInString(char c);

// Keys are bare (letters, digits, '_' and '-'); a raw control character (tab aside) inside a
// quoted value makes the line bad. Blanks, tabs and CR around the line are ignored.
ConfigLine ParseConfigLine(std::string_view line);

// Reads a file's lines in order, so that the lines of a multi-line string (three double or
// three single quotes) after its first are kInsideString rather than read as settings; the
// first is kBad, so it is warned about once.
class ConfigLineReader {
 public:
  ConfigLine Read(std::string_view line);
  bool inside_string() const { return !open_delimiter_.empty(); }

 private:
  std::string open_delimiter_;
};

// Reads `key = value` lines: `#` comments (also after a value), blank lines, `[section]` headers
// (ignored; their keys apply by their bare name), values as "basic" strings with escapes,
// 'literal' strings, or bare text (bools, ints and words). A UTF-8 byte-order mark and CR LF line
// ends are accepted. A line that does not read is reported and skipped.
ConfigParseResult ParseConfigText(std::string_view text);

// An unquoted array or inline table ("[1, 2]", "{ a = 1 }"): no single setting text. Every
// reader skips such a line with a warning "file:line: " + NotSingleValueText(key), so the
// setting keeps the value it had.
bool IsArrayOrTable(const ConfigAssignment& assignment);
std::string NotSingleValueText(std::string_view key);

// The lines a reader has taken a value from, per key, so that a later line of the same key is
// named with the line it replaces: "file:line: " + ReplacedLineText(key, earlier line).
class TakenLines {
 public:
  // The line an earlier taken assignment of the key stood on, or none; records this one.
  std::optional<int> Take(const ConfigAssignment& assignment);

 private:
  std::map<std::string, int, std::less<>> lines_;
};
std::string ReplacedLineText(std::string_view key, int replaced_line);

// The text the flag would hold after taking `value`, its own value left as it was; none for an
// unknown flag or a value it refuses.
std::optional<std::string> TextTakenFor(std::string_view name, std::string_view value);

// Applies parsed text to the registered flags as LoadConfig does; `origin` names the source in
// warnings. Returns the number of flags set.
size_t ApplyConfigText(std::string_view text, std::string_view origin);

// ---- Registration helpers ---------------------------------------------------------------------

// Registers its entry for the registrar's lifetime.
class FlagRegistrar {
 public:
  explicit FlagRegistrar(FlagEntry entry);
  ~FlagRegistrar();
  FlagRegistrar(const FlagRegistrar&) = delete;
  FlagRegistrar& operator=(const FlagRegistrar&) = delete;

  FlagRegistrar& lifecycle(Lifecycle value);

  // Empty when registration was refused.
  const std::string& name() const { return name_; }
  bool registered() const { return !name_.empty(); }

 private:
  void apply_(const std::function<void(FlagEntry&)>& edit);
  std::string name_;
};

// Typed flags defined by the macros below. Values are read lock-free from any thread.
class BoolFlag {
 public:
  BoolFlag(const char* name, bool default_value, const char* category, const char* help);
  bool get() const { return value_.load(std::memory_order_relaxed); }
  void set(bool value);
  bool default_value() const { return default_; }
  const std::string& name() const { return registrar_.name(); }

 private:
  std::atomic<bool> value_;
  const bool default_;
  FlagRegistrar registrar_;
};

class Int32Flag {
 public:
  Int32Flag(const char* name, int32_t default_value, const char* category, const char* help,
            std::optional<int32_t> min_value = std::nullopt,
            std::optional<int32_t> max_value = std::nullopt);
  int32_t get() const { return value_.load(std::memory_order_relaxed); }
  // False when `value` lies outside the flag's range (value kept).
  bool set(int32_t value);
  int32_t default_value() const { return default_; }
  const std::string& name() const { return registrar_.name(); }

 private:
  bool InRange(int32_t value) const;
  std::atomic<int32_t> value_;
  const int32_t default_;
  const std::optional<int32_t> min_;
  const std::optional<int32_t> max_;
  FlagRegistrar registrar_;
};

class StringFlag {
 public:
  // A non-empty `allowed` list refuses every other text.
  StringFlag(const char* name, const char* default_value, const char* category, const char* help,
             std::initializer_list<const char*> allowed = {});
  std::string get() const;
  // False when the text is not among the allowed texts (value kept).
  bool set(std::string_view value);
  const std::string& default_value() const { return default_; }
  const std::string& name() const { return registrar_.name(); }

 private:
  bool Allowed(std::string_view value) const;
  mutable std::mutex mutex_;
  std::string value_;
  const std::string default_;
  const std::vector<std::string> allowed_;
  FlagRegistrar registrar_;
};

}  // namespace rex::cvar

// Defines the global flag `FLAGS_<name>`, registered for the program's lifetime. The optional
// trailing arguments are the range (int) or the allowed texts in braces (string).
#define REXCVAR_DEFINE_BOOL(name, default_value, category, help) \
  ::rex::cvar::BoolFlag FLAGS_##name(#name, default_value, category, help)
#define REXCVAR_DEFINE_INT32(name, default_value, category, help, ...) \
  ::rex::cvar::Int32Flag FLAGS_##name(#name, default_value, category, help __VA_OPT__(, ) __VA_ARGS__)
#define REXCVAR_DEFINE_STRING(name, default_value, category, help, ...) \
  ::rex::cvar::StringFlag FLAGS_##name(#name, default_value, category, help __VA_OPT__(, ) __VA_ARGS__)

#define REXCVAR_DECLARE_BOOL(name) extern ::rex::cvar::BoolFlag FLAGS_##name
#define REXCVAR_DECLARE_INT32(name) extern ::rex::cvar::Int32Flag FLAGS_##name
#define REXCVAR_DECLARE_STRING(name) extern ::rex::cvar::StringFlag FLAGS_##name

#define REXCVAR_GET(name) (FLAGS_##name.get())
#define REXCVAR_SET(name, value) (FLAGS_##name.set(value))
