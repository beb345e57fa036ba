// The audio threads' barrier and the event reset. The barrier is kept in host memory (8 slots
// for the process, one per distinct barrier) and waited on with a pausing spin that yields and
// checks the kit's stop flag every 4096 rounds; the event reset clears the signal word itself and
// asks the runtime only for events it backs.
#pragma once

#include <cstdint>

#include "rex/ppc.h"

namespace cvn::cvn1 {

inline constexpr uint32_t kBarrierSlots = 8;
inline constexpr uint32_t kBarrierYieldInterval = 4096;

// r3 = owner, r4 = key; returns once everybody taking part arrived in this generation.
void AudioBarrierHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated);
// r3 = event; signal word 0, r3 = event, r11 = 0. `reset_event` is the runtime's KeResetEvent.
void ResetEventHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* reset_event);

// The slot table's keys and states, and (test builds) a way to clear it.
uint32_t BarrierSlotKey(uint32_t slot);
uint64_t BarrierSlotState(uint32_t slot);
#if defined(CVN_TEST_SEAMS)
void ResetBarrierSlotsForTest();
#endif

}  // namespace cvn::cvn1
