// Intro skip: with cvn_skip_intro on, four hooks cut the intro short, turn the boot script into
// the command that opens the start menu, drop the legal screens and carry out the start menu's
// "start" for the first player slot the game accepts. One progress value drives them; the
// hooks that begin the sequence read the setting at every call, the later ones follow the
// progress alone. Guest threads share both values, so they are atomics (relaxed: each is one
// word and the sequence runs on the game's own thread order).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "rex/ppc.h"

namespace cvn::cvn1 {

enum class IntroSkipState : uint32_t { kNothingDone = 0, kIntroCut = 1, kStartHandled = 2 };

// The guest routines of the start step, in the order they are called.
struct StartCommandRoutines {
  rex::PPCFunc* p;
  rex::PPCFunc* q;
  std::array<rex::PPCFunc*, 4> s;
  std::array<rex::PPCFunc*, 5> t;
  rex::PPCFunc* u;
  std::array<rex::PPCFunc*, 4> v;
  std::array<rex::PPCFunc*, 2> w;
  std::array<rex::PPCFunc*, 3> x;
  rex::PPCFunc* y;
  rex::PPCFunc* z;
  std::array<rex::PPCFunc*, 2> r;
};

// One build's values for the intro skip.
struct IntroSkipBuild {
  uint32_t timer_step_address;  // big-endian float subtracted from the intro timer
  rex::PPCFunc* extra_a;        // returns an object
  rex::PPCFunc* extra_b;        // returns a flag
  rex::PPCFunc* extra_c;
  StartCommandRoutines start;
  uint32_t r2_argument;         // r4 of R2
  uint32_t v4_result_offset;    // in the S4 object
};

// The process's progress and remembered timer bits.
IntroSkipState CurrentIntroSkipState();
uint32_t RememberedTimerBits();
#if defined(CVN_TEST_SEAMS)
void ResetIntroSkipForTest();
#endif

// The setting, read unlocked at every call of the hooks that begin the sequence.
bool SkipIntroSetting();

// r3 = intro object.
void IntroTimerHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated);
void IntroExtraStepsHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated);
// r4 = command text.
void BootCommandHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated);
// r4 = name text.
void StartCommandHook(rex::PPCContext& ctx, uint8_t* base, const IntroSkipBuild& build, rex::PPCFunc* generated);

// Whether the guest text at `address` is exactly `text` (lengths by strnlen with limit 64).
bool GuestTextIs(const uint8_t* base, uint32_t address, const char* text);

}  // namespace cvn::cvn1
