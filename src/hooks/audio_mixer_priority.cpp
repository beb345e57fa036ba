/*
 * Runs the game's mixer function unchanged after trying, once per thread, to raise that thread's
 * priority. A failed attempt is logged and not repeated, and the mixer runs all the same.
 */
#include "hooks/audio_mixer_priority.h"

#include <fmt/format.h>

#include "rex/audio.h"
#include "rex/logging.h"

namespace cvn::hooks {

void AudioRenderHook(rex::PPCContext& ctx, uint8_t* base, const char* symbol, rex::PPCFunc* generated) {
  thread_local bool raised_on_this_thread = false;
  if (!raised_on_this_thread) {
    raised_on_this_thread = true;
    const bool raised = rex::audio::RaiseAudioThreadPriority();
    REXLOG_IN("core", spdlog::level::info, symbol, "Audio mixer callback thread priority: {}",
              raised ? "raised" : "unavailable");
  }
  generated(ctx, base);
}

}  // namespace cvn::hooks
