/*
 * Runs desktop helpers as child processes: zenity for file dialogs and xdg-open for paths and
 * links; it also asks the X server about Shift. Pure functions build each argument vector and
 * separate ones start it. A FileDialog owns its child from Start until Poll or Close passes
 * through Finish, and the blocking Show functions loop over the same Poll. A watched opener
 * reports through a ShellOpen shared between the caller and the exit callback. With
 * CVN_TEST_SEAMS, state under one lock can record commands and supply answers.
 */
#include "qlx/shell.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "qlx/file_util.h"
#include "qlx/process.h"

namespace qlx {
namespace {

#ifdef CVN_TEST_SEAMS
std::mutex g_seam_lock;
bool g_recording = false;
std::vector<std::vector<std::string>> g_recorded;
std::optional<std::string> g_dialog_answer;
std::optional<bool> g_shift_held;

// True when the command was recorded instead of being run.
bool RecordInstead(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  if (!g_recording) return false;
  g_recorded.push_back(argv);
  return true;
}
#endif

void StartShellCommand(const std::vector<std::string>& argv) {
#ifdef CVN_TEST_SEAMS
  if (RecordInstead(argv)) return;
#endif
  SpawnDetached(argv);  // the shell's outcome is not reported, as on Windows
}


// Zenity separates patterns with spaces. Empty pieces are dropped, so "*.iso;;*.xex;" becomes
// "*.iso *.xex".
std::string ZenityPatterns(std::string_view pattern) {
  std::string out;
  std::size_t start = 0;
  // The bound includes size() because a trailing semicolon leaves start there, where substr is
  // still valid and gives an empty piece.
  while (start <= pattern.size()) {
    const std::size_t semi = pattern.find(';', start);
    const std::string_view one = pattern.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (!one.empty()) {
      if (!out.empty()) out += ' ';
      out += one;
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// Only the text is lowered, so the prefix must be passed in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "scheme:" at the front, as in RFC 3986; a Windows drive letter is not a scheme.
bool HasUrlScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  // In "C:\games" the colon is at index 1, so it stays a path; "file:" has it at 4 and goes on to
  // the character checks.
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A slash or space before the colon ends the match, so "dir/a:b" is a path.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A leading '-' would read as an option of the opener.
std::string NotAnOption(std::string path) {
  if (!path.empty() && path.front() == '-') return "./" + path;
  return path;
}

// The process ids of the dialogs open now, for EndOpenDialogs.
std::mutex g_open_dialogs_lock;
std::vector<int> g_open_dialogs;

// Start adds the pid and Finish removes it. Removing a pid that is no longer listed does nothing,
// which happens once EndOpenDialogs has cleared the list.
void NoteDialogOpen(int pid, bool open) {
  std::lock_guard<std::mutex> guard(g_open_dialogs_lock);
  if (open) {
    g_open_dialogs.push_back(pid);
  } else {
    g_open_dialogs.erase(std::remove(g_open_dialogs.begin(), g_open_dialogs.end(), pid), g_open_dialogs.end());
  }
}

// Exit code 1 is zenity's Cancel (and a closed dialog); others are failures.
constexpr int kDialogCancelled = 1;

}  // namespace

#ifdef CVN_TEST_SEAMS
namespace testing {
// Switching either way clears the list, so read the recorded commands before turning recording
// off.
void RecordShellCommands(bool on) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  g_recording = on;
  g_recorded.clear();
}
std::vector<std::vector<std::string>> RecordedShellCommands() {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  return g_recorded;
}
void SetDialogAnswer(std::optional<std::string> answer) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  g_dialog_answer = std::move(answer);
}
void SetShiftHeld(std::optional<bool> held) {
  std::lock_guard<std::mutex> guard(g_seam_lock);
  g_shift_held = held;
}
}  // namespace testing
#endif

std::vector<std::string> OpenFileDialogCommand(std::string_view title, const std::vector<FileFilter>& filters) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + std::string(title)};
  for (const FileFilter& f : filters) {
    // The label keeps the pattern as given and the part after the bar is what zenity matches:
    // "Discs" with "*.iso;*.xex" gives "Discs (*.iso;*.xex) | *.iso *.xex".
    argv.push_back("--file-filter=" + f.name + " (" + f.pattern + ") | " + ZenityPatterns(f.pattern));
  }
  argv.push_back("--file-filter=All files | *");
  return argv;
}

std::vector<std::string> FolderDialogCommand(std::string_view title) {
  return {"zenity", "--file-selection", "--directory", "--title=" + std::string(title)};
}

std::string DialogAnswer(int exit_code, std::string_view output) {
  if (exit_code != 0) return {};
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
  // One path is asked for; more than one line means something else answered.
  if (output.find('\n') != std::string_view::npos) return {};
  return std::string(output);
}

namespace {
// For a caller with nothing to draw meanwhile: the dialog polled until it ends.
std::string WaitForAnswer(FileDialog& dialog) {
  // Only kOpen keeps the loop going, with a 20 ms pause so that waiting does not spin. Cancelled,
  // failed and idle all give an empty string.
  for (;;) {
    switch (dialog.Poll()) {
      case FileDialog::State::kOpen:
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      case FileDialog::State::kChosen:
        return dialog.answer();
      default:
        return {};
    }
  }
}
}  // namespace

std::string ShowOpenFileDialog(std::string_view title, const std::vector<FileFilter>& filters) {
  FileDialog dialog;
  return dialog.OpenFile(title, filters, 0) ? WaitForAnswer(dialog) : std::string();
}

std::string ShowFolderDialog(std::string_view title) {
  FileDialog dialog;
  return dialog.OpenFolder(title, 0) ? WaitForAnswer(dialog) : std::string();
}

std::vector<std::string> AttachedToWindow(std::vector<std::string> argv, uint64_t window) {
  if (window != 0) {
    argv.push_back("--attach=" + std::to_string(window));
    argv.push_back("--modal");
  }
  return argv;
}

// Without this the child would outlive its owner and never be waited for.
FileDialog::~FileDialog() { Close(); }

bool FileDialog::OpenFile(std::string_view title, const std::vector<FileFilter>& filters, uint64_t parent_window) {
  return Start(AttachedToWindow(OpenFileDialogCommand(title, filters), parent_window));
}

bool FileDialog::OpenFolder(std::string_view title, uint64_t parent_window) {
  return Start(AttachedToWindow(FolderDialogCommand(title), parent_window));
}

bool FileDialog::Start(const std::vector<std::string>& argv) {
  // Ending an earlier dialog first keeps one object to one child, and leaves pid_ and output_fd_
  // at -1 for what follows.
  Close();
  output_.clear();
  answer_.clear();
  error_.clear();
#ifdef CVN_TEST_SEAMS
  {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    if (g_recording) g_recorded.push_back(argv);
    if (g_dialog_answer) {
      // Answered at the first poll, as a dialog the user closes at once.
      answer_ = *g_dialog_answer;
      // Open with pid_ still -1 is how Poll recognises an answer supplied by a test.
      state_ = State::kOpen;
      return true;
    }
  }
#endif
  const SpawnedProgram program = SpawnWithOutput(argv);
  if (program.pid < 0) {
    state_ = State::kFailed;
    error_ = program.error == ENOENT ? kNoDialogProgramText
                                     : "The file dialog could not be started: " + std::string(std::strerror(program.error));
    return false;
  }
  pid_ = program.pid;
  output_fd_ = program.output_fd;
  state_ = State::kOpen;
  NoteDialogOpen(pid_, true);
  return true;
}

// Drains what the dialog has written, stopping at the end of output or at any error but an
// interrupted read. Past 64 KiB it goes on reading and discards the data, so the dialog is not
// held up by unread output. The size is tested before appending, so output_ can pass the limit by
// part of one chunk.
void FileDialog::ReadOutput() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(output_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    // One path is asked for; anything beyond a generous path length is not an answer.
    if (output_.size() < (1u << 16)) output_.append(chunk, static_cast<size_t>(got));
  }
}

// Releases the descriptor and the pid and goes idle, but returns the state it was given. That is
// why a result is seen by one Poll only. Callers must have waited for the child first, since the
// pid is forgotten here.
FileDialog::State FileDialog::Finish(State state) {
  if (output_fd_ >= 0) ::close(output_fd_);
  output_fd_ = -1;
  // A pid that has been waited for may be reused by the system; leaving it listed would let a
  // later EndOpenDialogs signal an unrelated process.
  if (pid_ > 0) NoteDialogOpen(pid_, false);
  pid_ = -1;
  state_ = State::kIdle;
  return state;
}

FileDialog::State FileDialog::Poll() {
  // Covers a failed start, which never reached kOpen: kFailed is reported once and the next poll
  // gives kIdle.
  if (state_ != State::kOpen) {
    const State reported = state_;
    if (state_ == State::kFailed) state_ = State::kIdle;
    return reported;
  }
  if (pid_ < 0) return Finish(answer_.empty() ? State::kCancelled : State::kChosen);  // the test seam
  // Reading on every poll keeps the output moving while the dialog is still up.
  ReadOutput();
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  // With WNOHANG, 0 means the child exists but has not ended.
  if (done == 0) return State::kOpen;
  // The child may have written its path between the first read and its exit, so the rest is
  // collected before the descriptor is closed.
  ReadOutput();
  // A child killed by a signal has no exit code, so this test must come before WEXITSTATUS.
  if (done < 0 || !WIFEXITED(status)) {
    error_ = "The file dialog ended unexpectedly.";
    return Finish(State::kFailed);
  }
  const int code = WEXITSTATUS(status);
  if (code == kDialogCancelled) return Finish(State::kCancelled);
  if (code != 0) {
    error_ = "The file dialog could not be shown (zenity ended with code " + std::to_string(code) + ").";
    return Finish(State::kFailed);
  }
  answer_ = DialogAnswer(code, output_);
  // Exit code 0 with no usable single path counts as cancelled.
  return Finish(answer_.empty() ? State::kCancelled : State::kChosen);
}

// Asks the child to end and then blocks until it has, which also reaps it. An interrupted wait is
// repeated.
void FileDialog::Close() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A dialog answered by a test is open without a pid, hence both conditions. A leftover kFailed
  // skips Finish and is reset by the next line.
  if (state_ == State::kOpen || pid_ > 0) Finish(State::kIdle);
  state_ = State::kIdle;
}

// Signals the children without waiting for them, so it returns at once. FileDialog objects keep
// their pids and still do their own waiting.
void EndOpenDialogs() {
  std::lock_guard<std::mutex> guard(g_open_dialogs_lock);
  for (const int pid : g_open_dialogs) ::kill(pid, SIGTERM);
  g_open_dialogs.clear();
}

std::vector<std::string> ShowInExplorerCommand(std::string_view utf8_path) {
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  std::error_code ec;
  // The error_code overload returns false for a missing or unreadable path instead of throwing,
  // and such a path is then passed on as it is.
  if (std::filesystem::is_regular_file(path, ec)) {
    // xdg-open cannot select a file: open its folder instead.
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "game.iso" has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    return {"xdg-open", NotAnOption(folder.string())};
  }
  return {"xdg-open", NotAnOption(std::string(utf8_path))};
}

// The text is written before the release store, so a thread that sees kFailed through state() also
// sees the whole of failure_. Reading failure() earlier has no such guarantee.
void ShellOpen::Finish(State state, std::string failure) {
  failure_ = std::move(failure);
  state_.store(static_cast<int>(state), std::memory_order_release);
}

// The spawn error is judged first, and the exit code counts only when it is 0. A negative exit
// code stands for an end without a usable code.
std::string ShellOpenFailure(const std::string& program, int spawn_error, int exit_code) {
  if (spawn_error == ENOENT) return program + " is not installed";
  if (spawn_error != 0) return program + " could not be started: " + std::strerror(spawn_error);
  if (exit_code == 0) return {};
  if (exit_code < 0) return program + " ended unexpectedly";
  return program + " ended with code " + std::to_string(exit_code);
}

namespace {

// Starts an opener whose end is read later, without waiting for it.
std::shared_ptr<const ShellOpen> StartWatchedOpen(const std::vector<std::string>& argv) {
  auto open = std::make_shared<ShellOpen>();
#ifdef CVN_TEST_SEAMS
  if (RecordInstead(argv)) {
    open->Finish(ShellOpen::State::kOpened, {});
    return open;
  }
#endif
  const std::string program = argv.front();
  // The callback holds its own reference to the ShellOpen, so a caller may drop the returned
  // pointer while the opener still runs.
  const int error = SpawnWatched(argv, [open, program](int exit_code) {
    const std::string why = ShellOpenFailure(program, 0, exit_code);
    open->Finish(why.empty() ? ShellOpen::State::kOpened : ShellOpen::State::kFailed, why);
  });
  // When nothing was started the result is set here; the -1 is not looked at because error is not
  // 0.
  if (error != 0) open->Finish(ShellOpen::State::kFailed, ShellOpenFailure(program, error, -1));
  return open;
}

}  // namespace

std::shared_ptr<const ShellOpen> ShowInExplorer(std::string_view utf8_path) {
  return StartWatchedOpen(ShowInExplorerCommand(utf8_path));
}

std::optional<std::vector<std::string>> OpenWithShellCommand(std::string_view target) {
  if (target.empty() || HasControlCharacter(target)) return std::nullopt;
  if (StartsWithNoCase(target, "https://") || StartsWithNoCase(target, "http://")) {
    const std::size_t host = target.find("//") + 2;
    if (host >= target.size() || target[host] == '/') return std::nullopt;
    return std::vector<std::string>{"xdg-open", std::string(target)};
  }
  // Tested after the web prefixes, so "http:foo", which lacks the slashes, is refused here along
  // with "file:" and the like.
  if (HasUrlScheme(target)) return std::nullopt;
  return std::vector<std::string>{"xdg-open", NotAnOption(std::string(target))};
}

void OpenWithShell(std::string_view target) {
  // A refused target is dropped without notice; OpenLinkWatched tells the caller by returning
  // null.
  if (auto argv = OpenWithShellCommand(target)) StartShellCommand(*argv);
}

std::shared_ptr<const ShellOpen> OpenLinkWatched(std::string_view target) {
  std::optional<std::vector<std::string>> argv = OpenWithShellCommand(target);
  return argv ? StartWatchedOpen(*argv) : nullptr;
}

bool IsShiftHeld() {
#ifdef CVN_TEST_SEAMS
  {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    if (g_shift_held) return *g_shift_held;
  }
#endif
  // Each call opens and closes its own connection, so no display has to be passed in.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  bool held = false;
  for (KeySym sym : {XK_Shift_L, XK_Shift_R}) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    // The key map has one bit per key code: code 50 is bit 2 of byte 6. Code 0 means the symbol is
    // on no key and must not be looked up.
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) held = true;
  }
  XCloseDisplay(display);
  return held;
}

}  // namespace qlx
