#include "qlx/text_file_settings.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "qlx/file_util.h"
#include "rex/cvar.h"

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

bool HasRawControl(std::string_view value) {
  return std::any_of(value.begin(), value.end(), rex::cvar::IsControlCharacterInString);
}

// True when the value, written bare, reads back as itself. Control bytes are always escaped,
// so no raw one ever reaches the file.
bool ReadsBackBare(std::string_view value) {
  if (value.empty()) return true;
  if (HasRawControl(value)) return false;
  std::string key, back;
  bool quoted = false;
  return ParseSettingLine(FormatSettingLine("k", value), false, key, back, &quoted) && !quoted && back == value;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The whole file, or none with the reason in `why`. A missing file reads as empty text.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  FileHandle file(OpenUserFileStream(path, UserFileAccess::kRead, &why));
  if (!file) return std::nullopt;
  std::string text;
  char chunk[8192];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
  if (std::ferror(file.get()) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string TrimSettingText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSettingBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSettingBlanks);
  return std::string(text.substr(first, last - first + 1));
}

bool ParseSettingLine(std::string_view line, bool accept_commented, std::string& key, std::string& value,
                      bool* quoted) {
  const std::string trimmed = TrimSettingText(line);
  std::string_view text = trimmed;
  if (!text.empty() && text.front() == '#') {
    if (!accept_commented) return false;
    text.remove_prefix(1);
  }
  rex::cvar::ConfigLine parsed = rex::cvar::ParseConfigLine(text);
  if (parsed.kind != rex::cvar::ConfigLineKind::kAssignment && parsed.kind != rex::cvar::ConfigLineKind::kNoValue) {
    return false;
  }
  key = std::move(parsed.key);
  value = std::move(parsed.value);
  if (quoted != nullptr) *quoted = parsed.quoted;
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
    } else if (rex::cvar::IsControlCharacterInString(c)) {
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
  load_error.clear();
  std::optional<std::string> text = ReadWholeFile(path, load_error);
  if (!text) {
    if (load_error.empty()) load_error = "cannot read it";
    return;
  }
  lines = SplitSettingLines(*text);
  std::string key, value;
  for (const std::string& line : lines) {
    if (ParseSettingLine(line, false, key, value)) values.insert_or_assign(key, value);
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

void TextFileSettings::SetQuoted(std::string_view key, std::string value, bool always_quote) {
  // Quoting escapes line breaks, so the value is kept whole.
  std::string clean_key = WithoutLineBreaks(key);
  if (always_quote) {
    quoted_keys.insert(clean_key);
  } else {
    quoted_keys.erase(clean_key);
  }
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
  std::string key, value;
  bool quoted = false;

  // Load honours the last active line of a key, so that is the line the value goes to; the
  // user's earlier lines of the key stay as they are.
  std::map<std::string, std::size_t, std::less<>> last_active;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ParseSettingLine(lines[i], false, key, value)) last_active[key] = i;
  }

  // Only active lines are edited: a comment is the user's text, even when it reads like a
  // setting ("# window_width = 1920 <- my old monitor").
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!ParseSettingLine(lines[i], false, key, value, &quoted)) continue;
    const auto stored = values.find(key);
    if (stored != values.end()) {
      if (last_active[key] != i) continue;
      const bool wants_quotes = quoted_keys.count(key) != 0 && !quoted;
      if (value != stored->second || wants_quotes) lines[i] = WrittenLine(key, stored->second);
      written.insert(key);
    } else if (removed.count(key) != 0) {
      lines[i] = "# " + TrimSettingText(lines[i]);
    }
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

std::string TextFileSettings::WriteLines() const {
  const std::string temporary = path + ".tmp";
  std::string why;
  FileHandle out(OpenUserFileStream(temporary, UserFileAccess::kWrite, &why));
  if (!out) return fmt::format("{} could not be created: {}", temporary, why);
  bool ok = true;
  int error = 0;
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size() ||
        std::fputc('\n', out.get()) == EOF) {
      ok = false;
      error = errno;
      break;
    }
  }
  if (std::fclose(out.release()) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !ReplaceFile(temporary, path)) {
    ok = false;
    error = errno;
  }
  if (ok) return {};
  // Whatever failed, no half-written temporary file is left beside the user's file.
  std::remove(temporary.c_str());
  return fmt::format("{} could not be written: {}", path, std::strerror(error));
}

bool TextFileSettings::Save() {
  save_error.clear();
  // A file that is there but could not be read holds lines we do not know: writing would
  // replace them.
  if (!load_error.empty()) {
    save_error = path + " could not be read";
    return false;
  }
  EditLinesForSave();
  save_error = WriteLines();
  return save_error.empty();
}

}  // namespace qlx
