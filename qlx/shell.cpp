#include "qlx/shell.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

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

std::string RunDialog(const std::vector<std::string>& argv) {
#ifdef CVN_TEST_SEAMS
  {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    if (g_recording) g_recorded.push_back(argv);
    if (g_dialog_answer) return *g_dialog_answer;
  }
#endif
  const ProcessOutput run = RunAndCapture(argv);
  if (!run.started) return {};
  return DialogAnswer(run.exit_code, run.out);
}

std::string ZenityPatterns(std::string_view pattern) {
  std::string out;
  std::size_t start = 0;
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
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A leading '-' would read as an option of the opener.
std::string NotAnOption(std::string path) {
  if (!path.empty() && path.front() == '-') return "./" + path;
  return path;
}

}  // namespace

#ifdef CVN_TEST_SEAMS
namespace testing {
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

std::string ShowOpenFileDialog(std::string_view title, const std::vector<FileFilter>& filters) {
  return RunDialog(OpenFileDialogCommand(title, filters));
}

std::string ShowFolderDialog(std::string_view title) { return RunDialog(FolderDialogCommand(title)); }

std::vector<std::string> ShowInExplorerCommand(std::string_view utf8_path) {
  const std::filesystem::path path = PathFromUtf8(utf8_path);
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    // xdg-open cannot select a file: open its folder instead.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    return {"xdg-open", NotAnOption(folder.string())};
  }
  return {"xdg-open", NotAnOption(std::string(utf8_path))};
}

void ShowInExplorer(std::string_view utf8_path) { StartShellCommand(ShowInExplorerCommand(utf8_path)); }

std::optional<std::vector<std::string>> OpenWithShellCommand(std::string_view target) {
  if (target.empty() || HasControlCharacter(target)) return std::nullopt;
  if (StartsWithNoCase(target, "https://") || StartsWithNoCase(target, "http://")) {
    const std::size_t host = target.find("//") + 2;
    if (host >= target.size() || target[host] == '/') return std::nullopt;
    return std::vector<std::string>{"xdg-open", std::string(target)};
  }
  if (HasUrlScheme(target)) return std::nullopt;
  return std::vector<std::string>{"xdg-open", NotAnOption(std::string(target))};
}

void OpenWithShell(std::string_view target) {
  if (auto argv = OpenWithShellCommand(target)) StartShellCommand(*argv);
}

bool IsShiftHeld() {
#ifdef CVN_TEST_SEAMS
  {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    if (g_shift_held) return *g_shift_held;
  }
#endif
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  bool held = false;
  for (KeySym sym : {XK_Shift_L, XK_Shift_R}) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) held = true;
  }
  XCloseDisplay(display);
  return held;
}

}  // namespace qlx
