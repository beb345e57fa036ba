#pragma once

// A ring of recent audio events the stand-in records; Dump writes them to the "apu" log.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rex::audio::history {

inline constexpr size_t kCapacity = 256;

// Thread-safe; the oldest event is dropped when the ring is full.
void Record(std::string_view event);
// The recorded events, oldest first.
std::vector<std::string> Snapshot();
void Clear();
// Logs a header naming `label` and every recorded event to the "apu" category.
void Dump(std::string_view label);

}  // namespace rex::audio::history
