// Message boxes over no window: their text fitted to the screen, and a box that the signals
// which end a program close with it.
#include <SDL2/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

#include "platform/platform.h"

namespace cvn {

namespace {

// The X11 message box draws its text in a 12-point font, about 7 pixels a character, and is as
// wide as its longest line: three fifths of the screen leave room for its frame and buttons.
constexpr int kMessageCharacterPixels = 7;
constexpr size_t kMinMessageColumns = 40;
constexpr size_t kMaxMessageColumns = 100;  // a longer line is hard to read on any screen

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CodePoints(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// Byte length of the first `count` code points of `text` (all of it when shorter).
size_t PrefixBytes(std::string_view text, size_t count) {
  size_t bytes = 0;
  for (size_t seen = 0; bytes < text.size(); ++bytes) {
    if (!IsContinuationByte(text[bytes]) && seen++ == count) break;
  }
  return bytes;
}

// One line of the text (no line break in it) into lines of at most `columns` code points.
void WrapLine(std::string_view line, size_t columns, std::string& out) {
  while (CodePoints(line) > columns) {
    const size_t fits = PrefixBytes(line, columns);
    size_t cut = line.rfind(' ', fits);
    size_t next = cut;
    if (cut == std::string_view::npos || cut == 0) {
      // One long word: after its last '/' that fits, else at the column.
      cut = line.rfind('/', fits - 1);
      cut = cut == std::string_view::npos || cut == 0 ? fits : cut + 1;
      next = cut;
    } else {
      next = cut + 1;  // the blank goes
    }
    out.append(line.substr(0, cut));
    out.push_back('\n');
    line.remove_prefix(next);
  }
  out.append(line);
}

}  // namespace

std::string WrapMessageText(std::string_view text, size_t columns) {
  columns = std::max<size_t>(columns, 1);
  std::string out;
  while (true) {
    const size_t end = text.find('\n');
    WrapLine(text.substr(0, end), columns, out);
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
  return out;
}

size_t MessageBoxColumns(int screen_width) {
  if (screen_width <= 0) return kMaxMessageColumns;
  const size_t fits = static_cast<size_t>(screen_width) * 3 / 5 / kMessageCharacterPixels;
  return std::clamp(fits, kMinMessageColumns, kMaxMessageColumns);
}

namespace {

// The signals that end a program from outside: a service manager, a terminal's Ctrl+C, a closed
// terminal.
constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};
constexpr long kWaitStepNanoseconds = 20'000'000;

volatile sig_atomic_t end_signal = 0;

void NoteEndSignal(int signal_number) { end_signal = signal_number; }

struct HeldSignals {
  std::array<struct sigaction, kEndSignals.size()> previous{};
  std::array<bool, kEndSignals.size()> caught{};
};

// A signal the program was started to ignore (nohup) stays ignored.
HeldSignals CatchEndSignals() {
  HeldSignals held;
  struct sigaction action {};
  action.sa_handler = NoteEndSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    if (sigaction(kEndSignals[i], nullptr, &held.previous[i]) != 0 || held.previous[i].sa_handler == SIG_IGN) continue;
    held.caught[i] = sigaction(kEndSignals[i], &action, nullptr) == 0;
  }
  return held;
}

void ReleaseEndSignals(const HeldSignals& held) {
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    if (held.caught[i]) sigaction(kEndSignals[i], &held.previous[i], nullptr);
  }
}

void ShowBoxHere(const char* title, const std::string& text) {
  int width = 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) width = bounds.w;
  }
  const std::string wrapped = WrapMessageText(text, MessageBoxColumns(width));
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, wrapped.c_str(), nullptr);
}

pid_t box_process = 0;

// In the process SDL forks to draw the box: it ends with the box's process.
void EndWithTheBoxProcess() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != box_process) _exit(1);
}

// The box's process: a group of its own, since SDL shows the box from a process it forks in turn
// and a signal must close that one too; it ends with this program, however that ends (a SIGKILL
// included), and what SDL forks ends with it.
[[noreturn]] void RunBoxProcess(pid_t parent, const char* title, const std::string& text) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  box_process = getpid();
  pthread_atfork(nullptr, nullptr, EndWithTheBoxProcess);
  for (const int signal_number : kEndSignals) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ShowBoxHere(title, text);
  _exit(0);
}

void CloseBoxProcess(pid_t box) {
  if (kill(-box, SIGKILL) != 0) kill(box, SIGKILL);
  while (waitpid(box, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int ShowErrorMessageBox(const char* title, const std::string& text) {
  end_signal = 0;
  const HeldSignals held = CatchEndSignals();
  const pid_t parent = getpid();
  const pid_t box = fork();
  if (box == 0) RunBoxProcess(parent, title, text);
  if (box < 0) {
    ReleaseEndSignals(held);
    ShowBoxHere(title, text);  // no process to spare: a box that a signal cannot close
    return 0;
  }
  setpgid(box, box);
  // A signal wakes the sleep (or lands on another thread, and the next step sees it).
  const timespec step{0, kWaitStepNanoseconds};
  while (end_signal == 0) {
    const pid_t done = waitpid(box, nullptr, WNOHANG);
    if (done == box || (done < 0 && errno != EINTR)) break;
    nanosleep(&step, nullptr);
  }
  const int signal_number = end_signal;
  if (signal_number != 0) CloseBoxProcess(box);
  ReleaseEndSignals(held);
  return signal_number;
}

}  // namespace cvn
