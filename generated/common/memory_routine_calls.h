// Calls of the game's own memory routines (the generated memcpy, memset and memmove bodies), so
// the stand-in frames see which of their calls the host handed to the game.
#pragma once

#include <atomic>
#include <cstdint>

namespace cvn::stand_in {

inline std::atomic<uint32_t> g_memory_routine_bodies{0};

}  // namespace cvn::stand_in
