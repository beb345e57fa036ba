#pragma once

// Observers of a window. Every notification runs on the UI thread; the defaults do nothing.

#include "rex/ui/ui_event.h"

namespace rex::ui {

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // The user asked to close the window (the window manager's close), or Close() was called;
  // the window is still open.
  virtual void OnClosing(UIEvent& /*e*/) {}
  // The window is gone.
  virtual void OnClosed(UIEvent& /*e*/) {}
  virtual void OnFocusGained(UIEvent& /*e*/) {}
  virtual void OnFocusLost(UIEvent& /*e*/) {}
  // The window's display DPI changed (read it from the window).
  virtual void OnDpiChanged(UIEvent& /*e*/) {}
  virtual void OnResize(UIEvent& /*e*/) {}
};

// Input listeners are asked in descending priority (equal priorities in the order they were
// added); a listener that marks an event handled hides it from the rest.
class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;
  virtual void OnKeyDown(KeyEvent& /*e*/) {}
  virtual void OnKeyUp(KeyEvent& /*e*/) {}
  virtual void OnKeyChar(KeyEvent& /*e*/) {}
  virtual void OnMouseDown(MouseEvent& /*e*/) {}
  virtual void OnMouseMove(MouseEvent& /*e*/) {}
  virtual void OnMouseUp(MouseEvent& /*e*/) {}
  virtual void OnMouseWheel(MouseEvent& /*e*/) {}
};

}  // namespace rex::ui
