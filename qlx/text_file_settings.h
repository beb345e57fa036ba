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

using SettingValues = std::map<std::string, std::string, std::less<>>;

// A settings text file of "key = value" lines. Save edits the file line by line: the user's
// comments, blank lines and unknown lines stay; a changed value is rewritten where it stands,
// keeping the line's spacing and comment; a setting a reset commented out comes back in its
// place; new keys go under a marker comment before the first table header. Several programs
// may save one file at once: each save locks "<file>.lock" beside it, reads the file again and
// applies only its own changes, so no save undoes another's.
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
  // Never writes over a file that is there but could not be read, through a link that leads
  // nowhere, or past the size the programs read at start: false, with `save_error` saying so.
  // A link is written through: the file it leads to is replaced.
  bool Save() override;
  void ResetToDefaults() override;

  std::string path;
  std::vector<std::string> lines;
  SettingValues values;
  std::vector<std::string> removed_keys;
  std::set<std::string, std::less<>> quoted_keys;  // keys given through SetQuoted
  std::string load_error;  // why an existing file could not be read; empty when it was (or is missing)

 private:
  std::string EncodedValue(const std::string& key, const std::string& value) const;
  std::string WrittenLine(const std::string& key, const std::string& value) const;
  void Load();
  // The file as it is now, with this store's own changes over it.
  void TakeChangesOfOthers(std::vector<std::string> file_lines);
  void EditLinesForSave();
  std::string FileText() const;

  std::set<std::string, std::less<>> changed_keys;  // given through Set since the last save
};

// The values of a file's active setting lines, the last of a repeated key winning; the lines
// of a multi-line string are not read.
SettingValues ActiveSettingValues(const std::vector<std::string>& lines);

// The file text as Load splits it: no byte-order mark, split at LF, one CR dropped per line.
std::vector<std::string> SplitSettingLines(std::string_view text);

}  // namespace qlx
