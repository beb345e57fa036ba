/*
 * Runs a UI thread's message loop that sleeps between paints instead of drawing all the time. Each
 * pass notes whether SDL has events queued, runs one iteration of the context, then paints if
 * events had arrived or the paint time has come. The window turns the wait given by next_frame
 * into the next paint time, and the loop sleeps towards it in short slices until the context
 * quits.
 */
#include "rex/ui/launcher_support.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace rex::ui {
namespace {

using Clock = std::chrono::steady_clock;

// Posted work does not wake an SDL wait: never sleep longer than this.
constexpr double kLongestWaitSeconds = 0.1;

bool EventsQueued() {
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int RunMessageLoopPaintingOnDemand(WindowedAppContext& context, Window& window,
                                   const std::function<double(double)>& next_frame) {
  Clock::time_point last_input = Clock::now();
  Clock::time_point next_paint = last_input;
  while (!context.HasQuitFromUIThread()) {
    // Asked before RunOneIteration, which may drain the queue and leave nothing to see.
    const bool had_events = EventsQueued();
    context.RunOneIteration();
    if (context.HasQuitFromUIThread()) break;
    Clock::time_point now = Clock::now();
    if (had_events) {
      last_input = now;
      next_paint = now;
    }
    if (now >= next_paint && window.is_open()) {
      window.Paint();
      if (context.HasQuitFromUIThread()) break;
      now = Clock::now();
      const double wait = window.WaitAfterPaint(next_frame ? next_frame(SecondsBetween(last_input, now)) : 0.0);
      // NaN becomes 0 first because clamp would let it through; the hour's cap keeps the cast in
      // range.
      next_paint = now + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(std::clamp(std::isnan(wait) ? 0.0 : wait, 0.0, 3600.0)));
    }
    const double timeout = std::clamp(SecondsBetween(Clock::now(), next_paint), 0.0, kLongestWaitSeconds);
    // Rounded up, so 0.4 ms left sleeps for 1 ms instead of spinning on a timeout of 0.
    const int timeout_ms = static_cast<int>(std::ceil(timeout * 1000.0));
    if (timeout_ms > 0 && SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      SDL_WaitEventTimeout(nullptr, timeout_ms);
    } else if (timeout_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    }
  }
  return context.exit_code();
}

}  // namespace rex::ui
