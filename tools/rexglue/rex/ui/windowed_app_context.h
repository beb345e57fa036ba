#pragma once

// The UI thread's context: the message loop that pumps window events, runs work posted from
// any thread, and ends when the UI thread asks it to.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

union SDL_Event;

namespace rex::ui {

// Receives the SDL events and the per-iteration tick of the message loop (windows).
class EventSink {
 public:
  virtual ~EventSink() = default;
  // True when the event was this sink's.
  virtual bool HandleSdlEvent(const SDL_Event& event) = 0;
  // Once per loop iteration, after events and posted work.
  virtual void Tick() {}
  // The longest the loop may sleep before this sink's next tick, in milliseconds; the loop also
  // wakes for posted work and, while a window is shown, for window events.
  virtual uint64_t IdleWaitMs() const { return kDefaultIdleWaitMs; }
  static constexpr uint64_t kDefaultIdleWaitMs = 4;
  // New controller events arrived (a gamepad reader takes them in the sink's next frame): input,
  // as keys and the mouse are.
  virtual void OnControllerInput() {}
  // The X display the sink's window is on, or null.
  virtual void* X11Display() const { return nullptr; }
};

class WindowedAppContext {
 public:
  // The constructing thread becomes the UI thread.
  WindowedAppContext();
  ~WindowedAppContext();
  WindowedAppContext(const WindowedAppContext&) = delete;
  WindowedAppContext& operator=(const WindowedAppContext&) = delete;

  bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_; }

  // Queues `fn` to run on the UI thread, from any thread. Work posted while the loop runs its
  // queue runs in the same pass. False (and `fn` dropped) once the loop has been asked to quit.
  bool CallInUIThread(std::function<void()> fn);
  // Like CallInUIThread, but runs no earlier than the next loop iteration, after the events
  // of that iteration.
  bool CallInUIThreadDeferred(std::function<void()> fn);

  // UI thread only: ends the message loop after the current iteration.
  void QuitFromUIThread();
  bool HasQuitFromUIThread() const { return quit_.load(std::memory_order_acquire); }
  // The code RunMainMessageLoop returns; 0 unless set.
  void SetExitCode(int code) { exit_code_ = code; }
  int exit_code() const { return exit_code_; }

  // UI thread only. Runs until QuitFromUIThread; returns the exit code.
  int RunMainMessageLoop();
  // UI thread only: runs the work queued so far (also used by teardown and tests).
  void ExecutePendingFunctionsFromUIThread();
  // UI thread only: one loop iteration without waiting (tests drive the loop with it).
  void RunOneIteration();

  // Windows register for their events while they exist. UI thread only.
  void AddEventSink(EventSink* sink);
  void RemoveEventSink(EventSink* sink);

  // Most controller events left in SDL's queue before the loop drops them, so a queue that no
  // gamepad reader drains cannot fill up and cost the windows their events.
  static constexpr int kMaxQueuedControllerEvents = 4096;
  // How often controllers are read while the loop waits on the X connection. The first press on
  // an idle window waits at most this long (after input, frames come at the display rate); each
  // look wakes the loop, and 20 a second cost an idle launcher about 0.2 % of a core.
  static constexpr int kControllerPollMs = 50;

 private:
  void PumpSdlEvents();
  void DispatchSdlEvent(const SDL_Event& event);
  void TickSinks();
  void WaitForWork();
  // Sleeps in SDL's event wait, woken by window events or by work posted meanwhile.
  void WaitForEventsOrWork(uint64_t timeout_ms);
  // With a joystick open SDL's wait polls every millisecond: the loop waits on the X connection
  // instead, and looks at the controllers at a low rate.
  bool WaitOnXConnection(uint64_t timeout_ms);
  void PromoteDeferred();

  const std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> deferred_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> waiting_in_sdl_{false};
  std::atomic<bool> waiting_in_poll_{false};
  int wake_fd_ = -1;  // an eventfd that work posted during WaitOnXConnection is signalled on
  int controller_events_seen_ = 0;
  int exit_code_ = 0;
  std::vector<EventSink*> sinks_;
};

}  // namespace rex::ui
