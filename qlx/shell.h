#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// The dialog's command attached to the program's window (X11 window id; 0 leaves it free):
// zenity then stays above that window and is modal to it.
std::vector<std::string> AttachedToWindow(std::vector<std::string> argv, uint64_t window);

inline constexpr const char* kNoDialogProgramText =
    "The file dialog needs zenity, which is not installed. Install the zenity package and try again.";

// An open-file or folder dialog running as a child process while the program goes on drawing:
// started once, then polled every frame until it ends. Its end is the program's to end when the
// dialog object goes first.
class FileDialog {
 public:
  enum class State { kIdle, kOpen, kChosen, kCancelled, kFailed };

  FileDialog() = default;
  ~FileDialog();
  FileDialog(const FileDialog&) = delete;
  FileDialog& operator=(const FileDialog&) = delete;

  // False, with the state kFailed and error(), when no dialog could be shown (no zenity).
  bool OpenFile(std::string_view title, const std::vector<FileFilter>& filters, uint64_t parent_window);
  bool OpenFolder(std::string_view title, uint64_t parent_window);
  // Without blocking: kOpen while the dialog shows, then kChosen with answer(), kCancelled or
  // kFailed with error(). A finished state is reported once; the dialog is idle again after it.
  State Poll();
  bool is_open() const { return state_ == State::kOpen; }
  const std::string& answer() const { return answer_; }
  const std::string& error() const { return error_; }
  // Ends an open dialog's program (the answer is dropped).
  void Close();

 private:
  bool Start(const std::vector<std::string>& argv);
  void ReadOutput();
  State Finish(State state);

  State state_ = State::kIdle;
  int pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
  std::string answer_;
  std::string error_;
};

// Ends the programs of every dialog still open: for a process about to end at once.
void EndOpenDialogs();

// What ShowInExplorer starts for `path`: the file manager on the containing folder for a
// regular file, on the path itself otherwise. Throws on invalid UTF-8.
std::vector<std::string> ShowInExplorerCommand(std::string_view utf8_path);

// What became of the file manager started for a path: it runs on its own, and its end is read
// without waiting. An opener that cannot start, or ends with an error (xdg-open's 3: no program
// opens folders), has failed.
class ShellOpen {
 public:
  enum class State { kRunning, kOpened, kFailed };
  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  // Why it failed ("xdg-open ended with code 3"), once the state is kFailed.
  const std::string& failure() const { return failure_; }
  void Finish(State state, std::string failure);

 private:
  std::atomic<int> state_{static_cast<int>(State::kRunning)};
  std::string failure_;
};
// Why an opener failed, from its spawn error (0: it started) and its exit code; empty when it
// opened.
std::string ShellOpenFailure(const std::string& program, int spawn_error, int exit_code);
// Throws on invalid UTF-8.
std::shared_ptr<const ShellOpen> ShowInExplorer(std::string_view utf8_path);

// What OpenWithShell starts for `target`, or nothing when the target is refused: web
// addresses must be absolute http(s); other schemes (file:, javascript:, ...) are refused,
// since the target may come from outside input; anything else is opened as a local path.
std::optional<std::vector<std::string>> OpenWithShellCommand(std::string_view target);
void OpenWithShell(std::string_view target);
// OpenWithShell whose end is watched as ShowInExplorer's; null when the target is refused.
std::shared_ptr<const ShellOpen> OpenLinkWatched(std::string_view target);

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
