#include "qlx/text_file_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "qlx/file_io.h"
#include "qlx/file_replace.h"
#include "qlx/file_util.h"
#include "qlx/lock_file.h"
#include "rex/cvar.h"

namespace qlx {
namespace {

constexpr std::string_view kSettingBlanks = " \t\r\n";
constexpr std::string_view kMarkerLine = "# Set from the launcher";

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

// The whole file, or none with the reason in `why`. A missing file reads as empty text. The
// kit's reader does the reading, so both keep to one size limit.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  const int fd = OpenUserFile(path, UserFileAccess::kRead, &why);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = rex::cvar::ReadConfigFrom(fd, &why);
  ::close(fd);
  return text;
}

// Creates the file with `header`, but only when no file (and no link) is there: a second
// program starting at the same moment must not empty what the first one wrote.
void CreateWithHeader(const std::string& path, std::string_view header) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  WriteAll(fd, header.data(), header.size());
  ::close(fd);
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// `line` with the value at [begin, end) replaced by `value`; the key, the spacing and a
// comment after the value stay as the user wrote them.
std::string WithValue(std::string_view line, std::size_t begin, std::size_t end, std::string_view value) {
  std::string out(line.substr(0, begin));
  // "key =" with nothing after it gets the blank a written line has.
  if (begin == line.size() && !value.empty() && !out.empty() && !IsBlankOrTab(out.back())) out += ' ';
  out += value;
  const std::string_view rest = line.substr(end);
  // A bare value would take a '#' right after it into itself; a quoted one ends at its quote.
  if (!rest.empty() && rest.front() == '#' && !value.empty() && value.front() != '"') out += ' ';
  out += rest;
  return out;
}

// A comment holding exactly one setting line with one value ("# a = 2", "# a = \"x\"  # old"),
// as a reset leaves it; free text shaped like a setting ("# a = 1920 <- old monitor") is not one.
struct CommentedSetting {
  std::size_t hash = 0;  // where the '#' stands
  std::string inner;     // the text after it, trimmed
  rex::cvar::ConfigLine parsed;
};

std::optional<CommentedSetting> ReadCommentedSetting(std::string_view line) {
  CommentedSetting found;
  found.hash = line.find('#');
  if (found.hash == std::string_view::npos) return std::nullopt;
  found.inner = TrimSettingText(line.substr(found.hash + 1));
  found.parsed = rex::cvar::ParseConfigLine(found.inner);
  if (found.parsed.kind != rex::cvar::ConfigLineKind::kAssignment) return std::nullopt;
  if (!found.parsed.quoted && found.parsed.value.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return found;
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
  CreateWithHeader(path, header);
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
  values = ActiveSettingValues(lines);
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
  changed_keys.insert(clean_key);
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
  changed_keys.insert(clean_key);
  values.insert_or_assign(std::move(clean_key), std::move(value));
}

std::string TextFileSettings::EncodedValue(const std::string& key, const std::string& value) const {
  return EncodeSettingValue(value, quoted_keys.count(key) != 0);
}

std::string TextFileSettings::WrittenLine(const std::string& key, const std::string& value) const {
  return FormatSettingLine(key, EncodedValue(key, value));
}

void TextFileSettings::ResetToDefaults() {
  for (const auto& [key, value] : values) removed_keys.push_back(key);
  values.clear();
  quoted_keys.clear();
  changed_keys.clear();
}


namespace {

// What each line of a file is, read in order so the lines of a multi-line string are no
// settings.
struct LineLayout {
  enum class Kind { kOther, kActive, kCommented, kHeader };
  Kind kind = Kind::kOther;
  rex::cvar::ConfigLine active;             // kActive
  std::optional<CommentedSetting> comment;  // kCommented
};

std::vector<LineLayout> ReadLayout(const std::vector<std::string>& lines) {
  std::vector<LineLayout> layout(lines.size());
  rex::cvar::ConfigLineReader reader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    rex::cvar::ConfigLine line = reader.Read(lines[i]);
    LineLayout& info = layout[i];
    if (line.kind == rex::cvar::ConfigLineKind::kAssignment || line.kind == rex::cvar::ConfigLineKind::kNoValue) {
      info.kind = LineLayout::Kind::kActive;
      info.active = std::move(line);
    } else if (line.kind == rex::cvar::ConfigLineKind::kSection) {
      info.kind = LineLayout::Kind::kHeader;
    } else if (line.kind == rex::cvar::ConfigLineKind::kComment) {
      info.comment = ReadCommentedSetting(lines[i]);
      if (info.comment) info.kind = LineLayout::Kind::kCommented;
    }
  }
  return layout;
}

std::size_t FirstHeader(const std::vector<LineLayout>& layout) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].kind == LineLayout::Kind::kHeader) return i;
  }
  return layout.size();
}

// Where keys new to the file go: at the end, or before the first table header (and the
// comment lines right above it, which describe the table), so no reader takes them for the
// table's.
std::size_t AppendPosition(const std::vector<std::string>& lines, const std::vector<LineLayout>& layout) {
  std::size_t at = FirstHeader(layout);
  if (at == lines.size()) return at;
  while (at > 0 && TrimSettingText(lines[at - 1]).rfind('#', 0) == 0) --at;
  return at;
}

}  // namespace

SettingValues ActiveSettingValues(const std::vector<std::string>& lines) {
  SettingValues values;
  for (const LineLayout& info : ReadLayout(lines)) {
    if (info.kind == LineLayout::Kind::kActive) values.insert_or_assign(info.active.key, info.active.value);
  }
  return values;
}

void TextFileSettings::EditLinesForSave() {
  const std::vector<LineLayout> layout = ReadLayout(lines);
  std::set<std::string, std::less<>> written;
  const std::set<std::string, std::less<>> removed(removed_keys.begin(), removed_keys.end());

  // Load honours the last active line of a key, so that is the line the value goes to; the
  // user's earlier lines of the key stay as they are.
  std::map<std::string, std::size_t, std::less<>> last_active;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].kind == LineLayout::Kind::kActive) last_active[layout[i].active.key] = i;
  }

  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].kind != LineLayout::Kind::kActive) continue;
    const rex::cvar::ConfigLine& line = layout[i].active;
    const auto stored = values.find(line.key);
    if (stored != values.end()) {
      if (last_active[line.key] != i) continue;
      const bool wants_quotes = quoted_keys.count(line.key) != 0 && !line.quoted;
      if (line.value != stored->second || wants_quotes) {
        lines[i] = WithValue(lines[i], line.value_begin, line.value_end, EncodedValue(line.key, stored->second));
      }
      written.insert(line.key);
    } else if (removed.count(line.key) != 0) {
      lines[i] = "# " + TrimSettingText(lines[i]);
    }
  }

  // A setting a reset commented out comes back where it stood, with its comment; only outside
  // tables, where the file's own keys are.
  const std::size_t first_header = FirstHeader(layout);
  for (std::size_t i = 0; i < first_header; ++i) {
    if (layout[i].kind != LineLayout::Kind::kCommented) continue;
    const CommentedSetting& comment = *layout[i].comment;
    const auto stored = values.find(comment.parsed.key);
    if (stored == values.end() || written.count(stored->first) != 0) continue;
    lines[i] = lines[i].substr(0, comment.hash) + WithValue(comment.inner, comment.parsed.value_begin,
                                                            comment.parsed.value_end,
                                                            EncodedValue(stored->first, stored->second));
    written.insert(stored->first);
  }

  std::vector<std::string> block;
  for (const auto& [k, v] : values) {
    if (written.count(k) == 0) block.push_back(WrittenLine(k, v));
  }
  if (block.empty()) return;
  const std::size_t at = AppendPosition(lines, layout);
  block.insert(block.begin(), std::string(kMarkerLine));
  if (at > 0 && !TrimSettingText(lines[at - 1]).empty()) block.insert(block.begin(), std::string());
  if (at < lines.size()) block.emplace_back();
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
}

void TextFileSettings::TakeChangesOfOthers(std::vector<std::string> file_lines) {
  SettingValues merged = ActiveSettingValues(file_lines);
  for (const std::string& key : changed_keys) {
    const auto mine = values.find(key);
    if (mine != values.end()) merged.insert_or_assign(key, mine->second);
  }
  for (const std::string& key : removed_keys) {
    if (changed_keys.count(key) == 0) merged.erase(key);
  }
  values = std::move(merged);
  lines = std::move(file_lines);
}

std::string TextFileSettings::FileText() const {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

namespace {

// Why nothing can be written at `target` (the file a save replaces), or empty: a folder or a
// FIFO stands there, the file may not be written (read-only, immutable), or its folder takes no
// new file (the temporary file and the lock are made beside it).
std::string WriteRefusal(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return fmt::format("it is read-only ({})", std::strerror(errno));
    }
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fmt::format("no file can be made in {} ({})", PathToUtf8(folder), std::strerror(errno));
  }
  return {};
}

}  // namespace

bool TextFileSettings::Save() {
  save_error.clear();
  const std::filesystem::path target = ResolveSaveTarget(std::filesystem::path(path), &save_error);
  if (target.empty()) return false;
  // Said before a failed read: what the user must mend is the place the file goes.
  if (const std::string refusal = WriteRefusal(target); !refusal.empty()) {
    save_error = fmt::format("{} could not be written: {}", path, refusal);
    return false;
  }
  // A file that is there but could not be read holds lines we do not know: writing would
  // replace them.
  if (!load_error.empty()) {
    save_error = path + " could not be read";
    return false;
  }
  // From the re-read to the rename the file is this program's alone: a second program saving
  // at the same moment waits, then reads this one's result and adds to it.
  const LockFile lock = LockFile::Take(LockFileFor(target), LockFile::KeptBesideAFile());
  if (!lock.held()) {
    save_error = fmt::format("{} could not be written: {}", path, lock.ErrorText());
    return false;
  }
  std::string why;
  std::optional<std::string> current = ReadWholeFile(PathToUtf8(target), why);
  if (!current) {
    save_error = fmt::format("{} could not be read: {}", path, why);
    return false;
  }
  TakeChangesOfOthers(SplitSettingLines(*current));
  EditLinesForSave();
  const std::string text = FileText();
  if (text.size() > rex::cvar::kMaxConfigFileBytes) {
    save_error = fmt::format("{} would grow past {} MiB, more than the programs read at start", path,
                             rex::cvar::kMaxConfigFileBytes >> 20);
    return false;
  }
  save_error = ReplaceFileOrError(target, text);
  if (!save_error.empty()) return false;
  changed_keys.clear();
  removed_keys.clear();
  return true;
}

}  // namespace qlx
