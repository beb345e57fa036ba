// Configuration files: "corvane.toml" and the settings files the launcher writes. Read line by
// line rather than as strict TOML, so a hand-edited file with one bad line, a bare word or a
// repeated key still applies everything else.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "rex/cvar.h"
#include "rex/logging.h"

namespace rex::cvar {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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

struct ValueRead {
  bool ok = false;
  std::string value;
  bool quoted = false;
  std::string error;
};

ValueRead Failed(std::string message) {
  ValueRead read;
  read.error = std::move(message);
  return read;
}

constexpr const char* kControlInString = "control character inside a quoted value";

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
      return read;
    }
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
  return read;
}

// A bare value runs to the end of the line; a blank followed by '#' starts a comment.
ValueRead ReadBareValue(std::string_view text) {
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
  return read;
}

ValueRead ReadValue(std::string_view text) {
  text = TrimBlanks(text);
  if (text.substr(0, 3) == "\"\"\"" || text.substr(0, 3) == "'''") {
    return Failed("multi-line strings are not supported");
  }
  if (text.front() == '"') return ReadBasicString(text.substr(1));
  if (text.front() == '\'') return ReadLiteralString(text.substr(1));
  return ReadBareValue(text);
}

// A section header: "[name]" or "[[name]]", optionally followed by a comment.
bool IsSectionHeader(std::string_view line) {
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
  if (HasNoValue(rest.substr(1))) {
    out.kind = ConfigLineKind::kNoValue;
    return out;
  }
  ValueRead value = ReadValue(rest.substr(1));
  if (!value.ok) {
    out.key.clear();
    out.error = std::move(value.error);
    return out;
  }
  out.kind = ConfigLineKind::kAssignment;
  out.value = std::move(value.value);
  out.quoted = value.quoted;
  return out;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

bool IsControlCharacterInString(char c) {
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
  }
  return out;
}

ConfigParseResult ParseConfigText(std::string_view text) {
  ConfigParseResult result;
  text = WithoutByteOrderMark(text);
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ConfigLine line = ParseConfigLine(text.substr(start, end - start));
    start = end + 1;
    ++line_number;
    if (line.kind == ConfigLineKind::kBad) {
      result.errors.push_back({line_number, std::move(line.error)});
    } else if (line.kind == ConfigLineKind::kAssignment) {
      result.assignments.push_back({std::move(line.key), std::move(line.value), line.quoted, line_number});
    }
  }
  return result;
}

size_t ApplyConfigText(std::string_view text, std::string_view origin) {
  const ConfigParseResult parsed = ParseConfigText(text);
  for (const ConfigLineError& error : parsed.errors) {
    REXLOG_WARN("core", "{}:{}: {}; line skipped", origin, error.line, error.message);
  }
  size_t applied = 0;
  for (const ConfigAssignment& assignment : parsed.assignments) {
    switch (SetFlagFromConfig(assignment.key, assignment.value)) {
      case ConfigSetResult::kSet:
        ++applied;
        break;
      case ConfigSetResult::kUnknown:
        REXLOG_DEBUG("core", "{}:{}: unknown setting {} ignored", origin, assignment.line, assignment.key);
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

std::optional<std::string> ReadConfigFile(const std::filesystem::path& path, std::string* error_text) {
  // Settings files are a few kilobytes; anything this large is not one.
  constexpr uintmax_t kMaxConfigBytes = 16u * 1024u * 1024u;
  const auto fail = [error_text](const char* why) -> std::optional<std::string> {
    if (error_text != nullptr) *error_text = why;
    return std::nullopt;
  };
  // Opened without blocking and checked after the open, so a FIFO or device put where a
  // settings file belongs is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail("cannot open it");
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || uintmax_t(info.st_size) > kMaxConfigBytes) {
    ::close(fd);
    return fail(regular ? "too large" : "not a file");
  }
  std::string content;
  char chunk[8192];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || content.size() + size_t(got) > kMaxConfigBytes) break;
    content.append(chunk, size_t(got));
  }
  ::close(fd);
  if (got != 0) return fail("cannot read it");
  return content;
}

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
