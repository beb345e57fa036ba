// What both first-game editions' stand-in generated code shares: the record of a hooked guest
// function, the build's guest routines and values the reference models use, and the recording
// guest routines with results tests choose.
#pragma once

#include <atomic>
#include <deque>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "rex/function_table.h"
#include "rex/memory.h"
#include "rex/ppc.h"

namespace cvn::generated {

// A guest function: its address, what generated callers and the table reach (the hook where
// there is one) and its generated body.
struct GuestFunction {
  uint32_t address;
  rex::PPCFunc* host;
  rex::PPCFunc* body;
};

// The build's guest routines the models and hooks call.
struct EditionRoutines {
  rex::PPCFunc* object_destroy;
  rex::PPCFunc* string_free;
  rex::PPCFunc* string_assign_first;
  rex::PPCFunc* string_assign_second;
  rex::PPCFunc* resource_destroy;
  rex::PPCFunc* list_grow;
  rex::PPCFunc* text_routine;
  rex::PPCFunc* intro_a;
  rex::PPCFunc* intro_b;
  rex::PPCFunc* intro_c;
  rex::PPCFunc* start_p;
  rex::PPCFunc* start_q;
  rex::PPCFunc* start_s1;
  rex::PPCFunc* start_s2;
  rex::PPCFunc* start_s3;
  rex::PPCFunc* start_s4;
  rex::PPCFunc* start_t1;
  rex::PPCFunc* start_t2;
  rex::PPCFunc* start_t3;
  rex::PPCFunc* start_t4;
  rex::PPCFunc* start_t5;
  rex::PPCFunc* start_v1;
  rex::PPCFunc* start_v2;
  rex::PPCFunc* start_v3;
  rex::PPCFunc* start_v4;
  rex::PPCFunc* start_w1;
  rex::PPCFunc* start_w2;
  rex::PPCFunc* start_x1;
  rex::PPCFunc* start_x2;
  rex::PPCFunc* start_x3;
  rex::PPCFunc* start_y;
  rex::PPCFunc* start_z;
  rex::PPCFunc* start_r1;
  rex::PPCFunc* start_r2;
};
extern const EditionRoutines kRoutines;

// The build's guest values the models use.
struct EditionConstants {
  uint32_t string_assign_first_link;
  uint32_t string_assign_second_link;
  uint32_t string_free_link;
  uint32_t resource_destroy_link;
  uint32_t dependent_release_link;
  uint32_t list_grow_link;
  uint32_t is_of_type_link;
  uint32_t indirect_table_base;
  uint32_t code_base;
  uint32_t served_range;
  uint32_t matrix_epsilon;
  uint32_t menu_vtable;
  uint32_t option_name_word;
  uint32_t option_name_marker;
  uint32_t dispatch_table;
  uint32_t r2_argument;
  uint32_t v4_result_offset;
  uint32_t timer_step;
  uint32_t swap_link;
  uint32_t world_delta_offset;
};

// Sorted by guest address, ended by {0, 0}.
extern const rex::PPCFuncMapping kGuestFunctionTable[];
extern std::atomic<uint32_t> g_placeholder_calls;

// A call of a recording guest routine or body, as it arrived.
struct GuestCall {
  uint32_t function;
  uint64_t r1, lr, r3, r4, r5, r6;
};

// Guest routines leave the volatile registers r0 and r4 to r12 holding this.
inline constexpr uint64_t kClobberedRegister = 0xC10BBE2EDu;
inline constexpr int64_t kAnyArgument = -1;

namespace detail {
inline std::mutex g_mutex;
inline std::deque<GuestCall> g_log;  // the last 65536 calls, the oldest dropped first
inline std::map<std::pair<uint32_t, int64_t>, uint64_t> g_results;
}  // namespace detail

inline void RecordCall(uint32_t function, const rex::PPCContext& ctx) {
  std::lock_guard lock(detail::g_mutex);
  if (detail::g_log.size() >= 65536) detail::g_log.pop_front();
  detail::g_log.push_back({function, ctx.r1, ctx.lr, ctx.r3, ctx.r4, ctx.r5, ctx.r6});
}
inline std::vector<GuestCall> GuestCallLog() {
  std::lock_guard lock(detail::g_mutex);
  return {detail::g_log.begin(), detail::g_log.end()};
}
inline void ClearGuestCallLog() {
  std::lock_guard lock(detail::g_mutex);
  detail::g_log.clear();
}
// What a recording routine returns in r3: for its r4 when set so, else for any r4, else 0.
inline void SetRoutineResult(uint32_t function, uint64_t r3, int64_t for_r4 = kAnyArgument) {
  std::lock_guard lock(detail::g_mutex);
  detail::g_results[{function, for_r4}] = r3;
}
inline void ClearRoutineResults() {
  std::lock_guard lock(detail::g_mutex);
  detail::g_results.clear();
}
inline uint64_t RoutineResult(uint32_t function, uint64_t r4) {
  std::lock_guard lock(detail::g_mutex);
  auto it = detail::g_results.find({function, int64_t(uint32_t(r4))});
  if (it == detail::g_results.end()) it = detail::g_results.find({function, kAnyArgument});
  return it == detail::g_results.end() ? 0 : it->second;
}

inline void ClobberVolatileRegisters(rex::PPCContext& ctx) {
  for (uint64_t* reg : {&ctx.r0, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10, &ctx.r11, &ctx.r12}) {
    *reg = kClobberedRegister;
  }
}

// A guest routine whose work no test needs: it records the call, leaves the volatile registers
// changed and returns the result chosen for it.
inline void RecordingRoutine(rex::PPCContext& ctx, uint8_t* base, uint32_t function) {
  (void)base;
  RecordCall(function, ctx);
  const uint64_t result = RoutineResult(function, ctx.r4);
  ClobberVolatileRegisters(ctx);
  ctx.r3 = result;
}

// The engine's object list grow (r3 the list, r4 the count it is to hold, r5 the element size):
// the list gets room for that count and holds it. The array keeps its place: the stand-in's lists
// have room to spare behind it.
inline void ListGrowRoutine(rex::PPCContext& ctx, uint8_t* base, uint32_t function) {
  const uint32_t list = static_cast<uint32_t>(ctx.r3);
  const uint32_t count = static_cast<uint32_t>(ctx.r4);
  if (int32_t(rex::LoadBE32(base, list + 12)) < int32_t(count)) rex::StoreBE32(base, list + 12, count);
  rex::StoreBE32(base, list + 8, count);
  RecordingRoutine(ctx, base, function);
}

// What the game's intro and start-menu code does is not described, so its routines and the
// bodies of its steps each leave a line in the game's memory of what they were asked: the
// function, r3 and r4 as they arrived, and for a step that names a text (a command, a screen)
// that text in place of r4, by content. The word at +0 counts the lines, the four words from +4
// are what the start step's caller found in r3 to r6, and a ring of lines follows from +0x20.
// The start menu's objects lie past the ring.
inline constexpr uint32_t kIntroLog = 0x30062000, kIntroLogSize = 0x2000;
inline constexpr uint32_t kIntroLogLines = 64, kIntroLogLineSize = 0x30, kIntroLogTextSize = 0x20;
inline constexpr uint32_t kStartMenuObjects = kIntroLog + 0x1000;

// `text`: the step's r4 names a text (at most kIntroLogTextSize - 1 bytes of it are kept).
inline void LogIntroCall(uint8_t* base, uint32_t function, const rex::PPCContext& ctx, bool text) {
  std::lock_guard lock(detail::g_mutex);  // several guest threads may run the intro's steps
  const uint32_t count = rex::LoadBE32(base, kIntroLog);
  const uint32_t line = kIntroLog + 0x20 + kIntroLogLineSize * (count % kIntroLogLines);
  rex::StoreBE32(base, kIntroLog, count + 1);
  rex::StoreBE32(base, line, function);
  rex::StoreBE32(base, line + 4, uint32_t(ctx.r3));
  rex::StoreBE32(base, line + 8, text ? 0 : uint32_t(ctx.r4));
  rex::StoreBE32(base, line + 12, 0);
  bool ended = !text || uint32_t(ctx.r4) == 0;
  for (uint32_t i = 0; i < kIntroLogTextSize; ++i) {
    const uint8_t byte = ended || i + 1 == kIntroLogTextSize ? 0 : rex::LoadBE8(base, uint32_t(ctx.r4) + i);
    ended = ended || byte == 0;
    rex::StoreBE8(base, line + 16 + i, byte);
  }
}

// A guest routine of the intro's steps: it records its call, leaves its line in the game's
// memory and returns the result chosen for it.
inline void IntroRoutine(rex::PPCContext& ctx, uint8_t* base, uint32_t function) {
  LogIntroCall(base, function, ctx, false);
  RecordingRoutine(ctx, base, function);
}

// The function numbers the recording fallbacks of these hooks log their calls under.
inline constexpr uint32_t kAudioBarrierBody = 0xBA771E70;
inline constexpr uint32_t kExitGameItemBody = 0xE1170000;
inline constexpr uint32_t kMenuCommandBody = 0xC0DE0000;
inline constexpr uint32_t kIntroTimerBody = 0x1A7E0000;
inline constexpr uint32_t kIntroExtraStepsBody = 0x1A7E0001;
inline constexpr uint32_t kBootCommandBody = 0x1A7E0002;
inline constexpr uint32_t kStartCommandBody = 0x1A7E0003;
inline constexpr uint32_t kProfileWriteBody = 0x5E771265;

// The r3 the present callback last received, and the audio callback's calls.
inline std::atomic<uint64_t> g_last_present_argument{0};
inline std::atomic<uint32_t> g_audio_callbacks{0};
// The world update's stand-in frame step (seconds), written at the build's delta offset at its
// first call on a thread; later calls write the real time since the previous one, at most 0.1 s.
inline constexpr float kStandInFrameStep = 1.0f / 30.0f;
// Where the stand-in player-name body keeps the default names: 16 bytes per player.
inline constexpr uint32_t kDefaultPlayerNames = 0x82010000u;

}  // namespace cvn::generated
