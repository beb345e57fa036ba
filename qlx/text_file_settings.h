#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qlx/settings_store.h"

namespace qlx {

// Without leading and trailing blanks, tabs, CR and LF.
std::string TrimSettingText(std::string_view text);
// True when `line` is an active "key = value" line, or with `accept_commented` also a
// commented-out one ("# key = value"). `key` and `value` are meaningful only on true. A value in
// double quotes (with backslash escapes) or single quotes is read without its quotes; any other
// value ends at an inline comment (a blank, then '#').
bool ParseSettingLine(std::string_view line, bool accept_commented, std::string& key, std::string& value);
// The form a setting line is written in: "key = value".
std::string FormatSettingLine(std::string_view key, std::string_view value);
// A TOML basic string: backslash and double quote escaped, control characters other than tab
// as escapes, everything else (UTF-8 bytes too) unchanged.
std::string QuoteSettingValue(std::string_view text);
// The value as a line holds it: bare when it reads back unchanged (and `always_quote` is false),
// otherwise quoted, so that a blank at an end, " #", a leading quote or '#' survive a reload.
std::string EncodeSettingValue(std::string_view value, bool always_quote);

// A settings text file of "key = value" lines. Save edits the file line by line: the user's
// comments, blank lines and unknown lines stay; changed values are rewritten where they stand.
class TextFileSettings : public SettingsStore {
 public:
  // Creates the parent folders; writes `header` only when the file does not exist yet.
  TextFileSettings(const std::filesystem::path& file, std::string_view header);
  ~TextFileSettings() override = default;

  std::string Get(std::string_view key, std::string_view fallback) const override;
  // Line breaks in the key or value are dropped: they would split the line in the file. Save
  // quotes a value that would not read back bare.
  void Set(std::string_view key, std::string value) override;
  // Save always writes this value quoted (for settings whose readers want strings); its line
  // breaks are kept, as escapes.
  void SetQuoted(std::string_view key, std::string value);
  bool Save() override;
  void ResetToDefaults() override;

  std::string path;
  std::vector<std::string> lines;
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> removed_keys;
  std::set<std::string, std::less<>> quoted_keys;  // keys given through SetQuoted

 private:
  std::string WrittenLine(const std::string& key, const std::string& value) const;
  void Load();
  void EditLinesForSave();
  bool WriteLines() const;
};

// The file text as Load splits it: no byte-order mark, split at LF, one CR dropped per line.
std::vector<std::string> SplitSettingLines(std::string_view text);

}  // namespace qlx
