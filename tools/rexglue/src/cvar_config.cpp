// Configuration files: "corvane.toml" and the settings files the launcher writes. Read line by
// line rather than as strict TOML, so a hand-edited file with one bad line, a bare word or a
// repeated key still applies everything else.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "rex/cvar.h"
#include "rex/logging.h"

namespace rex::cvar {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips '\r' as well, so CRLF files read like LF ones. The result is a view into the same buffer,
// which ParseConfigLine relies on to compute offsets.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool IsBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What may follow a closed value or section header: blanks and an optional comment.
bool OnlyCommentLeft(std::string_view rest) {
  rest = TrimBlanks(rest);
  return rest.empty() || rest.front() == '#';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must have ruled out surrogates and values past 0x10FFFF. Each continuation byte
// carries six bits: 0x20AC needs three bytes and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads \uXXXX or \UXXXXXXXX starting at `text[pos]` (the first hex digit).
bool ReadUnicodeEscape(std::string_view text, size_t& pos, size_t digits, std::string& out) {
  if (pos + digits > text.size()) return false;
  uint32_t cp = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[pos + i]);
    if (digit < 0) return false;
    cp = (cp << 4) | static_cast<uint32_t>(digit);
  }
  if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  AppendUtf8(out, cp);
  pos += digits;
  return true;
}

// Result of reading one value; error has a meaning when ok is false. quoted has to be passed on
// because an unquoted [1] is later treated as an array, while a quoted one is plain text.
struct ValueRead {
  bool ok = false;
  std::string value;
  bool quoted = false;
  std::string error;
  size_t length = 0;  // characters of the value as written, quotes included
  std::string open_delimiter;  // a multi-line string that goes on past this line
};

ValueRead Failed(std::string message) {
  ValueRead read;
  read.error = std::move(message);
  return read;
}

constexpr const char* kControlInString = "control character inside a quoted value";
constexpr std::string_view kBasicMultiLine = "\"\"\"";
constexpr std::string_view kLiteralMultiLine = "'''";

// Where a multi-line string's closing delimiter starts in `text`; a backslash escapes the next
// character inside a basic one.
size_t FindStringEnd(std::string_view text, std::string_view delimiter) {
  // Skipping the character after a backslash keeps an escaped quote from being counted: in a\""""
  // the quote at index 2 is passed over and the delimiter is found at 3.
  const bool escapes = delimiter == kBasicMultiLine;
  for (size_t i = 0; i < text.size(); ++i) {
    if (escapes && text[i] == '\\') {
      ++i;
    } else if (text.substr(i, delimiter.size()) == delimiter) {
      return i;
    }
  }
  return std::string_view::npos;
}

// `text` starts after the opening double quote.
ValueRead ReadBasicString(std::string_view text) {
  ValueRead read;
  read.quoted = true;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') {
      if (!OnlyCommentLeft(text.substr(pos))) return Failed("unexpected text after the closing quote");
      read.ok = true;
      // pos counts the characters read after the opening quote, closing quote included, and the 1
      // adds the opening one: "ab" gives 3 + 1 = 4.
      read.length = pos + 1;
      return read;
    }
    // Tests the raw character before escapes are decoded, so a newline or similar may be written
    // as an escape but can't stand in the line itself.
    if (IsControlCharacterInString(c)) return Failed(kControlInString);
    if (c != '\\') {
      read.value += c;
      continue;
    }
    if (pos >= text.size()) break;
    const char escape = text[pos++];
    switch (escape) {
      case '"': read.value += '"'; break;
      case '\\': read.value += '\\'; break;
      case 'b': read.value += '\b'; break;
      case 't': read.value += '\t'; break;
      case 'n': read.value += '\n'; break;
      case 'f': read.value += '\f'; break;
      case 'r': read.value += '\r'; break;
      case 'u':
        if (!ReadUnicodeEscape(text, pos, 4, read.value)) return Failed("invalid \\u escape");
        break;
      case 'U':
        if (!ReadUnicodeEscape(text, pos, 8, read.value)) return Failed("invalid \\U escape");
        break;
      default: return Failed(std::string("invalid escape \\") + escape);
    }
  }
  return Failed("missing closing quote");
}

// `text` starts after the opening single quote; no escapes.
ValueRead ReadLiteralString(std::string_view text) {
  // The first single quote closes the string and backslashes stay as they are, so 'C:\new' keeps
  // its backslash and its n.
  const size_t close = text.find('\'');
  if (close == std::string_view::npos) return Failed("missing closing quote");
  if (!OnlyCommentLeft(text.substr(close + 1))) return Failed("unexpected text after the closing quote");
  for (const char c : text.substr(0, close)) {
    if (IsControlCharacterInString(c)) return Failed(kControlInString);
  }
  ValueRead read;
  read.ok = true;
  read.quoted = true;
  read.value.assign(text.substr(0, close));
  read.length = close + 2;
  return read;
}

// A bare value runs to the end of the line; a blank followed by '#' starts a comment.
ValueRead ReadBareValue(std::string_view text) {
  // The '#' needs a blank before it: "a#b" stays whole, while "12 # note" is cut and trimmed to
  // "12". Starting at 1 is enough because HasNoValue has already caught a leading '#'.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '#' && IsBlank(text[i - 1])) {
      text = text.substr(0, i);
      break;
    }
  }
  text = TrimBlanks(text);
  if (text.empty()) return Failed("missing value");
  ValueRead read;
  read.ok = true;
  read.value.assign(text);
  read.length = text.size();
  return read;
}

ValueRead MultiLineString(std::string_view text) {
  const std::string_view delimiter = text.substr(0, 3);
  // The value is refused either way; what differs is whether the string closes on this line. If it
  // doesn't, open_delimiter tells ConfigLineReader to pass over the lines that follow, which could
  // otherwise look like assignments.
  ValueRead read = Failed("multi-line strings are not supported");
  if (FindStringEnd(text.substr(3), delimiter) == std::string_view::npos) read.open_delimiter = delimiter;
  return read;
}

ValueRead ReadValue(std::string_view text) {
  text = TrimBlanks(text);
  // Tested before the single quote characters, since """ would otherwise read as an empty string
  // followed by stray text. The text must not be blank, as front() is called on it; ReadAssignment
  // makes sure by checking HasNoValue first.
  if (text.substr(0, 3) == kBasicMultiLine || text.substr(0, 3) == kLiteralMultiLine) return MultiLineString(text);
  if (text.front() == '"') return ReadBasicString(text.substr(1));
  if (text.front() == '\'') return ReadLiteralString(text.substr(1));
  return ReadBareValue(text);
}

// A section header: "[name]" or "[[name]]", optionally followed by a comment.
bool IsSectionHeader(std::string_view line) {
  // The last ']' is used so that "[[name]]" closes at its outer bracket. close > 1 demands
  // something between the brackets, so "[]" is malformed.
  const size_t close = line.rfind(']');
  if (line.front() != '[' || close == std::string_view::npos) return false;
  return OnlyCommentLeft(line.substr(close + 1)) && close > 1;
}

// A key with nothing after its '=' (as the launcher's settings file writes an empty value)
// means "no value": the flag keeps what it has.
bool HasNoValue(std::string_view value_text) {
  value_text = TrimBlanks(value_text);
  return value_text.empty() || value_text.front() == '#';
}

// Reads a trimmed, non-empty line that is no comment and no section header.
ConfigLine ReadAssignment(std::string_view line) {
  ConfigLine out;
  out.kind = ConfigLineKind::kBad;
  size_t key_end = 0;
  while (key_end < line.size() && IsBareKeyChar(line[key_end])) ++key_end;
  if (key_end == 0) {
    out.error = "expected `key = value`";
    return out;
  }
  std::string_view rest = TrimBlanks(line.substr(key_end));
  if (rest.empty() || rest.front() != '=') {
    out.error = "expected `=` after the key";
    return out;
  }
  out.key.assign(line.substr(0, key_end));
  const std::string_view after_equals = rest.substr(1);
  // Works because after_equals is a suffix of line, whose end is already trimmed. For "ab = 7"
  // this is 6 - 2 = 4; skipping the blank then gives 5, and value_end becomes 6.
  out.value_begin = line.size() - after_equals.size();
  while (out.value_begin < line.size() && IsBlank(line[out.value_begin])) ++out.value_begin;
  out.value_end = out.value_begin;
  if (HasNoValue(after_equals)) {
    out.kind = ConfigLineKind::kNoValue;
    return out;
  }
  ValueRead value = ReadValue(after_equals);
  if (!value.ok) {
    out.key.clear();
    out.error = std::move(value.error);
    out.open_delimiter = std::move(value.open_delimiter);
    return out;
  }
  out.kind = ConfigLineKind::kAssignment;
  out.value = std::move(value.value);
  out.quoted = value.quoted;
  out.value_end = out.value_begin + value.length;
  return out;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  // Left in place, the mark would stand before the first line's text and make that line fail, even
  // if it is a comment.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

bool IsControlCharacterInString(char c) {
  // Where char is signed, the bytes of UTF-8 sequences are negative and would pass for control
  // characters without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

ConfigLine ParseConfigLine(std::string_view text) {
  const std::string_view line = TrimBlanks(text);
  ConfigLine out;
  if (line.empty()) return out;
  if (line.front() == '#') {
    out.kind = ConfigLineKind::kComment;
  } else if (line.front() == '[') {
    out.kind = IsSectionHeader(line) ? ConfigLineKind::kSection : ConfigLineKind::kBad;
    if (out.kind == ConfigLineKind::kBad) out.error = "malformed section header";
  } else {
    out = ReadAssignment(line);
    // ReadAssignment counts from the trimmed line, so its offsets are shifted by the leading
    // blanks: in "  ab = 7" lead is 2 and value_begin goes from 5 to 7.
    const size_t lead = static_cast<size_t>(line.data() - text.data());
    out.value_begin += lead;
    out.value_end += lead;
  }
  return out;
}

ConfigLine ConfigLineReader::Read(std::string_view text) {
  // While a string is open, lines aren't parsed as settings. The line holding the closing
  // delimiter is still consumed whole, and normal reading resumes with the next one.
  if (!open_delimiter_.empty()) {
    const size_t end = FindStringEnd(text, open_delimiter_);
    if (end != std::string_view::npos) open_delimiter_.clear();
    ConfigLine inside;
    inside.kind = ConfigLineKind::kInsideString;
    return inside;
  }
  ConfigLine line = ParseConfigLine(text);
  open_delimiter_ = line.open_delimiter;
  return line;
}

ConfigParseResult ParseConfigText(std::string_view text) {
  ConfigParseResult result;
  text = WithoutByteOrderMark(text);
  int line_number = 0;
  size_t start = 0;
  ConfigLineReader reader;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ConfigLine line = reader.Read(text.substr(start, end - start));
    start = end + 1;
    ++line_number;
    if (line.kind == ConfigLineKind::kBad) {
      result.errors.push_back({line_number, std::move(line.error), line_number});
    } else if (line.kind == ConfigLineKind::kInsideString && !result.errors.empty()) {
      // Only a bad line can open a string, and no error is added inside one, so the last error is
      // the one whose range grows. A string that isn't closed takes the rest of the file with it.
      result.errors.back().last_line = line_number;
    } else if (line.kind == ConfigLineKind::kAssignment) {
      // Section headers are recognised but their names go nowhere: a key sets the same flag under
      // whatever header it stands. Repeated keys are all kept, in file order.
      result.assignments.push_back({std::move(line.key), std::move(line.value), line.quoted, line_number});
    }
  }
  return result;
}

std::string SkippedLinesText(const ConfigLineError& error) {
  if (error.last_line <= error.line) return error.message + "; line skipped";
  return fmt::format("{}; lines {} to {} skipped", error.message, error.line, error.last_line);
}

// Returns nullopt when the flag ended up with what the line meant, otherwise the text it holds
// now. Bools and integers are compared by meaning; for other kinds nothing is reported.
std::optional<std::string> ValueUsedInstead(uint32_t kind, std::string_view given, std::string_view used) {
  if (kind == kKindBool) {
    static constexpr std::string_view kTrueWords[] = {"true", "1", "yes", "on"};
    static constexpr std::string_view kFalseWords[] = {"false", "0", "no", "off"};
    std::optional<std::string_view> meant;
    for (std::string_view word : kTrueWords) {
      if (given == word) meant = "true";
    }
    for (std::string_view word : kFalseWords) {
      if (given == word) meant = "false";
    }
    if (meant && *meant == used) return std::nullopt;
    return std::string(used);
  }
  // Depends on the integer kinds being numbered as one block from kKindInt32 to kKindUint64, with
  // no other kind in between.
  if (kind >= kKindInt32 && kind <= kKindUint64) {
    // "+7" and "007" are taken as written; "0x90", "1_44" and "12px" are not.
    std::string_view digits = given;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    // Compares numbers, not spelling: "007" parses to 7 and matches "7". Numbers outside
    // ParseInt32's range fall through to the plain text comparison below.
    if (decimal && ParseInt32(given) && std::to_string(*ParseInt32(given)) == used) return std::nullopt;
    if (given == used) return std::nullopt;
    return std::string(used);
  }
  return std::nullopt;
}

namespace {

std::mutex g_origin_mutex;
std::map<std::string, std::string, std::less<>> g_origins;

void RecordOrigin(std::string_view name, std::string origin) {
  std::lock_guard lock(g_origin_mutex);
  g_origins.insert_or_assign(std::string(name), std::move(origin));
}

// Says so when a flag holds something else than the line wrote.
void WarnIfReplaced(const ConfigAssignment& assignment, std::string_view origin) {
  const FlagEntry* entry = GetFlagInfo(assignment.key);
  if (entry == nullptr) return;
  const std::optional<std::string> used =
      ValueUsedInstead(entry->kind, assignment.value, GetFlagByName(assignment.key));
  if (!used) return;
  REXLOG_WARN("core", "{}:{}: {} = {} is not a value the setting takes as written; using {}", origin,
              assignment.line, assignment.key, assignment.value, *used);
}

}  // namespace

// Gives the place that last set the flag from a configuration text, such as "corvane.toml:12", or
// an empty string. Nothing here erases an origin, so it remains after the program sets or resets
// the flag.
std::string ConfigOrigin(std::string_view name) {
  std::lock_guard lock(g_origin_mutex);
  const auto it = g_origins.find(name);
  return it != g_origins.end() ? it->second : std::string();
}

bool IsArrayOrTable(const ConfigAssignment& assignment) {
  // ReadBareValue hands on [1, 2] or {a = 1} as ordinary text, so this is where they are told
  // apart. Quoted values are exempt, as "[x]" is plain text.
  return !assignment.quoted && !assignment.value.empty() &&
         (assignment.value.front() == '[' || assignment.value.front() == '{');
}

std::string NotSingleValueText(std::string_view key) {
  return fmt::format("{} is not a single value; line skipped", key);
}

std::optional<int> TakenLines::Take(const ConfigAssignment& assignment) {
  std::optional<int> earlier;
  const auto it = lines_.find(assignment.key);
  if (it != lines_.end()) earlier = it->second;
  lines_.insert_or_assign(assignment.key, assignment.line);
  return earlier;
}

std::string ReplacedLineText(std::string_view key, int replaced_line) {
  return fmt::format("{} is set again; this line replaces line {}", key, replaced_line);
}

// Answers how the flag itself would spell a value, for example "true" for "on" with a bool flag.
// An unknown flag and a refused value both give nullopt.
std::optional<std::string> TextTakenFor(std::string_view name, std::string_view value) {
  const FlagEntry* entry = GetFlagInfo(name);
  if (entry == nullptr || !entry->parse || !entry->text) return std::nullopt;
  // A trial parse straight through the flag's own functions: no change is told, the source
  // stays, and the value is put back at once.
  const std::string before = entry->text();
  if (!entry->parse(value)) return std::nullopt;
  std::string taken = entry->text();
  entry->parse(before);
  return taken;
}

// Logs the parse errors first, then applies the assignments in file order, so a later line
// overrides an earlier one. The result counts successful sets, so a key set twice counts twice.
size_t ApplyConfigText(std::string_view text, std::string_view origin) {
  const ConfigParseResult parsed = ParseConfigText(text);
  for (const ConfigLineError& error : parsed.errors) {
    REXLOG_WARN("core", "{}:{}: {}", origin, error.line, SkippedLinesText(error));
  }
  size_t applied = 0;
  TakenLines taken;
  for (const ConfigAssignment& assignment : parsed.assignments) {
    if (IsArrayOrTable(assignment)) {
      REXLOG_WARN("core", "{}:{}: {}", origin, assignment.line, NotSingleValueText(assignment.key));
      continue;
    }
    switch (SetFlagFromConfig(assignment.key, assignment.value)) {
      case ConfigSetResult::kSet:
        ++applied;
        RecordOrigin(assignment.key, fmt::format("{}:{}", origin, assignment.line));
        // Recorded after a successful set, so a refused or unknown line isn't named as the one
        // being replaced.
        if (const std::optional<int> earlier = taken.Take(assignment)) {
          REXLOG_WARN("core", "{}:{}: {}", origin, assignment.line, ReplacedLineText(assignment.key, *earlier));
        }
        WarnIfReplaced(assignment, origin);
        break;
      case ConfigSetResult::kUnknown:
        REXLOG_WARN("core", "{}:{}: unknown setting {} ignored", origin, assignment.line, assignment.key);
        break;
      case ConfigSetResult::kKeptCommandLine:
        REXLOG_DEBUG("core", "{}:{}: {} keeps its command-line value", origin, assignment.line, assignment.key);
        break;
      case ConfigSetResult::kRefused:
        REXLOG_WARN("core", "{}:{}: \"{}\" is not a valid value for {}; keeping {}", origin, assignment.line,
                    assignment.value, assignment.key, GetFlagByName(assignment.key));
        break;
    }
  }
  return applied;
}

// Reads from the descriptor's current position and leaves closing it to the caller. error_text may
// be null.
std::optional<std::string> ReadConfigFrom(int fd, std::string* error_text) {
  const auto fail = [error_text](std::string why) -> std::optional<std::string> {
    if (error_text != nullptr) *error_text = std::move(why);
    return std::nullopt;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a file");
  // Turns away an oversized file before reading any of it. The check in the loop is still needed
  // because the file can grow after fstat.
  if (uintmax_t(info.st_size) > kMaxConfigFileBytes) return fail(TooLargeText());
  std::string content;
  char chunk[8192];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (content.size() + size_t(got) > kMaxConfigFileBytes) return fail(TooLargeText());
    content.append(chunk, size_t(got));
  }
  return content;
}

std::string TooLargeText() {
  return fmt::format("too large (a configuration file holds at most {} MiB)", kMaxConfigFileBytes >> 20);
}

std::optional<std::string> ReadConfigFile(const std::filesystem::path& path, std::string* error_text) {
  // Opened without blocking and checked after the open, so a FIFO or device put where a
  // settings file belongs is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (error_text != nullptr) *error_text = "cannot open it";
    return std::nullopt;
  }
  std::optional<std::string> content = ReadConfigFrom(fd, error_text);
  ::close(fd);
  return content;
}

// False means the file couldn't be read. Bad lines and refused values are logged by
// ApplyConfigText and still give true.
bool LoadConfig(const std::filesystem::path& path) {
  std::string error;
  const std::optional<std::string> text = ReadConfigFile(path, &error);
  if (!text) {
    REXLOG_WARN("core", "Cannot read configuration file {}: {}", path.string(), error);
    return false;
  }
  ApplyConfigText(*text, path.string());
  return true;
}

}  // namespace rex::cvar
