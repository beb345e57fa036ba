#include "qlx/text_file_settings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "qlx/file_util.h"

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

bool ParseActiveSetting(std::string_view trimmed, std::string& key, std::string& value) {
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimSettingText(trimmed.substr(0, eq));
  if (key.empty() || key.find_first_of(" \t") != std::string::npos) return false;
  value = CutInlineComment(TrimSettingText(trimmed.substr(eq + 1)));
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
  const std::string trimmed = TrimSettingText(line);
  if (trimmed.empty()) return false;
  if (trimmed.front() != '#') return ParseActiveSetting(trimmed, key, value);
  if (!accept_commented) return false;
  return ParseActiveSetting(TrimSettingText(std::string_view(trimmed).substr(1)), key, value);
}

std::string FormatSettingLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += " = ";
  line += value;
  return line;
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
  values.insert_or_assign(WithoutLineBreaks(key), std::move(value));
}

void TextFileSettings::ResetToDefaults() {
  for (const auto& [key, value] : values) removed_keys.push_back(key);
  values.clear();
}

void TextFileSettings::EditLinesForSave() {
  std::set<std::string, std::less<>> written;
  const std::set<std::string, std::less<>> removed(removed_keys.begin(), removed_keys.end());
  std::string key, value;

  // Load honours the last active line of a key, so that is the line the value goes to;
  // earlier lines of the key are commented out so that what is saved reads back.
  std::map<std::string, std::size_t, std::less<>> last_active;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (ParseSettingLine(lines[i], false, key, value)) last_active[key] = i;
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!ParseSettingLine(lines[i], false, key, value) || written.count(key) != 0) continue;
    const auto stored = values.find(key);
    if (stored != values.end()) {
      if (last_active[key] != i) {
        lines[i] = "# " + TrimSettingText(lines[i]);
        continue;
      }
      if (value != stored->second) lines[i] = FormatSettingLine(key, stored->second);
      written.insert(key);
    } else if (removed.count(key) != 0) {
      lines[i] = "# " + TrimSettingText(lines[i]);
    }
  }

  for (std::string& line : lines) {
    const std::string trimmed = TrimSettingText(line);
    if (trimmed.empty() || trimmed.front() != '#') continue;
    if (!ParseSettingLine(trimmed, true, key, value) || written.count(key) != 0) continue;
    const auto stored = values.find(key);
    if (stored == values.end()) continue;
    line = FormatSettingLine(key, stored->second);
    written.insert(key);
  }

  bool marker_added = false;
  for (const auto& [k, v] : values) {
    if (written.count(k) != 0) continue;
    if (!marker_added) {
      if (!lines.empty() && !TrimSettingText(lines.back()).empty()) lines.emplace_back();
      lines.emplace_back(kMarkerLine);
      marker_added = true;
    }
    lines.push_back(FormatSettingLine(k, v));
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
