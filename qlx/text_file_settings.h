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
// commented-out one ("# key = value"), read by the kit's configuration line reader, so a line
// counts as a setting exactly when it is loaded as one. A key without a value ("key =") is a
// setting with an empty value. `key`, `value` and `quoted` are meaningful only on true.
bool ParseSettingLine(std::string_view line, bool accept_commented, std::string& key, std::string& value,
                      bool* quoted = nullptr);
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
  // With `always_quote`, Save writes this value quoted (for settings whose readers want
  // strings); otherwise as Set does. Its line breaks are kept, as escapes.
  void SetQuoted(std::string_view key, std::string value, bool always_quote = true);
  // Never writes over a file that is there but could not be read: false, with `save_error`
  // saying so.
  bool Save() override;
  void ResetToDefaults() override;

  std::string path;
  std::vector<std::string> lines;
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> removed_keys;
  std::set<std::string, std::less<>> quoted_keys;  // keys given through SetQuoted
  std::string load_error;  // why an existing file could not be read; empty when it was (or is missing)

 private:
  std::string WrittenLine(const std::string& key, const std::string& value) const;
  void Load();
  void EditLinesForSave();
  // Empty on success, else what failed.
  std::string WriteLines() const;
};

// The file text as Load splits it: no byte-order mark, split at LF, one CR dropped per line.
std::vector<std::string> SplitSettingLines(std::string_view text);

}  // namespace qlx
