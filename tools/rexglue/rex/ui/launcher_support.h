#pragma once

// A message loop for windows that draw only when something changes (a launcher, a settings
// dialog): it waits for input instead of painting at a fixed rate, so an idle window costs
// next to nothing.

#include <functional>

#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace rex::ui {

// Runs `context`'s loop and paints `window` on demand. After each paint, `next_frame` is asked
// with the seconds since the last input (any SDL event) how long the window may stay unpainted
// without input: 0 or less paints again at once, infinity waits for input. Input paints at once.
// Work posted with CallInUIThread runs within 100 ms. Ends as RunMainMessageLoop does and
// returns the context's exit code.
int RunMessageLoopPaintingOnDemand(WindowedAppContext& context, Window& window,
                                   const std::function<double(double seconds_since_input)>& next_frame);

}  // namespace rex::ui
