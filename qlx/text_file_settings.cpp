#include "qlx/text_file_settings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "qlx/file_util.h"
#include "qlx/utf8.h"

namespace qlx {
namespace {

constexpr std::string_view kSettingBlanks = " \t\r\n";
constexpr std::string_view kMarkerLine = "# Set from the launcher";

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An inline comment begins at a blank followed by '#', once the value has two characters.
std::string CutInlineComment(std::string value) {
  if (value.size() < 2) return value;
  const std::size_t hash = value.find(" #");
  if (hash == std::string::npos) return value;
  return TrimSettingText(std::string_view(value).substr(0, hash));
}

bool OnlyCommentFollows(std::string_view rest) {
  const std::string trimmed = TrimSettingText(rest);
  return trimmed.empty() || trimmed.front() == '#';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AppendCodePoint(std::string_view hex, std::string& out) {
  uint32_t cp = 0;
  for (char c : hex) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    cp = (cp << 4) | static_cast<uint32_t>(digit);
  }
  if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  AppendUtf8(out, cp);
  return true;
}

// A basic string ("..." with backslash escapes) or a literal string ('...'), followed by nothing
// but a comment; none for any other text, which then reads as a bare value.
std::optional<std::string> ReadQuotedValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '\'') {
    const std::size_t close = text.find('\'', 1);
    if (close == std::string_view::npos || !OnlyCommentFollows(text.substr(close + 1))) return std::nullopt;
    return std::string(text.substr(1, close - 1));
  }
  if (text.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (!OnlyCommentFollows(text.substr(i + 1))) return std::nullopt;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'u':
      case 'U': {
        const std::size_t digits = text[i] == 'u' ? 4 : 8;
        if (i + digits >= text.size() || !AppendCodePoint(text.substr(i + 1, digits), out)) return std::nullopt;
        i += digits;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

struct SettingLine {
  std::string key;
  std::string value;
  bool quoted = false;
};

bool ParseActiveSetting(std::string_view trimmed, SettingLine& out) {
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return false;
  out.key = TrimSettingText(trimmed.substr(0, eq));
  if (out.key.empty() || out.key.find_first_of(" \t") != std::string::npos) return false;
  const std::string raw = TrimSettingText(trimmed.substr(eq + 1));
  if (std::optional<std::string> quoted = ReadQuotedValue(raw)) {
    out.value = std::move(*quoted);
    out.quoted = true;
  } else {
    out.value = CutInlineComment(raw);
    out.quoted = false;
  }
  return true;
}

bool ParseLine(std::string_view line, bool accept_commented, SettingLine& out) {
  const std::string trimmed = TrimSettingText(line);
  if (trimmed.empty()) return false;
  if (trimmed.front() != '#') return ParseActiveSetting(trimmed, out);
  if (!accept_commented) return false;
  return ParseActiveSetting(TrimSettingText(std::string_view(trimmed).substr(1)), out);
}

// True when the value, written bare, reads back as itself here and in the kit's configuration
// reader: no blanks at its ends, no comment start, no quote or '#' in front, no control bytes.
bool ReadsBackBare(std::string_view value) {
  if (value.empty()) return true;
  if (TrimSettingText(value) != value) return false;
  if (value.front() == '"' || value.front() == '\'' || value.front() == '#') return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if ((byte < 0x20 && value[i] != '\t') || byte == 0x7F) return false;
    if (value[i] == '#' && i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) return false;
  }
  return true;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string ReadWholeFile(const std::string& path, bool& opened) {
  FileHandle file(OpenFileUtf8(path, "rb"));
  opened = file != nullptr;
  std::string text;
  if (!file) return text;
  char chunk[8192];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
  return text;
}

}  // namespace

std::string TrimSettingText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSettingBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSettingBlanks);
  return std::string(text.substr(first, last - first + 1));
}

bool ParseSettingLine(std::string_view line, bool accept_commented, std::string& key, std::string& value) {
  SettingLine parsed;
  if (!ParseLine(line, accept_commented, parsed)) return false;
  key = std::move(parsed.key);
  value = std::move(parsed.value);
  return true;
}

std::string FormatSettingLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += " = ";
  line += value;
  return line;
}

std::string QuoteSettingValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += c;
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      switch (c) {
        case '\b': quoted += "\\b"; break;
        case '\n': quoted += "\\n"; break;
        case '\f': quoted += "\\f"; break;
        case '\r': quoted += "\\r"; break;
        default:
          quoted += "\\u00";
          quoted += kHex[byte >> 4];
          quoted += kHex[byte & 0xF];
      }
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string EncodeSettingValue(std::string_view value, bool always_quote) {
  if (!always_quote && ReadsBackBare(value)) return std::string(value);
  return QuoteSettingValue(value);
}

std::vector<std::string> SplitSettingLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

TextFileSettings::TextFileSettings(const std::filesystem::path& file, std::string_view header) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  path = PathToUtf8(file);
  if (!std::filesystem::exists(file, ec) || ec) {
    FileHandle out(OpenFileUtf8(path, "w"));
    if (out && !header.empty()) std::fwrite(header.data(), 1, header.size(), out.get());
  }
  true_text = "on";
  false_text = "off";
  Load();
}

void TextFileSettings::Load() {
  values.clear();
  removed_keys.clear();
  lines.clear();
  bool opened = false;
  const std::string text = ReadWholeFile(path, opened);
  if (!opened) return;
  lines = SplitSettingLines(text);
  SettingLine parsed;
  for (const std::string& line : lines) {
    if (ParseLine(line, false, parsed)) values.insert_or_assign(parsed.key, parsed.value);
  }
}

std::string TextFileSettings::Get(std::string_view key, std::string_view fallback) const {
  const auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return std::string(fallback);
  return it->second;
}

void TextFileSettings::Set(std::string_view key, std::string value) {
  if (value.find_first_of("\r\n") != std::string::npos) value = WithoutLineBreaks(value);
  std::string clean_key = WithoutLineBreaks(key);
  quoted_keys.erase(clean_key);
  values.insert_or_assign(std::move(clean_key), std::move(value));
}

void TextFileSettings::SetQuoted(std::string_view key, std::string value) {
  // Quoting escapes line breaks, so the value is kept whole.
  std::string clean_key = WithoutLineBreaks(key);
  quoted_keys.insert(clean_key);
  values.insert_or_assign(std::move(clean_key), std::move(value));
}

std::string TextFileSettings::WrittenLine(const std::string& key, const std::string& value) const {
  return FormatSettingLine(key, EncodeSettingValue(value, quoted_keys.count(key) != 0));
}

void TextFileSettings::ResetToDefaults() {
  for (const auto& [key, value] : values) removed_keys.push_back(key);
  values.clear();
  quoted_keys.clear();
}

void TextFileSettings::EditLinesForSave() {
  std::set<std::string, std::less<>> written;
  const std::set<std::string, std::less<>> removed(removed_keys.begin(), removed_keys.end());
  SettingLine line;

  // Load honours the last active line of a key, so that is the line the value goes to;
  // earlier lines of the key are commented out so that what is saved reads back.
  std::map<std::string, std::size_t, std::less<>> last_active;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ParseLine(lines[i], false, line)) last_active[line.key] = i;
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!ParseLine(lines[i], false, line) || written.count(line.key) != 0) continue;
    const auto stored = values.find(line.key);
    if (stored != values.end()) {
      if (last_active[line.key] != i) {
        lines[i] = "# " + TrimSettingText(lines[i]);
        continue;
      }
      const bool wants_quotes = quoted_keys.count(line.key) != 0 && !line.quoted;
      if (line.value != stored->second || wants_quotes) lines[i] = WrittenLine(line.key, stored->second);
      written.insert(line.key);
    } else if (removed.count(line.key) != 0) {
      lines[i] = "# " + TrimSettingText(lines[i]);
    }
  }

  for (std::string& text : lines) {
    const std::string trimmed = TrimSettingText(text);
    if (trimmed.empty() || trimmed.front() != '#') continue;
    if (!ParseLine(trimmed, true, line) || written.count(line.key) != 0) continue;
    const auto stored = values.find(line.key);
    if (stored == values.end()) continue;
    text = WrittenLine(line.key, stored->second);
    written.insert(line.key);
  }

  bool marker_added = false;
  for (const auto& [k, v] : values) {
    if (written.count(k) != 0) continue;
    if (!marker_added) {
      if (!lines.empty() && !TrimSettingText(lines.back()).empty()) lines.emplace_back();
      lines.emplace_back(kMarkerLine);
      marker_added = true;
    }
    lines.push_back(WrittenLine(k, v));
  }
  removed_keys.clear();
}

bool TextFileSettings::WriteLines() const {
  const std::string temporary = path + ".tmp";
  FileHandle out(OpenFileUtf8(temporary, "wb"));
  if (!out) return false;
  bool ok = true;
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size() ||
        std::fputc('\n', out.get()) == EOF) {
      ok = false;
      break;
    }
  }
  if (std::fclose(out.release()) != 0) ok = false;
  if (!ok) {
    std::remove(temporary.c_str());
    return false;
  }
  return ReplaceFile(temporary, path);
}

bool TextFileSettings::Save() {
  EditLinesForSave();
  return WriteLines();
}

}  // namespace qlx
