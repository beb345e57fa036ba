#include "rex/ui/windowed_app_context.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace rex::ui {
namespace {

// How long the loop sleeps when nothing is posted: short while windows need events and frames.
constexpr auto kWaitWithWindows = std::chrono::milliseconds(4);
constexpr auto kWaitWithoutWindows = std::chrono::milliseconds(50);
// A window that paints on demand still wakes the loop at least this often.
constexpr uint64_t kLongestSdlWaitMs = 1000;

bool VideoActive() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Takes the next event outside the controller range, which the gamepad adapter reads itself.
bool TakeNonControllerEvent(SDL_Event* event) {
  if (SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_CONTROLLERAXISMOTION - 1) > 0) {
    return true;
  }
  return SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_CONTROLLERSENSORUPDATE + 1, SDL_LASTEVENT) > 0;
}

bool ControllerEventsQueued() {
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERSENSORUPDATE) > 0;
}

// Wakes the UI thread out of SDL_WaitEventTimeout (SDL_PushEvent is thread-safe). The event
// names no window, so no window takes it for input.
void WakeSdlWait() {
  SDL_Event wake{};
  wake.type = SDL_USEREVENT;
  SDL_PushEvent(&wake);
}

int QueuedControllerEvents() {
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
}

void DropControllerBacklog() {
  const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERAXISMOTION,
                                    SDL_CONTROLLERSENSORUPDATE);
  if (queued > WindowedAppContext::kMaxQueuedControllerEvents) {
    SDL_FlushEvents(SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
  }
}

}  // namespace

WindowedAppContext::WindowedAppContext()
    : ui_thread_(std::this_thread::get_id()), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WindowedAppContext::~WindowedAppContext() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool WindowedAppContext::CallInUIThread(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_.load(std::memory_order_acquire)) return false;
    queue_.push_back(std::move(fn));
  }
  work_cv_.notify_one();
  if (waiting_in_sdl_.load()) WakeSdlWait();
  if (waiting_in_poll_.load() && wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  return true;
}

bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_.load(std::memory_order_acquire)) return false;
    deferred_.push_back(std::move(fn));
  }
  work_cv_.notify_one();
  if (waiting_in_sdl_.load()) WakeSdlWait();
  if (waiting_in_poll_.load() && wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  return true;
}

void WindowedAppContext::QuitFromUIThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true, std::memory_order_release);
  }
  work_cv_.notify_all();
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    if (fn) fn();
  }
}

void WindowedAppContext::PromoteDeferred() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!deferred_.empty()) {
    queue_.push_back(std::move(deferred_.front()));
    deferred_.pop_front();
  }
}

void WindowedAppContext::AddEventSink(EventSink* sink) {
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void WindowedAppContext::RemoveEventSink(EventSink* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void WindowedAppContext::DispatchSdlEvent(const SDL_Event& event) {
  // SDL turns SIGINT and SIGTERM into a quit request: end the loop the ordinary way. (Windows
  // closing never sends it: the window opens with SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE off.)
  if (event.type == SDL_QUIT) {
    QuitFromUIThread();
    return;
  }
  const std::vector<EventSink*> sinks = sinks_;
  for (EventSink* sink : sinks) {
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) continue;
    if (sink->HandleSdlEvent(event)) return;
  }
}

void WindowedAppContext::PumpSdlEvents() {
  if (!VideoActive()) return;
  SDL_PumpEvents();
  SDL_Event event;
  while (!HasQuitFromUIThread() && TakeNonControllerEvent(&event)) DispatchSdlEvent(event);
  DropControllerBacklog();
  if (QueuedControllerEvents() > controller_events_seen_) {
    const std::vector<EventSink*> sinks = sinks_;
    for (EventSink* sink : sinks) sink->OnControllerInput();
  }
}

void WindowedAppContext::TickSinks() {
  const std::vector<EventSink*> sinks = sinks_;
  for (EventSink* sink : sinks) {
    if (HasQuitFromUIThread()) break;
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) continue;
    sink->Tick();
  }
  // What a gamepad reader left in the queue is not news at the next pump.
  if (VideoActive()) controller_events_seen_ = QueuedControllerEvents();
}

void WindowedAppContext::WaitForWork() {
  uint64_t wait_ms = sinks_.empty() ? kWaitWithoutWindows.count() : kWaitWithWindows.count();
  if (!sinks_.empty()) {
    wait_ms = UINT64_MAX;
    for (const EventSink* sink : sinks_) wait_ms = std::min(wait_ms, sink->IdleWaitMs());
  }
  // Windows that paint on demand sleep until an event wakes them; controller events that wait
  // for the gamepad reader would end SDL's wait at once, so they keep the short sleep.
  if (!sinks_.empty() && wait_ms > static_cast<uint64_t>(kWaitWithWindows.count()) && VideoActive() &&
      !ControllerEventsQueued()) {
    WaitForEventsOrWork(std::min<uint64_t>(wait_ms, kLongestSdlWaitMs));
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  work_cv_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(wait_ms, kWaitWithoutWindows.count())), [this] {
    return !queue_.empty() || !deferred_.empty() || quit_.load(std::memory_order_acquire);
  });
}

void WindowedAppContext::WaitForEventsOrWork(uint64_t timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() || !deferred_.empty() || quit_.load(std::memory_order_acquire)) return;
  }
  if (SDL_NumJoysticks() > 0 && WaitOnXConnection(timeout_ms)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() || !deferred_.empty() || quit_.load(std::memory_order_acquire)) return;
    // Set under the lock: work posted from here on sees it and wakes the wait.
    waiting_in_sdl_.store(true);
  }
  SDL_WaitEventTimeout(nullptr, static_cast<int>(timeout_ms));
  waiting_in_sdl_.store(false);
}

bool WindowedAppContext::WaitOnXConnection(uint64_t timeout_ms) {
  Display* display = nullptr;
  for (const EventSink* sink : sinks_) {
    if ((display = static_cast<Display*>(sink->X11Display())) != nullptr) break;
  }
  if (display == nullptr || wake_fd_ < 0) return false;
  // Events Xlib has read already would not wake the poll.
  if (XEventsQueued(display, QueuedAlready) > 0 || SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT,
                                                                     SDL_LASTEVENT) > 0) {
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() || !deferred_.empty() || quit_.load(std::memory_order_acquire)) return true;
    waiting_in_poll_.store(true);
  }
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const uint64_t wait = std::min<uint64_t>(timeout_ms, kControllerPollMs);
  while (poll(fds, 2, static_cast<int>(wait)) < 0 && errno == EINTR) {
  }
  waiting_in_poll_.store(false);
  uint64_t count = 0;
  while (read(wake_fd_, &count, sizeof count) > 0) {
  }
  return true;
}

void WindowedAppContext::RunOneIteration() {
  ExecutePendingFunctionsFromUIThread();
  if (HasQuitFromUIThread()) return;
  PumpSdlEvents();
  if (HasQuitFromUIThread()) return;
  PromoteDeferred();
  ExecutePendingFunctionsFromUIThread();
  if (HasQuitFromUIThread()) return;
  TickSinks();
}

int WindowedAppContext::RunMainMessageLoop() {
  while (!HasQuitFromUIThread()) {
    RunOneIteration();
    if (HasQuitFromUIThread()) break;
    WaitForWork();
  }
  return exit_code_;
}

}  // namespace rex::ui
