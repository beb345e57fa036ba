// A window manager (openbox) on a test's own X server, for tests whose subject only shows under
// one: frames, placement, focus. It ends with the test, and with the test process if that dies.
#pragma once

#include "x11_session.h"  // first: it includes GoogleTest ahead of Xlib

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cvn::testing {

// The program's path on PATH, or empty.
inline std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

class WindowManagerSession {
 public:
  explicit WindowManagerSession(const std::string& display) { Start(display); }
  ~WindowManagerSession() { Stop(); }
  WindowManagerSession(const WindowManagerSession&) = delete;
  WindowManagerSession& operator=(const WindowManagerSession&) = delete;

  // Running and managing the display (its EWMH check window is up).
  bool ok() const { return ready_; }

 private:
  void Start(const std::string& display) {
    const std::string program = FindOnPath("openbox");
    if (program.empty()) return;
    const std::string display_env = "DISPLAY=" + display;
    std::vector<std::string> args = {program, "--sm-disable"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {display_env, "HOME=/tmp", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& text : env_strings) envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      ::close_range(3, ~0U, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) return;
    ready_ = WaitUntilManaging(display);
  }

  // The manager's check window names itself once it manages the screen.
  static bool WaitUntilManaging(const std::string& display_name) {
    Display* display = OpenXDisplay(display_name);
    if (display == nullptr) return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool managing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!managing && std::chrono::steady_clock::now() < deadline) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        managing = items == 1;
        XFree(data);
      }
      if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    return managing;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

// A window's outer rectangle as the window manager framed it: the client's position and size
// widened by the frame extents the manager published.
struct OuterRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool framed = false;  // the manager published frame extents
};

inline int QuietXError(Display*, XErrorEvent*) { return 0; }

// A viewable window whose _NET_WM_PID is `pid`, searched below the root to `depth` levels (a
// window manager puts each client inside a frame of its own); 0 when none.
inline ::Window FindClientOfProcess(Display* display, pid_t pid, ::Window under = 0, int depth = 3) {
  if (under == 0) under = DefaultRootWindow(display);
  XErrorHandler previous = XSetErrorHandler(&QuietXError);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  ::Window root = 0, parent = 0, found = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      long owner = -1;
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          data != nullptr) {
        if (format == 32 && items == 1) owner = *reinterpret_cast<long*>(data);
        XFree(data);
      }
      XWindowAttributes attributes;
      if (owner == static_cast<long>(pid) && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      } else if (depth > 1) {
        found = FindClientOfProcess(display, pid, children[i], depth - 1);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

inline std::optional<OuterRect> ReadOuterRect(Display* display, ::Window window) {
  XErrorHandler previous = XSetErrorHandler(&QuietXError);
  std::optional<OuterRect> rect;
  XWindowAttributes attributes;
  ::Window child = 0;
  int x = 0, y = 0;
  if (XGetWindowAttributes(display, window, &attributes) != 0 &&
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0) {
    OuterRect outer{x, y, attributes.width, attributes.height, false};
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 4) {
        const long* e = reinterpret_cast<const long*>(data);  // left, right, top, bottom
        outer = OuterRect{x - int(e[0]), y - int(e[2]), attributes.width + int(e[0] + e[1]),
                          attributes.height + int(e[2] + e[3]), true};
      }
      XFree(data);
    }
    rect = outer;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  return rect;
}

}  // namespace cvn::testing
