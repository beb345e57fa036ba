// The stand-in of the first game's main loop, shared by both editions: each frame does a seeded
// spread of the game's work through the guest function table (memory routines, the engine's
// object, string, resource and list references, its mask, index, type and matrix helpers, the
// audio threads' barrier, the device's state, a fence, now and then the save calls), presents
// through its own present callback and swap, and paces itself to the frame interval its options
// hold. Every 60 frames it logs a digest of the guest memory it owns. Included by one unit per
// edition after the edition's generated_functions.h.
#pragma once

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rex/kernel_exports.h"
#include "rex/vfs.h"

#include "../common/host_effects.h"
#include "../common/stand_in_frame_work.h"
#include "font_archive_reader.h"
#include "stand_in_intro.h"

// The mid-function hook the generator calls where a player slot's texts are built.
extern "C" void cvn_copy_player_name_to_stack_buffer(uint64_t* r1);

namespace cvn::generated::frame {

namespace si = cvn::stand_in;
using si::CallWith;
using si::kObjects;
using si::kRecords;
using si::Low32;
using si::SeededRandom;

// What differs between the editions beyond their function addresses.
struct FirstGameEdition {
  uint32_t write_pointer, limit, end_threshold;  // of the device's command buffer
  uint32_t shader_list_length, shader_list_start;
  uint32_t ring_base;
  uint32_t fence_link, ring_space_link, ring_progress_link;  // where the GPU waits poll from
  uint32_t present_argument;  // the game's own: two vertical blanks
  si::UncappedPresent uncapped_present;  // what its callback gets at a rate above the native one
  uint32_t boot_script_first;  // 1: the boot script's command comes before the intro's timer
  uint32_t stop_byte;          // the device byte whose bit 0x02 tells the GPU waits to give up
  uint32_t placeholder;       // a guest function the dispatch table reaches
  uint32_t type_getter;       // the guest function an object's type comes from
  uint32_t swap_link;         // an ordinary call site of the swap
  uint32_t indirect_tail_call;  // the dispatch's jump-table call; 0 in a build without it
  std::array<uint32_t, 4> dispatch_targets;  // the guest functions its table's entries lead to
  std::array<uint32_t, 5> condition_words;   // device words some setters test before they set; 0: none
  const char* font_archive;     // the archive the game's text comes from
  uint32_t player_slot_text;    // the guest function that builds a player slot's texts
};

inline constexpr uint32_t kWorld = 0x83000000;    // the world object
inline constexpr uint32_t kOptions = 0x83001000;  // and its options

// Objects: 0 to 3 are shared with the workers, 4 to 15 belong to the main thread; each starts
// with one reference the world holds.
inline constexpr uint32_t kObjectCount = 16, kSharedObjects = 4, kObjectStride = 0x20;
inline constexpr uint32_t kSlots = kObjects + 0x400, kSlotCount = 8;
inline constexpr uint32_t kOwnSlot = kSlots + 4 * kSlotCount;  // a slot the temporary object lives in
inline constexpr uint32_t kTemporary = kObjects + 0x500;
inline constexpr uint32_t kMatrices = kObjects + 0x800;  // six matrices
inline constexpr uint32_t kResults = kObjects + 0xC00;
inline constexpr uint32_t kMasks = kObjects + 0xD00;      // two records of 21 words
inline constexpr uint32_t kIndexRule = kObjects + 0xE00;  // its list at +0x40, entries at +0x80
inline constexpr uint32_t kTexts = kObjects + 0x1000;     // eight texts of 0x40 bytes
inline constexpr uint32_t kTextSlots = kObjects + 0x1400;
inline constexpr uint32_t kTextSources = kObjects + 0x1600;
inline constexpr uint32_t kResourcesBase = kObjects + 0x1800;  // four resources of 0x40 bytes
inline constexpr uint32_t kList = kObjects + 0x1A00;
inline constexpr uint32_t kListEntries = kObjects + 0x1B00;
inline constexpr uint32_t kTypes = kObjects + 0x1C00;  // four types of 0x40 bytes, then the object
inline constexpr uint32_t kTyped = kTypes + 0x100;
inline constexpr uint32_t kTypedTable = kTypes + 0x140;
inline constexpr uint32_t kEvents = kObjects + 0x1E00;
inline constexpr uint32_t kBarrierOwner = kObjects + 0x1E40;  // its words from +0x130
inline constexpr uint32_t kProcessorBlocks = si::kScratch + 0x100;
inline constexpr uint32_t kObjectCountMask = 0x3FFFFF;
// What each audio thread hands the others at the barrier, and what it found there.
inline constexpr uint32_t kAudioThreads = 6;
inline constexpr uint32_t kBarrierHandOver = kObjects + 0x1FA0, kBarrierFound = kObjects + 0x1FC0;
// The first frames of every run meet at two barriers at once, one for the audio threads on
// hardware threads 0 to 2 and one for those on 3 to 5, each time under new keys: two keys that
// find the host's table of barrier slots empty claim their slots together. A run has one such
// chance per key (slots are never freed), and a claim that is not atomic loses a race only now
// and then, so every run takes its chances, the default ones included. Owners and arrival arrays
// lie apart from the memory the digest covers: the arrays are the guest barrier's own.
inline constexpr uint32_t kGroupBarrierFrames = 3;
inline constexpr uint32_t kBarrierGroups = 2, kBarrierGroupThreads = kAudioThreads / kBarrierGroups;
inline constexpr uint32_t kGroupBarrierOwners = 0x30090000;          // 0x400 bytes each
inline constexpr uint32_t kGroupBarrierArrays = 0x30090000 + 0x800;  // 0x20 bytes each
// The first game's menu as the player reads it: the option texts and commands, by content.
inline constexpr uint32_t kMenuSeen = kRecords + 0xC00, kMenuSeenSize = 0x200;

inline uint32_t Object(uint32_t i) { return kObjects + kObjectStride * i; }
inline uint32_t Text(uint32_t i) { return kTexts + 0x40 * i + 8; }
inline uint32_t TextSource(uint32_t i) { return kTextSources + 0x10 * i; }
inline uint32_t Resource(uint32_t i) { return kResourcesBase + 0x40 * i; }
inline uint32_t Type(uint32_t i) { return kTypes + 0x40 * i; }

#define CVN1_STAND_IN_ADDRESS(row, name) si::AddressOf(#name),
inline constexpr uint32_t kStates[] = {CVN1_D3D_STATE_FUNCTIONS(CVN1_STAND_IN_ADDRESS)};
inline constexpr uint32_t kSetters[] = {CVN1_D3D_SETTER_FUNCTIONS(CVN1_STAND_IN_ADDRESS)};
#undef CVN1_STAND_IN_ADDRESS

inline si::EditionLayout Layout(const FirstGameEdition& edition) {
  return si::EditionLayout{
      .memcpy = kMemcpy.address,
      .memset = kMemset.address,
      .memmove = kMemmove.address,
      .set_vertex_declaration = kStates[0],
      .set_vertex_shader = kStates[1],
      .set_pixel_shader = kStates[2],
      .set_stream_source = kStates[3],
      .set_texture = kStates[4],
      .set_vertex_constants = kStates[5],
      .set_pixel_constants = kStates[6],
      .upload_registers = kStates[7],
      .upload_alu_constants = kStates[8],
      .upload_fetch_constants = kStates[9],
      .setters = kSetters,
      .first_texture_setter = 76,  // setters 76 to 95 are the sampler states
      .fence_begin = kFenceBegin.address,
      .fence_poll = kFencePoll.address,
      .wait_links = {edition.fence_link, edition.ring_space_link, edition.ring_progress_link},
      .profile_read = kProfileRead.address,
      .profile_write = kProfileWrite.address,
      .content_create = kContentCreate.address,
      .content_close = kContentClose.address,
      .content_enumerate = kContentEnumerate.address,
      .device_selector = kDeviceSelector.address,
      .write_pointer = edition.write_pointer,
      .limit = edition.limit,
      .end_threshold = edition.end_threshold,
      .fetch_constants = 1024,
      .vertex_constants = 1792,
      .pixel_constants = 5888,
      .use_stamp = 10780,
      .ring_base = edition.ring_base,
      .stop_byte = edition.stop_byte,
      .shader_list_length = edition.shader_list_length,
      .shader_list_start = edition.shader_list_start,
      .dirty_masks_end = 40,
      .condition_words = edition.condition_words,
  };
}

inline void SetUpWorld(uint8_t* base, const FirstGameEdition& edition, const si::EditionLayout& layout,
                       SeededRandom& random) {
  rex::StoreBEFloat(base, kConstants.matrix_epsilon, 1.0f / 1024.0f);
  for (uint32_t i = 0; i < kObjectCount; ++i) rex::StoreBE32(base, Object(i) + 4, 1);
  for (uint32_t i = 0; i < 6 * 16; ++i) rex::StoreBEFloat(base, kMatrices + 4 * i, float(random.Below(64)) / 8.0f);
  for (uint32_t i = 0; i < 2 * 21; ++i) rex::StoreBE32(base, kMasks + 4 * i, random.Word() | random.Word());
  // The index rule: 24 indices, of which the list forbids four.
  rex::StoreBE32(base, kIndexRule + 12, 24);
  rex::StoreBE32(base, kIndexRule + 20, kIndexRule + 0x40);
  rex::StoreBE32(base, kIndexRule + 0x40 + 8, 4);
  rex::StoreBE32(base, kIndexRule + 0x40 + 16, kIndexRule + 0x80);
  for (uint32_t i = 0; i < 4; ++i) rex::StoreBE16(base, kIndexRule + 0x80 + 2 * i, uint16_t(3 + 5 * i));
  // Texts the engine holds many references to; what each source assigns.
  for (uint32_t i = 0; i < 8; ++i) {
    rex::StoreBE32(base, Text(i) - 8, kTexts + 0x40 * i);
    rex::StoreBE32(base, Text(i) - 4, 100);
    for (uint32_t c = 0; c < 8; ++c) rex::StoreBE8(base, Text(i) + c, uint8_t('a' + (i + c) % 26));
    SetRoutineResult(kStringAssignSecond.address, Text(i % 6), int64_t(TextSource(i)));
  }
  // Resource 0 owns resource 1.
  rex::StoreBE32(base, Resource(0), 0x40000004);
  rex::StoreBE32(base, Resource(0) + 24, Resource(1));
  rex::StoreBE32(base, kList + 12, 8);
  rex::StoreBE32(base, kList + 16, kListEntries);
  // Three generations of types and an object of the youngest.
  for (uint32_t i = 1; i < 4; ++i) rex::StoreBE32(base, Type(i) + 56, Type(i - 1));
  rex::StoreBE32(base, kTyped, kTypedTable);
  rex::StoreBE32(base, kTypedTable + 80, edition.type_getter);
  rex::StoreBE32(base, kTyped + 8, Type(2));
  // The audio threads' barrier: one audio thread on each of the six hardware threads, all taking part.
  rex::StoreBE32(base, kBarrierOwner + 0x130, 1);
  for (uint32_t i = 0; i < kAudioThreads; ++i) {
    rex::StoreBE32(base, kBarrierOwner + 0x134 + 4 * i, 1);
    rex::StoreBE8(base, kProcessorBlocks + 0x200 * i + 0x10C, uint8_t(i));
  }
  for (uint32_t group = 0; group < kBarrierGroups; ++group) {
    const uint32_t owner = kGroupBarrierOwners + 0x400 * group;
    rex::StoreBE32(base, owner + 0x130, 1);
    for (uint32_t i = 0; i < kAudioThreads; ++i) {
      rex::StoreBE32(base, owner + 0x134 + 4 * i, i / kBarrierGroupThreads == group ? 1 : 0);
    }
  }
  if (kHasIndirectTailCall) {
    // Every entry leads to a function of its own and the words between entries to none, so a call
    // that steps through the table by another stride reaches another target.
    for (uint32_t i = 0; i < 4; ++i) {
      rex::StoreBE32(base, kConstants.dispatch_table + 12 * i, edition.dispatch_targets[i]);
      rex::StoreBE32(base, kConstants.dispatch_table + 12 * i + 4, 0x00D15000u + 0x10 * i);
      rex::StoreBE32(base, kConstants.dispatch_table + 12 * i + 8, 0x00D15008u + 0x10 * i);
    }
  }
  si::SetUpResources(base, layout, random);
}

// The audio threads of a frame that meets under new keys leave a rendezvous of their own all at
// once, as threads woken by one interrupt do, so that their claims of the host's barrier slots
// come within a few hundred nanoseconds of each other instead of spreading over the work before.
class ClaimRendezvous {
 public:
  // `round`: how many times the threads met here before.
  void Meet(uint32_t round) {
    const uint32_t everyone = kAudioThreads * (round + 1);
    arrived_.fetch_add(1);
    for (uint64_t spins = 1; arrived_.load(std::memory_order_acquire) < everyone; ++spins) {
      if (spins % 4096 != 0) _mm_pause();
      else std::this_thread::yield();
    }
  }

 private:
  std::atomic<uint32_t> arrived_{0};
};

// ---- the engine's references ---------------------------------------------------------------

inline void ObjectWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random) {
  for (int i = 0; i < 6; ++i) {
    const uint32_t object = Object(kSharedObjects + random.Below(kObjectCount - kSharedObjects));
    CallWith(ctx, base, kAddRef.address, {object});
    CallWith(ctx, base, kRelease.address, {object});
  }
  for (int i = 0; i < 3; ++i) {
    // A slot takes a new object (or none) and lets its old one go, or adopts one given to it.
    const uint32_t slot = kSlots + 4 * random.Below(kSlotCount);
    const uint32_t incoming = random.Below(5) == 0 ? 0 : Object(kSharedObjects + random.Below(kObjectCount - kSharedObjects));
    if (random.Below(2) == 0) {
      CallWith(ctx, base, kAssignRef.address, {slot, incoming});
    } else {
      if (incoming != 0) CallWith(ctx, base, kAddRef.address, {incoming});
      CallWith(ctx, base, kAssignAdoptedRef.address, {slot, incoming});
    }
    rex::StoreBE32(base, kResults + 0x20 + 4 * i, Low32(ctx.r3));
  }
  // A slot that holds the last reference of its object is given that object again: it keeps it.
  rex::StoreBE32(base, kTemporary + 4, 1);
  rex::StoreBE32(base, kOwnSlot, kTemporary);
  CallWith(ctx, base, kAssignRef.address, {kOwnSlot, kTemporary});
  rex::StoreBE32(base, kResults + 0x54, Low32(ctx.r3));
  rex::StoreBE32(base, kOwnSlot, 0);
  // A temporary object dies at its last release.
  rex::StoreBE32(base, kTemporary + 4, 1 + random.Below(2));
  CallWith(ctx, base, kRelease.address, {kTemporary});
  if ((rex::LoadBE32(base, kTemporary + 4) & kObjectCountMask) != 0) CallWith(ctx, base, kRelease.address, {kTemporary});
}

inline void TextWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t source = random.Below(8);
    // The assignment's routine hands over a text with a reference of its own.
    const uint32_t fresh = Text(source % 6);
    rex::StoreBE32(base, fresh - 4, rex::LoadBE32(base, fresh - 4) + 1);
    CallWith(ctx, base, kAssignString.address, {kTextSlots + 4 * random.Below(3), TextSource(source)});
  }
  // A text with its last reference in a slot is freed with it.
  rex::StoreBE32(base, Text(6) - 4, 1);
  rex::StoreBE32(base, kTextSlots + 12, Text(6));
  CallWith(ctx, base, kReleaseString.address, {kTextSlots + 12});
  rex::StoreBE32(base, kTextSlots + 12, 0);
  CallWith(ctx, base, kReleaseString.address, {kTextSlots + 16});  // an empty slot
  // A resource whose last release takes the one it owns along.
  rex::StoreBE32(base, Resource(0) + 4, 1 + random.Below(2));
  rex::StoreBE32(base, Resource(1) + 4, 1);
  rex::StoreBE32(base, Resource(2) + 4, 3);
  CallWith(ctx, base, kReleaseResource.address, {Resource(0)});
  rex::StoreBE32(base, kResults + 0x40, Low32(ctx.r3));
  CallWith(ctx, base, kReleaseResource.address, {Resource(2)});
  rex::StoreBE32(base, kResults + 0x44, Low32(ctx.r3));
  // A list filled up to and now and then past its room, where it grows by one.
  rex::StoreBE32(base, kList + 8, 0);
  rex::StoreBE32(base, kList + 12, 8);
  const uint32_t appended = 1 + random.Below(9);
  for (uint32_t i = 0; i < appended; ++i) {
    const uint32_t object = random.Below(6) == 0 ? 0 : Object(kSharedObjects + random.Below(kObjectCount - kSharedObjects));
    CallWith(ctx, base, kAppendRef.address, {kList, object});
    if (object != 0) CallWith(ctx, base, kRelease.address, {object});
  }
}

// A term of a matrix copy moved a little (below the compare's tolerance), exactly by it, far off,
// or to NaN, which equals nothing.
inline void NudgeMatrixTerm(uint8_t* base, uint32_t term, SeededRandom& random) {
  const float value = rex::LoadBEFloat(base, term);
  switch (random.Below(5)) {
    case 0: rex::StoreBEFloat(base, term, value + 1.0f / 4096.0f); break;
    case 1: rex::StoreBEFloat(base, term, value - 1.0f / 1024.0f); break;
    case 2: rex::StoreBEFloat(base, term, value + 1.0f / 1024.0f); break;
    case 3: rex::StoreBE32(base, term, 0x7FC00000u | random.Below(0x400000)); break;
    default: rex::StoreBEFloat(base, term, value + 0.5f); break;
  }
}

inline void MathWork(rex::PPCContext& ctx, uint8_t* base, const FirstGameEdition& edition, SeededRandom& random) {
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t a = kMatrices + 64 * random.Below(2);
    const uint32_t b = kMatrices + 64 * (2 + random.Below(2));
    CallWith(ctx, base, kMatrixCopy.address, {b, a});
    const uint32_t nudged = b + 4 * random.Below(16);
    const uint32_t kept = rex::LoadBE32(base, nudged);
    NudgeMatrixTerm(base, nudged, random);
    CallWith(ctx, base, kMatrixNearlyEqual.address, {a, i == 0 ? a : b});
    rex::StoreBE32(base, kResults + 4 * i, Low32(ctx.r3));
    if (std::isnan(rex::LoadBEFloat(base, nudged))) rex::StoreBE32(base, nudged, kept);  // no NaN into the products
  }
  // Products of terms with full mantissas, where the order of the sums shows in the last bits.
  for (uint32_t w = 0; w < 32; ++w) {
    rex::StoreBEFloat(base, kMatrices + 64 * 2 + 4 * w, float(int32_t(random.Word())) / float(1u << 28));
  }
  // Products into a third matrix, and now and then onto one of their own inputs.
  const uint32_t out = random.Below(4) == 0 ? kMatrices : kMatrices + 64 * 4;
  CallWith(ctx, base, kMatrixMultiply.address, {out, kMatrices + 64 * random.Below(4), kMatrices + 64 * random.Below(4)});
  CallWith(ctx, base, kMatrixCopy.address, {kMatrices + 64 * 5, out});
  // Keep the numbers in range: the product goes back to small values.
  for (uint32_t w = 0; w < 16; ++w) rex::StoreBEFloat(base, out + 4 * w, float(random.Below(64)) / 8.0f);
  for (uint32_t w = 0; w < 21; ++w) rex::StoreBE32(base, kMasks + 84 + 4 * w, random.Word() | random.Word());
  CallWith(ctx, base, kAndMasks.address, {kMasks, kMasks + 84});
  rex::StoreBE32(base, kResults + 0x10, Low32(ctx.r3));
  for (uint32_t w = 0; w < 21; ++w) rex::StoreBE32(base, kMasks + 4 * w, rex::LoadBE32(base, kMasks + 4 * w) | random.Word());
  for (int i = 0; i < 3; ++i) {
    CallWith(ctx, base, kIndexAllowed.address, {kIndexRule, uint32_t(int32_t(random.Below(30)) - 3)});
    rex::StoreBE32(base, kResults + 0x14 + 4 * i, Low32(ctx.r3));
  }
  const uint32_t wanted = random.Below(5) == 4 ? 0 : Type(random.Below(4));
  CallWith(ctx, base, kIsOfType.address, {kTyped, wanted});
  rex::StoreBE32(base, kResults + 0x30, Low32(ctx.r3));
  // Events of every type, some of which the runtime backs (its tag at +8): those it resets too.
  rex::StoreBE8(base, kEvents, uint8_t(random.Below(3)));
  rex::StoreBE32(base, kEvents + 4, 1);
  rex::StoreBE32(base, kEvents + 8, random.Below(3) == 0 ? 0x52455800u : random.Below(2) == 0 ? 0 : 0x52455801u);
  CallWith(ctx, base, kResetEvent.address, {kEvents});
  // The runtime resets its own event object only for the events it backs.
  si::GameDigest().FoldValue(rex::kernel::ResetEventCalls());
  rex::StoreBE32(base, kResults + 0x34, Low32(ctx.r3));
  rex::StoreBE32(base, kResults + 0x38, Low32(ctx.r11));
  if (edition.indirect_tail_call != 0) {
    CallWith(ctx, base, edition.indirect_tail_call, {0, random.Below(4)});
    // The entry's offset and target the call leaves in r10 and r11, and what the target returned.
    rex::StoreBE32(base, kResults + 0x48, Low32(ctx.r10));
    rex::StoreBE32(base, kResults + 0x4C, Low32(ctx.r11));
    rex::StoreBE32(base, kResults + 0x50, Low32(ctx.r3));
  }
}

// The workers hold and drop the shared objects side by side, then meet at the audio barrier;
// the first also mixes audio.
inline void WorkerJob(uint32_t worker, rex::PPCContext& ctx, uint8_t* base, uint64_t seed) {
  SeededRandom random(seed + worker);
  ctx.r13 = kProcessorBlocks + 0x200 * worker;
  for (int i = 0; i < 16; ++i) {
    const uint32_t object = Object(random.Below(kSharedObjects));
    CallWith(ctx, base, kAddRef.address, {object});
    CallWith(ctx, base, kRelease.address, {object});
  }
  ctx.r13 = kProcessorBlocks + 0x200 * worker;
  rex::StoreBE32(base, kBarrierHandOver + 4 * worker, uint32_t(seed >> 32) * (worker + 1) + uint32_t(seed));
  thread_local uint32_t jobs = 0;
  const bool in_groups = jobs++ < kGroupBarrierFrames;
  const uint32_t group = worker / kBarrierGroupThreads;
  if (in_groups) {
    static ClaimRendezvous rendezvous;
    rendezvous.Meet(jobs - 1);
    CallWith(ctx, base, kAudioBarrier.address,
             {kGroupBarrierOwners + 0x400 * group, kGroupBarrierArrays + 0x20 * (kBarrierGroups * (jobs - 1) + group)});
  } else {
    CallWith(ctx, base, kAudioBarrier.address, {kBarrierOwner, kBarrierOwner + 0x200});
  }
  // Past the barrier every thread sees what all the others it met handed over before it.
  uint32_t found = 0;
  for (uint32_t i = 0; i < kAudioThreads; ++i) {
    if (!in_groups || i / kBarrierGroupThreads == group) found ^= rex::LoadBE32(base, kBarrierHandOver + 4 * i) * (i + 1);
  }
  rex::StoreBE32(base, kBarrierFound + 4 * worker, found);
  if (worker == 0) CallWith(ctx, base, kAudioRender.address, {0});
}

inline void NameWork(rex::PPCContext& ctx, uint8_t* base, const FirstGameEdition& edition) {
  for (uint32_t player = 0; player < 4; ++player) {
    CallWith(ctx, base, kPlayerName.address, {player});
    // The game keeps the name's text, not where the host keeps it.
    const uint32_t name = Low32(ctx.r3);
    const auto custom = si::CustomPlayerName(player);
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t byte = si::RunsUnhooked() && custom ? (*custom)[i] : rex::LoadBE8(base, name + i);
      rex::StoreBE8(base, kRecords + 0x400 + 16 * player + i, byte);
    }
    CallWith(ctx, base, edition.player_slot_text, {player, kRecords + 0x600 + 0x10 * player});
  }
}

// A player slot's texts, built in the guest function's frame: the slot digit at r1 + 0x50, the
// default name at r1 + 0x60; the host's copy of a custom name follows, then the game keeps the
// name (r3 the player, r4 where it goes).
inline void PlayerSlotText(rex::PPCContext& ctx, uint8_t* base) {
  constexpr uint32_t kFrameSize = 0x100;
  const uint32_t player = Low32(ctx.r3) & 3;
  const uint32_t out = Low32(ctx.r4);
  const uint64_t r1 = ctx.r1;
  ctx.r1 = Low32(r1) - kFrameSize;
  rex::StoreBE32(base, Low32(ctx.r1), Low32(r1));
  rex::StoreBE8(base, Low32(ctx.r1) + 0x50, uint8_t('1' + player));
  rex::StoreBE8(base, Low32(ctx.r1) + 0x51, 0);
  const std::string name = "Player " + std::to_string(player + 1);
  // Past the default name's end the buffer holds what the frame's earlier work left there.
  for (uint32_t i = 0; i < 16; ++i) {
    rex::StoreBE8(base, Low32(ctx.r1) + 0x60 + i, i < name.size() ? uint8_t(name[i]) : i == name.size() ? 0 : uint8_t(0xA0 + i));
  }
  if (!si::RunsUnhooked()) {
    cvn_copy_player_name_to_stack_buffer(&ctx.r1);
  } else if (const auto custom = si::CustomPlayerName(player)) {
    for (uint32_t i = 0; i < 16; ++i) rex::StoreBE8(base, Low32(ctx.r1) + 0x60 + i, (*custom)[i]);
  }
  si::GameDigest().Fold(base, {{Low32(ctx.r1) + 0x50, 0x30}});
  for (uint32_t i = 0; i < 16; ++i) rex::StoreBE8(base, out + i, rex::LoadBE8(base, Low32(ctx.r1) + 0x60 + i));
  ctx.r1 = r1;
}

// A menu of option nodes as the game's menu loader builds it: each node a link to the next (+4),
// its attribute count (+12) and {key, value} text pairs (+16).
inline uint32_t PutText(uint8_t* base, uint32_t& at, std::string_view text) {
  const uint32_t address = at;
  for (size_t i = 0; i < text.size(); ++i) rex::StoreBE8(base, address + uint32_t(i), uint8_t(text[i]));
  rex::StoreBE8(base, address + uint32_t(text.size()), 0);
  at += (uint32_t(text.size()) + 16) & ~7u;
  return address;
}

// The value slot of a node's attribute `index`.
inline uint32_t AttributeValueSlotOf(const uint8_t*, uint32_t node, uint32_t index) { return node + 20 + 8 * index; }

inline uint32_t BuildMenu(uint8_t* base) {
  constexpr uint32_t kMenu = si::kTexts + 0x400, kNodes = si::kTexts + 0x500, kNodeSize = 0x40;
  uint32_t text = si::kTexts + 0x800;
  const uint32_t name = PutText(base, text, "name"), label = PutText(base, text, "text"),
                 command = PutText(base, text, "usecmd");
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t node = kNodes + kNodeSize * i;
    rex::StoreBE32(base, node + 4, i + 1 < 5 ? node + kNodeSize : 0);
    rex::StoreBE32(base, node + 12, 3);
    const std::string n = "option0" + std::to_string(i + 1);
    const uint32_t values[3] = {PutText(base, text, n + "_text"), PutText(base, text, "Option " + std::to_string(i + 1)),
                                PutText(base, text, "menu_" + std::to_string(i + 1))};
    const uint32_t keys[3] = {name, label, command};
    for (uint32_t a = 0; a < 3; ++a) {
      rex::StoreBE32(base, node + 16 + 8 * a, keys[a]);
      rex::StoreBE32(base, AttributeValueSlotOf(base, node, a), values[a]);
    }
  }
  // The option the game is naming.
  rex::StoreBE32(base, kConstants.option_name_word, PutText(base, text, "option02_text"));
  rex::StoreBE32(base, kMenu, kConstants.menu_vtable);
  return kMenu;
}

// The title menu as the game opens it (the host adds its exit item; the menu is not the state the
// digest compares), and a menu command the player picks.
// The value text of a node's attribute `key`, empty when it has none.
inline std::string AttributeText(uint8_t* base, uint32_t node, std::string_view key) {
  const uint32_t count = rex::LoadBE32(base, node + 12);
  for (uint32_t a = 0; a < count && a < 64; ++a) {
    if (si::GuestText(base, rex::LoadBE32(base, node + 16 + 8 * a), 64) == key) {
      return si::GuestText(base, rex::LoadBE32(base, AttributeValueSlotOf(base, node, a)), 64);
    }
  }
  return {};
}

// The menu's options as the player reads them, label and command each, in list order.
inline std::vector<std::string> MenuAsRead(uint8_t* base, uint32_t first) {
  std::vector<std::string> read;
  for (uint32_t node = first, n = 0; node != 0 && n < 16; node = rex::LoadBE32(base, node + 4), ++n) {
    read.push_back(AttributeText(base, node, "text"));
    read.push_back(AttributeText(base, node, "usecmd"));
  }
  return read;
}

// The host's exit item: the second option leaves the list, the third and fourth move up and the
// fourth place ends the game.
inline void AddExitItem(std::vector<std::string>& options) {
  if (options.size() < 8) return;
  for (size_t i = 2; i < 6; ++i) options[i] = options[i + 2];
  options[6] = "EXIT GAME";
  options[7] = "cvn_exit_game";
}

inline void KeepMenuAsRead(uint8_t* base, const std::vector<std::string>& options) {
  uint32_t at = kMenuSeen;
  for (uint32_t i = 0; i < kMenuSeenSize; ++i) rex::StoreBE8(base, kMenuSeen + i, 0);
  for (const std::string& text : options) {
    if (at + text.size() + 1 > kMenuSeen + kMenuSeenSize) break;
    si::PutGuestText(base, at, text);
    at += uint32_t(text.size()) + 1;
  }
}

inline void MenuWork(rex::PPCContext& ctx, uint8_t* base, uint64_t frame) {
  if (frame % 300 == 100) {
    const uint32_t menu = BuildMenu(base);
    CallWith(ctx, base, kExitGameItem.address, {menu, si::kTexts + 0x500});
    std::vector<std::string> options = MenuAsRead(base, si::kTexts + 0x500);
    if (si::RunsUnhooked()) AddExitItem(options);
    KeepMenuAsRead(base, options);
  }
  constexpr uint32_t kCommand = si::kTexts + 0x300;
  if (frame % 120 == 50) {
    uint32_t text = si::kTexts + 0x380;
    SetRoutineResult(kTextRoutine.address, PutText(base, text, "menu_2"));
    CallWith(ctx, base, kMenuCommand.address, {kCommand});
  }
  // The player quits: the fourth option's command, where the host puts its exit item.
  if (frame + 1 == si::ExitFrame()) {
    constexpr uint32_t kFourthOption = si::kTexts + 0x500 + 3 * 0x40;
    SetRoutineResult(kTextRoutine.address, rex::LoadBE32(base, AttributeValueSlotOf(base, kFourthOption, 2)));
    CallWith(ctx, base, kMenuCommand.address, {kCommand});
  }
}

// At start the game loads its font archive through the file system, as it loads all its data;
// what it read shows in the log, so a test sees whether it got the host's rebuilt archive.
inline void ReadFontArchive(const FirstGameEdition& edition) {
  rex::system::KernelState* state = rex::system::kernel_state();
  rex::filesystem::VirtualFileSystem* files = state != nullptr ? state->file_system() : nullptr;
  std::vector<uint8_t> bytes;
  const std::string error = files != nullptr ? files->ReadWholeFile(edition.font_archive, &bytes) : "no file system";
  if (!error.empty()) {
    REXLOG_INFO("core", "Font archive not read: {} ({})", edition.font_archive, error);
    return;
  }
  REXLOG_INFO("core", "Font archive read: {} | {} bytes | xxh3=0x{:016X}", edition.font_archive, bytes.size(),
              XXH3_64bits(bytes.data(), bytes.size()));
  LogFontArchiveContents(edition.font_archive, bytes);
}

inline void RunFrame(rex::PPCContext& ctx, uint8_t* base, const FirstGameEdition& edition) {
  static const si::EditionLayout layout = Layout(edition);
  static std::unique_ptr<si::StandInGame> game;
  if (!game) {
    game = std::make_unique<si::StandInGame>(kAudioThreads);
    SetUpWorld(base, edition, layout, game->random);
    ReadFontArchive(edition);
  }
  const uint64_t r1 = ctx.r1;
  const uint64_t frame = game->frame++;
  if (frame == 0) {
    CallWith(ctx, base, kOptionsInit.address, {kOptions});
    if (si::RunsUnhooked()) rex::StoreBEFloat(base, kOptions + 24, si::FrameIntervalAsMeant());
  }
  si::LoadingPause(frame);
  CallWith(ctx, base, kWorldUpdate.address, {kWorld});
  rex::StoreBE32(base, si::kDevice + layout.use_stamp, uint32_t(frame + 1));
  si::MemoryWork(ctx, base, layout, game->random, frame);
  ObjectWork(ctx, base, game->random);
  TextWork(ctx, base, game->random);
  MathWork(ctx, base, edition, game->random);
  si::SharedFrameWork(ctx, base, layout, *game, frame, &WorkerJob);
  if (frame % 120 == 9) NameWork(ctx, base, edition);
  IntroWork(ctx, base, edition.boot_script_first != 0, frame);
  MenuWork(ctx, base, frame);
  si::FoldOwnedMemory(base, si::GameDigest(), false);
  si::GameDigest().Fold(base, {{kIntroLog, kIntroLogSize}});
  if ((frame + 1) % 60 == 0) si::LogDigest(frame + 1, si::GameDigest().value());
  const uint64_t present_argument = si::RunsUnhooked()
                                        ? si::PresentArgumentAsMeant(edition.present_argument, edition.uncapped_present)
                                        : edition.present_argument;
  CallWith(ctx, base, kPresentCallback.address, {present_argument});
  // What the callback was told decides how many vertical blanks the game waits for.
  si::GameDigest().FoldValue(g_last_present_argument.load());
  si::ClearArguments(ctx);
  si::CallGuest(ctx, base, kSwap.address, edition.swap_link);
  ctx.r1 = r1;
  // The game's own frame limiter: the interval its options hold.
  si::PaceToInterval(rex::LoadBEFloat(base, kOptions + 24));
}

}  // namespace cvn::generated::frame
