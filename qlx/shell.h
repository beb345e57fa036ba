#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlx {

// One entry of an open-file dialog's filter list; `pattern` holds wildcard patterns
// separated by semicolons, for example "*.iso;*.xex".
struct FileFilter {
  std::string name;
  std::string pattern;
};

// The zenity command lines behind the dialogs (argv, never a shell). The filters are offered
// in order, then "All files".
std::vector<std::string> OpenFileDialogCommand(std::string_view title, const std::vector<FileFilter>& filters);
std::vector<std::string> FolderDialogCommand(std::string_view title);
// The chosen path from zenity's exit code and output: empty on cancel or failure.
std::string DialogAnswer(int exit_code, std::string_view output);

// Chosen file, empty when cancelled or when no dialog program is available.
std::string ShowOpenFileDialog(std::string_view title, const std::vector<FileFilter>& filters);
// Chosen folder, empty when cancelled.
std::string ShowFolderDialog(std::string_view title);

// What ShowInExplorer starts for `path`: the file manager on the containing folder for a
// regular file, on the path itself otherwise. Throws on invalid UTF-8.
std::vector<std::string> ShowInExplorerCommand(std::string_view utf8_path);
void ShowInExplorer(std::string_view utf8_path);

// What OpenWithShell starts for `target`, or nothing when the target is refused: web
// addresses must be absolute http(s); other schemes (file:, javascript:, ...) are refused,
// since the target may come from outside input; anything else is opened as a local path.
std::optional<std::vector<std::string>> OpenWithShellCommand(std::string_view target);
void OpenWithShell(std::string_view target);

// Shift is down now (asked from the X server; false without a display).
bool IsShiftHeld();

#ifdef CVN_TEST_SEAMS
namespace testing {
// While recording, shell and dialog commands are stored instead of being started.
void RecordShellCommands(bool on);
std::vector<std::vector<std::string>> RecordedShellCommands();
// The answer the next dialogs give instead of asking the user (std::nullopt: ask for real).
void SetDialogAnswer(std::optional<std::string> answer);
// The Shift state IsShiftHeld reports (std::nullopt: ask the X server).
void SetShiftHeld(std::optional<bool> held);
}  // namespace testing
#endif

}  // namespace qlx
