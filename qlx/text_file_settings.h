#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qlx/settings_store.h"

namespace qlx {

// Without leading and trailing blanks, tabs, CR and LF.
std::string TrimSettingText(std::string_view text);
// True when `line` is an active "key = value" line, or with `accept_commented` also a
// commented-out one ("# key = value"). `key` and `value` are meaningful only on true.
bool ParseSettingLine(std::string_view line, bool accept_commented, std::string& key, std::string& value);
// The form a setting line is written in: "key = value".
std::string FormatSettingLine(std::string_view key, std::string_view value);

// A settings text file of "key = value" lines. Save edits the file line by line: the user's
// comments, blank lines and unknown lines stay; changed values are rewritten where they stand.
class TextFileSettings : public SettingsStore {
 public:
  // Creates the parent folders; writes `header` only when the file does not exist yet.
  TextFileSettings(const std::filesystem::path& file, std::string_view header);
  ~TextFileSettings() override = default;

  std::string Get(std::string_view key, std::string_view fallback) const override;
  // Line breaks in the key or value are dropped: they would split the line in the file.
  void Set(std::string_view key, std::string value) override;
  bool Save() override;
  void ResetToDefaults() override;

  std::string path;
  std::vector<std::string> lines;
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> removed_keys;

 private:
  void Load();
  void EditLinesForSave();
  bool WriteLines() const;
};

// The file text as Load splits it: no byte-order mark, split at LF, one CR dropped per line.
std::vector<std::string> SplitSettingLines(std::string_view text);

}  // namespace qlx
