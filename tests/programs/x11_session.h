// A private X server per test (Xvfb on a display it picks itself) and the little of X11 the
// tests need: find a program's window and close it the way a window manager does.
#pragma once

// Before Xlib, whose macros (None, Bool) break GoogleTest's headers. A lost server fails the test.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdlib.h>

#include "child_process.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cvn::testing {

// Waits for `predicate` up to `timeout`, polling.
inline bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

// A private X server that dies with the test (SIGKILL when the test process ends, see
// child_process.h) and writes its output to a file of its own, never to ctest's pipe.
class XvfbSession {
 public:
  XvfbSession() { Start(""); }
  // On display ":N", which no server that picks its own number reaches in a test run: a test can
  // let the server go and know that the number stays free.
  // g++ 12 at -O3 warns of an overlapping copy that cannot happen when a literal is joined to a string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  explicit XvfbSession(int display_number) { Start(":" + std::to_string(display_number)); }
#pragma GCC diagnostic pop
  ~XvfbSession() { Stop(); }
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }
  // Ends the server now, for a test of what its clients do when it goes away.
  void Stop() {
    // SIGTERM lets the server remove its lock file and socket; a server that hangs is killed.
    if (pid_ > 0) StopChild(pid_, SIGTERM);
    pid_ = -1;
    if (log_fd_ >= 0) close(log_fd_);
    log_fd_ = -1;
  }
  // What the server wrote (kept until the session ends), for a failure message.
  std::string Log() const {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    for (off_t at = 0; log_fd_ >= 0 && (got = pread(log_fd_, buffer, sizeof(buffer), at)) > 0; at += got) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  void Start(const std::string& display) {
    // A file with no name: it goes with the last descriptor, also when the test is killed.
    log_fd_ = memfd_create("cvn_xvfb_log", MFD_CLOEXEC);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    ChildIo io;
    io.stdout_fd = log_fd_;
    io.stderr_fd = log_fd_;
    io.pass_fd = fds[1];
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                     "-noreset"};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    pid_ = SpawnChild(args, nullptr, io);
    close(fds[1]);
    if (pid_ <= 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // An X server that never answers must not hang the test.
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  pid_t pid_ = -1;
  std::string display_;
  int log_fd_ = -1;
};

// Xlib's default error handler prints and calls exit(), which runs no destructor: a window that
// goes away between two requests (programs create and drop windows while they start) would end
// the test and leave its children behind. Errors are counted and otherwise ignored; every request
// whose result matters is checked by its return value.
inline std::atomic<int>& IgnoredXErrors() {
  static std::atomic<int> count{0};
  return count;
}

// A lost connection to the X server (the server died or was killed under the test) fails the test
// and names the display, for every connection of the process.
inline void InstallXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler([](Display*, XErrorEvent*) {
      IgnoredXErrors().fetch_add(1);
      return 0;
    });
    XSetIOErrorHandler([](Display* display) {
      ADD_FAILURE() << "lost the connection to the X server of display " << DisplayString(display);
      return 0;
    });
  });
}

// A connection of the test's own (nullptr when the server does not answer). After its server is
// lost Xlib would exit() the test; instead every later request on it fails at once, and the
// test goes on to its own checks and its children's clean-up.
inline Display* OpenXDisplay(const std::string& name) {
  InstallXErrorHandler();
  Display* display = XOpenDisplay(name.c_str());
  if (display != nullptr) XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
  return display;
}

// One client connection to a test's X server. A client whose server has gone answers "nothing
// there" to every question instead of touching a dead connection.
class XClient {
 public:
  explicit XClient(const std::string& display) : display_(OpenXDisplay(display)) {
    if (display_ != nullptr) {
      XSetIOErrorExitHandler(display_, [](Display*, void* client) { static_cast<XClient*>(client)->lost_ = true; }, this);
    }
  }
  ~XClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return display_ != nullptr && !lost_; }
  Display* display() const { return display_; }

  // A mapped top-level window whose _NET_WM_PID is `pid`; 0 when none.
  // A window manager puts each client window inside a frame of its own, so the frames'
  // children are looked at too.
  Window FindWindowOfProcess(pid_t pid) {
    if (!ok()) return 0;
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    return FindBelow(DefaultRootWindow(display_), pid_atom, pid, 2);
  }

  std::string WindowName(Window window) {
    char* name = nullptr;
    std::string text;
    if (!ok()) return text;
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
      text = name;
      XFree(name);
    }
    return text;
  }

  // A top-level window of that title (a message box sets it as UTF-8, which XFetchName does not
  // return); 0 when there is none.
  Window FindWindowNamed(const std::string& title) {
    if (!ok()) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (WmName(children[i]) == title) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // What a window manager sends when the user closes a window.
  void SendDeleteWindow(Window window) {
    if (!ok()) {
      ADD_FAILURE() << "no connection to the X server to close window " << window;
      return;
    }
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  std::string WmName(Window window) {
    XTextProperty property{};
    std::string name;
    if (XGetWMName(display_, window, &property) != 0 && property.value != nullptr) {
      name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
      XFree(property.value);
    }
    return name;
  }

  Window FindBelow(Window window, Atom pid_atom, pid_t pid, int depth) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      if (PropertyCardinal(children[i], pid_atom) == static_cast<long>(pid) && IsMapped(children[i])) {
        found = children[i];
      }
    }
    for (unsigned i = 0; i < count && found == 0 && depth > 1; ++i) found = FindBelow(children[i], pid_atom, pid, depth - 1);
    if (children != nullptr) XFree(children);
    return found;
  }

  bool IsMapped(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  long PropertyCardinal(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) value = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return value;
  }

  Display* display_;
  bool lost_ = false;
};

}  // namespace cvn::testing
