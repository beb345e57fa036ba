// Stand-in bodies of the second game's audio callback, save calls, menu-text loader and
// player-name lookup: each has the effect the hooks rely on, with a status tests choose.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "../common/stand_in_world.h"
#include "generated_functions.h"

namespace cvn::generated {
namespace {

constexpr std::array<uint32_t, 3> kStubbed = {0x82A4EF08, 0x82A4EF70, 0x829AC488};
std::array<std::atomic<uint32_t>, 3> g_status{};

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

std::atomic<uint32_t> g_audio_callbacks{0};

void SetStubStatus(uint32_t function, uint32_t status) {
  for (size_t i = 0; i < kStubbed.size(); ++i) {
    if (kStubbed[i] == function) g_status[i] = status;
  }
}

uint32_t StubStatus(uint32_t function) {
  for (size_t i = 0; i < kStubbed.size(); ++i) {
    if (kStubbed[i] == function) return g_status[i];
  }
  return 0;
}

}  // namespace cvn::generated

using cvn::generated::Low32;
using cvn::generated::StubStatus;

PPC_FUNC_IMPL(__imp__sub_82A25E50) {
  cvn::generated::g_audio_callbacks.fetch_add(1);
  ctx.r3 = 0;
}

PPC_FUNC_IMPL(__imp__sub_82A4EF08) { ctx.r3 = StubStatus(0x82A4EF08); }

PPC_FUNC_IMPL(__imp__sub_82A4EF70) { ctx.r3 = StubStatus(0x82A4EF70); }

// Content create: reports a new file (disposition 1) when it succeeds.
PPC_FUNC_IMPL(__imp__sub_829AC488) {
  const uint32_t status = StubStatus(0x829AC488);
  if (status == 0 && Low32(ctx.r7) != 0) rex::StoreBE32(base, Low32(ctx.r7), 1);
  ctx.r3 = status;
}

// The loader moves its position (the word at +12) past the block of texts it loads, whose size
// the stand-in keeps at +16.
PPC_FUNC_IMPL(__imp__sub_8239C3C8) {
  const uint32_t loader = Low32(ctx.r3);
  rex::StoreBE32(base, loader + 12, rex::LoadBE32(base, loader + 12) + rex::LoadBE32(base, loader + 16));
  ctx.r3 = 1;
}

// The game's own name for a player: its default names in the image.
PPC_FUNC_IMPL(__imp__sub_8260BA78) {
  ctx.r3 = cvn::generated::kDefaultPlayerNames + 16 * (Low32(ctx.r3) & 3);
}

namespace cvn::generated {
std::atomic<uint64_t> g_last_present_argument{0};
}  // namespace cvn::generated

// The present callback waits for the vertical blanks (60 Hz) that bits 0xF00 of r3 ask for,
// counted from its previous call on the thread: 2 is the game's native 30 frames a second.
PPC_FUNC_IMPL(__imp__sub_829C6410) {
  cvn::generated::g_last_present_argument = ctx.r3;
  cvn::stand_in::WaitForVerticalBlanks((Low32(ctx.r3) >> 8) & 0xF);
}

// The game's swap function: it calls the VdSwap import with the arguments it was given.
PPC_FUNC_IMPL(__imp__sub_829C6A98) { __imp__VdSwap(ctx, base); }

// A world update takes the real time since the previous one as its step, clamped.
PPC_FUNC_IMPL(__imp__sub_826011D8) {
  rex::StoreBEFloat(base, Low32(ctx.r3) + 0x68C, cvn::stand_in::RealTimeStep(cvn::generated::kStandInFrameStep));
}

// The options start with the game's own interval, 1/30 s.
PPC_FUNC_IMPL(__imp__sub_82533548) { rex::StoreBEFloat(base, Low32(ctx.r3) + 24, 1.0f / 30.0f); }

// Begins a fence wait.
PPC_FUNC_IMPL(__imp__sub_829BB820) { ctx.r3 = 0; }

// One poll of a GPU wait: r3 stays non-zero while the poll object (r3) says the GPU has not got
// there yet; the stand-in keeps that answer in the object's word at +8.
PPC_FUNC_IMPL(__imp__sub_829BB918) { ctx.r3 = rex::LoadBE32(base, Low32(ctx.r3) + 8); }
