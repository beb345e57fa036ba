#pragma once

// Audio threads of the kit.

#include <string>

namespace rex::audio {

// Raises the calling thread's scheduling priority as far as this process may: a real-time
// round-robin slot when the user's limits allow one, else a lower nice value. False when
// neither was granted. The "apu" log says what was granted.
bool RaiseAudioThreadPriority();

}  // namespace rex::audio
