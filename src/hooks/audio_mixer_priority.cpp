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
    rex::LogAt("core", spdlog::level::info, "src/audio_mixer_priority", 1, symbol,
               fmt::format("Audio mixer callback thread priority: {}", raised ? "raised" : "unavailable"));
  }
  generated(ctx, base);
}

}  // namespace cvn::hooks
