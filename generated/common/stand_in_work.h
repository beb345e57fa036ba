// The work both games' stand-in frames do the same way, over a record of where an edition keeps
// its functions and its device: memory copies and fills, the device's state sets, constants,
// setters and uploads, and a fence the stand-in GPU retires.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <vector>
#include <string>

#include "rex/cvar.h"
#include "rex/gpu_registers.h"
#include "stand_in_world.h"

namespace cvn::stand_in {

// The guest memory every stand-in frame owns, outside the system heap.
inline constexpr uint32_t kDevice = 0x30000000;  // the device record
inline constexpr uint32_t kDeviceSize = 0x4000;
inline constexpr uint32_t kCommandBuffer = 0x30010000;  // where the uploads write
inline constexpr uint32_t kCommandBufferSize = 0x10000;
inline constexpr uint32_t kResources = 0x30020000;  // shaders, declarations, buffers, textures, constants
inline constexpr uint32_t kResourcesSize = 0x3000;
inline constexpr uint32_t kObjects = 0x30030000;  // the engine's objects, slots, strings, lists, matrices
inline constexpr uint32_t kObjectsSize = 0x2000;
inline constexpr uint32_t kWork = 0x30040000;  // what the memory routines copy and fill
inline constexpr uint32_t kWorkSize = 0x10000;
inline constexpr uint32_t kRecords = 0x30050000;  // save and profile records, names, results
inline constexpr uint32_t kRecordsSize = 0x1000;
inline constexpr uint32_t kPollObject = 0x30060000;  // what the fence wait polls
inline constexpr uint32_t kScratch = 0x30061000;     // results that are not the game's state
inline constexpr uint32_t kTexts = 0x30070000;       // texts the host may change on purpose
inline constexpr uint32_t kWorkerStacks = 0x30F00000;
inline constexpr uint32_t kWorkerStackSize = 0x10000;
// The two pages on both sides of the address rule's boundary.
inline constexpr uint32_t kBoundary = rex::kGuestUpperRegionStart - 0x1000;
inline constexpr uint32_t kBoundarySize = 0x2000;
// The ring's write-back block, in physical memory (seen at 0xA0000000 and up).
inline constexpr uint32_t kRingBase = 0xA0060000;
inline constexpr uint32_t kTextsSize = 0x2000;
inline constexpr uint32_t kOptionsRecord = 0x83001000;  // the game's options, as its options routine fills them
inline constexpr uint32_t kOptionsRecordSize = 0x100;
// The pages the copies that wrap past 0xFFFFFFFF touch, and the two on both sides of 0x80000000,
// where a signed compare of two addresses turns over.
inline constexpr uint32_t kTopPage = 0xFFFFF000, kBottomPage = 0, kEdgePageSize = 0x1000;
inline constexpr uint32_t kSignTurn = 0x80000000u - 0x1000, kSignTurnSize = 0x2000;
// The stack words below a call's r1 that the copy routines store into.
inline constexpr uint32_t kRedZone = 0x20;

// `texts`: whether the texts area holds texts by content (the first game's menus hold addresses,
// which the frame digests by the texts they point to instead).
inline void FoldOwnedMemory(uint8_t* base, RunningDigest& digest, bool texts = true) {
  if (texts) digest.Fold(base, {{kTexts, kTextsSize}});
  digest.Fold(base, {{kDevice, kDeviceSize},
                     {kCommandBuffer, kCommandBufferSize},
                     {kResources, kResourcesSize},
                     {kObjects, kObjectsSize},
                     {kWork, kWorkSize},
                     {kRecords, kRecordsSize},
                     {kPollObject, 0x40},
                     {kOptionsRecord, kOptionsRecordSize},
                     {kBoundary, kBoundarySize},
                     {kTopPage, kEdgePageSize},
                     {kBottomPage, kEdgePageSize},
                     {kSignTurn, kSignTurnSize}});
}

// The stack words below r1 that a call may leave.
inline void FoldRedZone(uint8_t* base, const rex::PPCContext& ctx, RunningDigest& digest) {
  digest.Fold(base, {{uint32_t(ctx.r1) - kRedZone, kRedZone}});
}

// Where an edition keeps what the shared work calls and touches.
struct EditionLayout {
  // Functions.
  uint32_t memcpy, memset, memmove;
  uint32_t set_vertex_declaration, set_vertex_shader, set_pixel_shader, set_stream_source, set_texture;
  uint32_t set_vertex_constants, set_pixel_constants;
  uint32_t upload_registers, upload_alu_constants, upload_fetch_constants;
  std::span<const uint32_t> setters;
  size_t first_texture_setter;  // setters from here on take a fetch constant in r4 and the value in r5
  uint32_t fence_begin, fence_poll;
  // The return addresses of the poll in the game's three GPU waits: for a fence, for room in the
  // command ring and for the ring's progress; the words they wait on lie at kGpuWaitOffsets.
  std::array<uint32_t, 3> wait_links;
  uint32_t profile_read, profile_write, content_create, content_close, content_enumerate, device_selector;
  // The device record.
  uint32_t write_pointer, limit, end_threshold;  // of the command buffer
  uint32_t fetch_constants, vertex_constants, pixel_constants, use_stamp, ring_base;
  uint32_t stop_byte;  // whose bit 0x02 tells the GPU waits to give up
  uint32_t shader_list_length, shader_list_start;  // in a shader's constant header
  uint32_t dirty_masks_end;                         // the masks are the doublewords below
  // Device words some setters test before they take a value; 0 is none.
  std::span<const uint32_t> condition_words;
};

inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// A run without hooks, where the stand-in plays the host's part itself (test builds only).
inline bool RunsUnhooked() {
  static const bool unhooked = rex::cvar::GetFlagByName("cvn_test_unhooked") == "true";
  return unhooked;
}

// Whether the player turned a hook switch on (the run without hooks plays the host's part by it).
inline bool SwitchOn(const std::string& name) {
  const std::string value = rex::cvar::GetFlagByName(name);
  return value == "1" || value == "true" || value == "yes";
}

inline void CallWith(rex::PPCContext& ctx, uint8_t* base, uint32_t function, std::initializer_list<uint64_t> arguments,
                     uint32_t link = 0) {
  ClearArguments(ctx);
  uint64_t* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  size_t i = 0;
  for (uint64_t value : arguments) *registers[i++] = value;
  CallGuest(ctx, base, function, link);
}

// ---- resources ------------------------------------------------------------------------------

inline constexpr uint32_t kVertexShaders = kResources, kPixelShaders = kResources + 0x1000;
inline constexpr uint32_t kDeclarations = kResources + 0x1800, kBuffers = kResources + 0x1900,
                          kTextures = kResources + 0x1A00, kConstantSource = kResources + 0x2000;
inline constexpr uint32_t kVertexShaderRecord = 872, kPixelShaderRecord = 40;

inline uint32_t VertexShader(uint32_t i) { return kVertexShaders + 0x800 * i; }
inline uint32_t PixelShader(uint32_t i) { return kPixelShaders + 0x400 * i; }
inline uint32_t Buffer(uint32_t i) { return kBuffers + 0x40 * i; }
inline uint32_t Declaration(uint32_t i) { return kDeclarations + 0x40 * i; }
inline uint32_t Texture(uint32_t i) { return kTextures + 0x40 * i; }

// A shader's constant header, its three lists: `passed_over` entries of 8 bytes in the first,
// which a set passes over; a run of four words into the fetch constants from `target`; and, when
// `pairs` is not 0, (mask, value) pairs merged into the fetch constants from `merged` in one entry
// of twice that count, or of one word more when `odd` (which no set may take as unchanged).
struct ShaderConstantLists {
  uint32_t passed_over = 0;
  uint16_t target = 0;
  uint16_t merged = 0;
  uint32_t pairs = 0;
  bool odd = false;
};

inline void WriteShaderConstants(uint8_t* base, const EditionLayout& layout, uint32_t record,
                                 const ShaderConstantLists& lists, uint32_t seed) {
  constexpr uint32_t kHeaderOffset = 0x80;
  rex::StoreBE32(base, record + 20, kHeaderOffset);
  const uint32_t header = record + kHeaderOffset;
  uint32_t p = header + layout.shader_list_start;
  for (uint32_t i = 0; i < lists.passed_over; ++i, p += 8) {
    rex::StoreBE16(base, p, uint16_t(0x7000 + i));  // not a fetch-constant offset: the list is passed over
    rex::StoreBE16(base, p + 2, uint16_t(1 + i));
    rex::StoreBE32(base, p + 4, seed << 16);  // read as 4-byte entries, the list would end here
  }
  rex::StoreBE32(base, p, 0);
  p += 4;
  rex::StoreBE16(base, p, lists.target);
  rex::StoreBE16(base, p + 2, 4);
  for (uint32_t i = 0; i < 4; ++i) rex::StoreBE32(base, p + 4 + 4 * i, seed * 0x01000193u + i);
  p += 20;
  rex::StoreBE32(base, p, 0);
  p += 4;
  if (lists.pairs != 0) {
    const uint32_t count = 2 * lists.pairs + (lists.odd ? 1 : 0);
    rex::StoreBE16(base, p, lists.merged);
    rex::StoreBE16(base, p + 2, uint16_t(count));
    for (uint32_t j = 0; j < lists.pairs; ++j) {
      rex::StoreBE32(base, p + 4 + 8 * j, ~(0xFFu << (8 * (j % 4))));  // the mask keeps all but one byte
      rex::StoreBE32(base, p + 8 + 8 * j, (seed + j) << (8 * (j % 4)));
    }
    if (lists.odd) rex::StoreBE32(base, p + 4 + 8 * lists.pairs, seed);
    p += 4 + 4 * count;
  }
  rex::StoreBE32(base, p, 0);
  p += 4;
  rex::StoreBE32(base, header + layout.shader_list_length, p - (header + layout.shader_list_start));
}

inline void SetUpResources(uint8_t* base, const EditionLayout& layout, SeededRandom& random) {
  for (uint32_t i = 0; i < 2; ++i) {
    // The default frames' shaders have only the run of words; the variants' have all three lists,
    // and the second pixel shader's merge list an odd count.
    const bool every_list = Variant() != 0;
    WriteShaderConstants(base, layout, VertexShader(i) + kVertexShaderRecord,
                         every_list ? ShaderConstantLists{2, uint16_t(0x30 + 0x60 * i), uint16_t(0x240 + 0x20 * i), 1 + i}
                                    : ShaderConstantLists{0, uint16_t(0x30 + 0x60 * i)},
                         i + 1);
    WriteShaderConstants(base, layout, PixelShader(i) + kPixelShaderRecord,
                         every_list ? ShaderConstantLists{2, uint16_t(0x150 + 0x60 * i), uint16_t(0x280 + 0x20 * i), 2, i == 1}
                                    : ShaderConstantLists{0, uint16_t(0x150 + 0x60 * i)},
                         i + 7);
  }
  rex::StoreBE32(base, Declaration(0) + 48, 1);
  for (uint32_t i = 0; i < 4; ++i) {
    rex::StoreBE32(base, Buffer(i) + 24, 0xA1000000u + 0x10000 * i);
    rex::StoreBE32(base, Buffer(i) + 28, 0x8000);
    for (uint32_t w = 0; w < 6; ++w) rex::StoreBE32(base, Texture(i) + 32 + 4 * w, random.Word());
  }
  for (uint32_t i = 0; i < 1024; ++i) rex::StoreBEFloat(base, kConstantSource + 4 * i, float(random.Below(2000)) / 8.0f);
  for (uint32_t i = 0; i < kWorkSize; i += 4) rex::StoreBE32(base, kWork + i, random.Word());
  rex::StoreBE32(base, kDevice + layout.ring_base, kRingBase);
  rex::StoreBE32(base, kPollObject, kDevice);
  rex::StoreBE32(base, kPollObject + 20, 0x00C0FFEE);
}

// ---- memory routines ------------------------------------------------------------------------

// Sizes from a byte to a few KiB, with the odd alignments the game's buffers have.
inline uint32_t CopySize(SeededRandom& random) {
  switch (random.Below(4)) {
    case 0: return 1 + random.Below(16);
    case 1: return 16 + random.Below(240);
    case 2: return 256 + random.Below(1792);
    default: return 2048 + random.Below(4096);
  }
}

// Plain guest memory as the host's memory routines take it: a range that does not wrap, lies on
// one side of 0xE0000000 and touches no 64 KiB page of the GPU's registers.
inline bool FlatRange(uint32_t start, uint32_t length) {
  const uint32_t last = start + length - 1;
  if (last < start || (start < rex::kGuestUpperRegionStart) != (last < rex::kGuestUpperRegionStart)) return false;
  constexpr uint32_t kIoFirstPage = rex::runtime::kGpuRegisterBase >> 16;
  constexpr uint32_t kIoLastPage = (rex::runtime::kGpuRegisterBase + rex::runtime::kGpuRegisterSize - 1) >> 16;
  return (last >> 16) < kIoFirstPage || (start >> 16) > kIoLastPage;
}

// Whether the host does a memory routine's call itself, by its promise: memcpy and memset for
// flat ranges (memcpy not onto the part of its source it has yet to read), memmove the same while
// its switch is on. An empty call needs no range at all.
inline bool HostMovesItself(const EditionLayout& layout, uint32_t function, uint32_t destination, uint32_t source,
                            uint32_t length) {
  static const bool native_memmove = SwitchOn("cvn_native_memmove");
  if (function == layout.memset) return length == 0 || FlatRange(destination, length);
  if (function == layout.memmove && !native_memmove) return false;
  if (function == layout.memcpy && source < destination && destination - source < length) return false;
  return length == 0 || (FlatRange(destination, length) && FlatRange(source, length));
}

// One memory routine's call; the stack words it may store below r1 count. With hooks, a call the
// host promises to do itself that reaches the game's routine is logged: the host gave the game
// work it had taken on.
inline void MemoryCall(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, uint32_t function, uint32_t r3,
                       uint64_t r4, uint32_t r5) {
  const uint32_t bodies = g_memory_routine_bodies.load();
  CallWith(ctx, base, function, {r3, r4, r5});
  if (!RunsUnhooked() && g_memory_routine_bodies.load() != bodies &&
      HostMovesItself(layout, function, r3, Low32(r4), r5)) {
    REXLOG_INFO("core", "Stand-in memory routine {:08X} ran for a range the host takes: {:08X} {:08X} {:X}", function, r3,
                Low32(r4), r5);
  }
  FoldRedZone(base, ctx, GameDigest());
}

// The shapes of range a game's copies rarely have, one kind a frame in turn: empty ones, page-sized
// and large ones, ones that wrap past 0xFFFFFFFF and ones on both sides of 0x80000000.
inline void EdgeMemoryWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, SeededRandom& random,
                           uint64_t frame) {
  constexpr uint32_t kHalf = kWorkSize / 2;
  const uint32_t nudge = random.Below(64);
  switch (frame % 8) {
    case 0:  // length 0: nothing moves, wherever the addresses point
      MemoryCall(ctx, base, layout, layout.memcpy, kWork + random.Below(kWorkSize), 0xFFFFFFF0u + nudge % 16, 0);
      MemoryCall(ctx, base, layout, layout.memset, 0xFFFFFFFFu - nudge, random.Word(), 0);
      MemoryCall(ctx, base, layout, layout.memmove, kWork + nudge, kWork + 2 * nudge + 1, 0);
      break;
    case 2:  // a page, and half the work area
      MemoryCall(ctx, base, layout, layout.memcpy, kWork + kHalf + 0x1000 * random.Below(4), kWork + 0x1000 * random.Below(4), 0x1000);
      MemoryCall(ctx, base, layout, layout.memset, kWork + 0x1000 * random.Below(8), random.Word(), 0x1000);
      MemoryCall(ctx, base, layout, layout.memmove, kWork + nudge + 1, kWork, kHalf);
      MemoryCall(ctx, base, layout, layout.memmove, kWork, kWork + 8 + nudge, kHalf);
      MemoryCall(ctx, base, layout, layout.memcpy, kWork + kHalf, kWork, kHalf);
      break;
    case 3:  // past the top of the guest space to its bottom
      MemoryCall(ctx, base, layout, layout.memset, 0xFFFFFF00u + nudge, random.Word(), 0x100 + random.Below(0x100));
      MemoryCall(ctx, base, layout, layout.memcpy, 0xFFFFFFC0u + nudge % 32, kWork + random.Below(kHalf), 0x40 + random.Below(0x80));
      MemoryCall(ctx, base, layout, layout.memcpy, kWork + kHalf + random.Below(kHalf - 0x100), 0xFFFFFFF0u - nudge, 0x20 + nudge);
      MemoryCall(ctx, base, layout, layout.memmove, 0xFFFFFFE0u - nudge, 0xFFFFFFF0u - nudge, 0x40);
      MemoryCall(ctx, base, layout, layout.memmove, 0x10 + nudge, 0xFFFFFFF8u, 0x30);
      break;
    case 5: {  // around 0x80000000, destinations above and below their sources
      const uint32_t below = 0x80000000u - 0x200 - 4 * nudge, above = 0x80000000u + 4 * nudge;
      // Apart: where such ranges overlap, the guest's signed compare picks the wrong direction,
      // which the host's move does not copy.
      MemoryCall(ctx, base, layout, layout.memmove, below, above, 0x80 + random.Below(0x180));
      MemoryCall(ctx, base, layout, layout.memmove, above + 0x10, below, 0x80 + random.Below(0x180));
      MemoryCall(ctx, base, layout, layout.memcpy, above + 0x400, below - 0x400, 0x300);
      MemoryCall(ctx, base, layout, layout.memcpy, below - 0x800, above + 0x800, 0x300);
      MemoryCall(ctx, base, layout, layout.memset, below + 0x180, random.Word(), 0x100);
      break;
    }
    case 6: {  // ranges that end a few bytes past the boundary of the address rule
      const uint32_t before = 1 + random.Below(0x100), past = 1 + random.Below(16);
      MemoryCall(ctx, base, layout, layout.memcpy, rex::kGuestUpperRegionStart - before, kWork + random.Below(kHalf), before + past);
      MemoryCall(ctx, base, layout, layout.memset, rex::kGuestUpperRegionStart - before, random.Word(), before + past);
      MemoryCall(ctx, base, layout, layout.memmove, rex::kGuestUpperRegionStart - before - 0x20, rex::kGuestUpperRegionStart - before,
                 before + past);
      // And ranges whose last byte is the last one below the boundary, or the last of the space.
      MemoryCall(ctx, base, layout, layout.memcpy, rex::kGuestUpperRegionStart - before, kWork + random.Below(kHalf), before);
      MemoryCall(ctx, base, layout, layout.memmove, kWork + kHalf + random.Below(kHalf / 2), rex::kGuestUpperRegionStart - before,
                 before);
      MemoryCall(ctx, base, layout, layout.memset, 0u - before, random.Word(), before);
      break;
    }
    default:
      break;
  }
}

inline void MemoryWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, SeededRandom& random,
                       uint64_t frame) {
  constexpr uint32_t kHalf = kWorkSize / 2;
  for (int i = 0; i < 6; ++i) {
    const uint32_t size = CopySize(random);
    const uint32_t source = kWork + random.Below(kHalf - size);
    const uint32_t destination = kWork + kHalf + random.Below(kHalf - size);
    if (random.Below(2) == 0) {
      MemoryCall(ctx, base, layout, layout.memcpy, destination, source, size);
    } else {
      MemoryCall(ctx, base, layout, layout.memcpy, source, destination, size);
    }
  }
  for (int i = 0; i < 3; ++i) {
    const uint32_t size = CopySize(random);
    MemoryCall(ctx, base, layout, layout.memset, kWork + random.Below(kWorkSize - size), uint8_t(random.Word()), size);
  }
  for (int i = 0; i < 4; ++i) {
    // Overlapping both ways, and now and then onto itself.
    const uint32_t size = CopySize(random);
    const uint32_t shift = random.Below(4) == 0 ? 0 : 1 + random.Below(96);
    const uint32_t low = kWork + 128 + random.Below(kWorkSize - size - 256);
    const bool up = random.Below(2) == 0;
    MemoryCall(ctx, base, layout, layout.memmove, up ? low + shift : low, up ? low : low + shift, size);
  }
  if (frame % 4 == 1) {
    // Ranges that run across the boundary of the address rule, and ranges that end right at it.
    const uint32_t before = 1 + random.Below(0x600);
    const uint32_t after = 1 + random.Below(0x600);
    const uint32_t start = rex::kGuestUpperRegionStart - before;
    MemoryCall(ctx, base, layout, layout.memcpy, start, kWork + random.Below(kHalf), before + after);
    MemoryCall(ctx, base, layout, layout.memset, rex::kGuestUpperRegionStart - random.Below(0x400) - 1, uint8_t(frame),
               1 + random.Below(0x800));
    MemoryCall(ctx, base, layout, layout.memmove, start + random.Below(64), start, before + after / 2);
    MemoryCall(ctx, base, layout, layout.memmove, kBoundary + 0x100, kBoundary + 0x100 + random.Below(64), 0xF00 - 0x100);
    MemoryCall(ctx, base, layout, layout.memcpy, kWork + kHalf, rex::kGuestUpperRegionStart, after);
  }
  EdgeMemoryWork(ctx, base, layout, random, frame);
  if (Variant() != 0) {
    // Copies whose destination lies inside the source, one byte, a few and all but one byte in
    // (the guest's forward copy smears them), and one right after it.
    const uint32_t size = 2 + random.Below(200);
    const uint32_t source = kWork + random.Below(kHalf - 0x1000);
    uint32_t apart = 0;  // each from its own bytes: a smeared range copies alike either way
    for (const uint32_t shift : {1u, 1 + random.Below(size - 1), size - 1, size}) {
      MemoryCall(ctx, base, layout, layout.memcpy, source + apart + shift, source + apart, size);
      apart += 0x400;
    }
  }
}

// ---- the device -----------------------------------------------------------------------------

inline uint64_t SeededMask(SeededRandom& random) {
  switch (random.Below(4)) {
    case 0: return random.Next() & random.Next();
    case 1: return uint64_t{0xF} << (4 * random.Below(15));
    case 2: return random.Next();
    default: return ~uint64_t{0};
  }
}

// Vertex strides of a few sizes, none (a stream without a vertex layout) and one too large for the
// device's stride byte.
inline uint32_t StreamStride(SeededRandom& random) {
  switch (random.Below(6)) {
    case 0: return 0;
    case 1: return 1024 + 16;
    default: return 4 * (3 + random.Below(3));
  }
}

// The host's promise for a set whose filter is on: a set that leaves the device's state as it
// was marks nothing dirty. A run without hooks keeps it by taking the marks back itself. A
// texture set promises less: only the bits the caller asked for (its r6) go back to what they
// were, and whatever else the game's setter marks stays marked.
class DroppedMarks {
 public:
  DroppedMarks(uint8_t* base, const EditionLayout& layout, bool filtered, uint64_t taken_back = ~uint64_t{0})
      : base_(base), end_(layout.dirty_masks_end), filtered_(filtered && RunsUnhooked()), taken_back_(taken_back) {
    if (!filtered_) return;
    const uint8_t* device = rex::GuestToHost(base, kDevice);
    before_.assign(device, device + kDeviceSize);
  }
  ~DroppedMarks() {
    if (!filtered_) return;
    uint8_t* device = rex::GuestToHost(base_, kDevice);
    if (!std::equal(before_.begin() + end_, before_.end(), device + end_)) return;
    for (uint32_t offset = 0; offset < end_; offset += 8) {
      const uint64_t before = rex::ReadBE<uint64_t>(before_.data() + offset);
      const uint64_t after = rex::ReadBE<uint64_t>(device + offset);
      rex::WriteBE<uint64_t>(device + offset, (after & ~taken_back_) | (before & taken_back_));
    }
  }
  DroppedMarks(const DroppedMarks&) = delete;
  DroppedMarks& operator=(const DroppedMarks&) = delete;

 private:
  uint8_t* base_;
  uint32_t end_;
  bool filtered_;
  uint64_t taken_back_;
  std::vector<uint8_t> before_;
};

// What one set leaves in the device, its dirty masks included: a later set in the frame may mark
// the same bits again, so a mark a set wrongly dropped or kept would not show in the frame's fold.
inline void FoldSet(uint8_t* base) { GameDigest().Fold(base, {{kDevice, kDeviceSize}}); }

inline void FilteredCall(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, const char* filter,
                         uint32_t function, std::initializer_list<uint64_t> arguments,
                         uint64_t taken_back = ~uint64_t{0}) {
  static std::map<std::string, bool> switches{{"", false}};
  auto known = switches.find(filter);
  if (known == switches.end()) known = switches.emplace(filter, SwitchOn(filter)).first;
  {
    DroppedMarks marks(base, layout, known->second, taken_back);
    CallWith(ctx, base, function, arguments);
  }
  FoldSet(base);
}

// With its filter on, a constant set marks only the blocks of four constants it changes (bit
// 63 - block), of those the caller's r7 names; a run without hooks takes the other marks back.
inline void ConstantSet(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, bool vertex,
                        std::initializer_list<uint64_t> arguments) {
  static const bool filtered = SwitchOn("cvn_skip_redundant_shader_constants");
  const uint64_t* r = arguments.begin();
  const uint32_t start = Low32(r[1]), source = Low32(r[2]), count = Low32(r[3]);
  const uint32_t mask = kDevice + (vertex ? 0 : 8);
  const uint32_t area = kDevice + (vertex ? layout.vertex_constants : layout.pixel_constants);
  const bool handled = filtered && RunsUnhooked() && count != 0 && uint64_t(start) + count <= 256;
  uint64_t changed = 0;
  for (uint32_t j = 0; handled && j < count; ++j) {
    if (std::memcmp(rex::GuestToHost(base, ((area + 16 * start) & ~15u) + 16 * j), rex::GuestToHost(base, source + 16 * j), 16) != 0) {
      changed |= uint64_t{1} << (63 - ((start + j) >> 2));
    }
  }
  const uint64_t marked = rex::LoadBE64(base, mask);
  CallWith(ctx, base, vertex ? layout.set_vertex_constants : layout.set_pixel_constants, arguments);
  if (handled) rex::StoreBE64(base, mask, marked | (changed & r[4]));
  FoldSet(base);
}

inline void StateWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, SeededRandom& random) {
  // Sets come again and again from a few resources: many repeat what the device has.
  for (int i = 0; i < 4; ++i) {
    // Only a declaration whose word at +48 is set may be dropped when it repeats.
    const uint32_t declaration = Declaration(random.Below(2));
    FilteredCall(ctx, base, layout, rex::LoadBE32(base, declaration + 48) != 0 ? "cvn_skip_redundant_vertex_declaration" : "",
                 layout.set_vertex_declaration, {kDevice, declaration});
    FilteredCall(ctx, base, layout, "cvn_skip_redundant_vertex_shader", layout.set_vertex_shader,
                 {kDevice, random.Below(5) == 0 ? 0 : VertexShader(random.Below(2))});
    // A shader whose merge list has an odd count is never taken as unchanged: its set is done.
    const uint32_t pixel_shader = random.Below(5) == 0 ? 0 : PixelShader(random.Below(2));
    FilteredCall(ctx, base, layout,
                 Variant() != 0 && pixel_shader == PixelShader(1) ? "" : "cvn_skip_redundant_pixel_shader",
                 layout.set_pixel_shader, {kDevice, pixel_shader});
    const uint32_t stream = random.Below(4);
    const uint32_t buffer = random.Below(6) == 0 ? 0 : Buffer(random.Below(4));
    // A stride of 1024 or more has no stride byte to match: such a set is never dropped.
    const uint32_t offset = 16 * random.Below(3), stride = StreamStride(random);
    FilteredCall(ctx, base, layout, stride < 1024 ? "cvn_skip_redundant_stream_source" : "", layout.set_stream_source,
                 {kDevice, stream, buffer, offset, stride});
    const uint32_t texture = random.Below(6) == 0 ? 0 : Texture(random.Below(4));
    const uint32_t sampler = random.Below(8);
    const uint64_t texture_bits = uint64_t{1} << random.Below(64);
    FilteredCall(ctx, base, layout, "cvn_skip_redundant_texture_state", layout.set_texture,
                 {kDevice, sampler, texture, texture_bits}, texture_bits);
  }
  for (int i = 0; i < 4; ++i) {
    const uint32_t start = random.Below(240);
    const uint32_t count = 1 + random.Below(16);
    uint32_t source = kConstantSource + 16 * random.Below(256 - 16);
    // The variants also take constants from the pages at the address rule's boundary: from its
    // start, from above it, and across it.
    if (Variant() != 0 && random.Below(2) == 0) {
      source = rex::kGuestUpperRegionStart + 16 * (random.Below(3) == 0 ? 0 : random.Below(128)) -
               (random.Below(2) == 0 ? 16 * random.Below(count + 1) : 0);
    }
    const bool vertex = random.Below(2) == 0;
    // Now and then the registers' high halves hold what the caller left there, and a count is
    // empty, runs past the last constant or has its own high bits set.
    const uint64_t high = random.Below(3) == 0 ? uint64_t(random.Word() | 1) << 32 : 0;
    uint32_t counted = count;
    switch (random.Below(8)) {
      case 0: counted = 0; break;
      case 1: counted = 256 - start + random.Below(4); break;
      case 2: counted = 0x80000000u | count; break;
      default: break;
    }
    ConstantSet(ctx, base, layout, vertex, {kDevice, high | start, high | source, high | counted, uint64_t{1} << (63 - start / 4)});
  }
  // Each word a setter tests is set or clear, seeded: a setter that tests another word than its
  // own (another setter's, or one that stays 0) takes or drops a value the game's would not.
  for (uint32_t word : layout.condition_words) {
    if (word != 0) rex::StoreBE32(base, kDevice + word, random.Below(2) == 0 ? 0 : random.Word() | 1);
  }
  for (size_t row = 0; row < layout.setters.size(); ++row) {
    const uint32_t value = random.Below(3) == 0 ? random.Below(4) : random.Word();
    if (row < layout.first_texture_setter) {
      FilteredCall(ctx, base, layout, "cvn_skip_redundant_render_state", layout.setters[row], {kDevice, value});
    } else {
      FilteredCall(ctx, base, layout, "cvn_skip_redundant_texture_state", layout.setters[row],
                   {kDevice, random.Below(26), value});
    }
  }
}

// Where a variant frame's uploads write: the command buffer, a buffer that runs across
// 0xE0000000, or one at the top of the guest space whose room ends past 0xFFFFFFFF (the room
// tests' sums wrap in 32 bits).
struct CommandBufferPlace {
  uint32_t write_pointer, limit, end_threshold;
};
inline CommandBufferPlace CommandBufferOfFrame(SeededRandom& random) {
  // Most frames have room; some are short of it, so the runs go to the routine that makes room.
  const bool short_of_room = random.Below(4) == 0;
  const CommandBufferPlace usual{kCommandBuffer, kCommandBuffer + (short_of_room ? 0x100 : kCommandBufferSize - 0x2000),
                                 kCommandBuffer + 0x4000};
  if (Variant() == 0) return usual;
  switch (random.Below(3)) {
    case 0: {
      const uint32_t wp = rex::kGuestUpperRegionStart - 0x100 - 4 * random.Below(64);
      return {wp, wp + 0x800 + 0x40 * random.Below(32), wp + 0x200};
    }
    case 1: {
      const uint32_t wp = 0xFFFFFC00u + 4 * random.Below(128);
      return {wp, 0x400 + 0x40 * random.Below(16), wp + 0x100};
    }
    default:
      return usual;
  }
}

inline void UploadWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, SeededRandom& random) {
  const CommandBufferPlace place = CommandBufferOfFrame(random);
  rex::StoreBE32(base, kDevice + layout.write_pointer, place.write_pointer);
  rex::StoreBE32(base, kDevice + layout.limit, place.limit);
  rex::StoreBE32(base, kDevice + layout.end_threshold, place.end_threshold);
  const uint32_t registers = Variant() != 0 && random.Below(2) == 0
                                 ? rex::kGuestUpperRegionStart - 4 * random.Below(64)  // from across the boundary
                                 : kDevice + 10240;
  CallWith(ctx, base, layout.upload_registers, {kDevice, SeededMask(random), 0x2000 + random.Below(0x100), registers});
  CallWith(ctx, base, layout.upload_alu_constants, {kDevice, SeededMask(random), 0x4000, kDevice + layout.vertex_constants});
  CallWith(ctx, base, layout.upload_fetch_constants, {kDevice, SeededMask(random)});
  // What the setters marked and the uploads wrote, before the draw consumes it.
  GameDigest().Fold(base, {{kDevice, kDeviceSize}, {kCommandBuffer, kCommandBufferSize}});
  if (Variant() != 0) GameDigest().Fold(base, {{kBoundary, 0x4000}, {kTopPage, kEdgePageSize}, {kBottomPage, 0x2000}});
  // The draw has consumed the dirty state.
  for (uint32_t offset = 0; offset < layout.dirty_masks_end; offset += 8) rex::StoreBE64(base, kDevice + offset, 0);
}

// ---- the GPU fence --------------------------------------------------------------------------

inline constexpr std::array<uint32_t, 3> kGpuWaitOffsets = {0, 0x3C, 4};

// Where the ring lies for a while when it moves during a wait, and what the word its wait polled
// on the old ring holds meanwhile.
inline constexpr uint32_t kMovedRingBase = kRingBase + 0x2000, kLeftRingWord = 0x52494E47;

// The fence wait's polls until the GPU gets there, however late a loaded machine lets it run: a
// poll loop cut short would leave the wait's word behind. A GPU that never answers ends the wait
// after 10 s.
inline void PollUntilRetired(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, size_t kind) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (uint32_t polls = 1;; ++polls) {
    CallWith(ctx, base, layout.fence_poll, {kPollObject}, layout.wait_links[kind]);
    ctx.lr = 0;
    if (Low32(ctx.r3) == 0) break;
    if (polls % 4096 == 0 && std::chrono::steady_clock::now() > give_up) break;
  }
}

// One of the game's GPU waits per frame, in turn: the stand-in GPU moves the word a little later.
// Now and then it writes without waking the waiters, so the host's block times out on a changed
// word and the next wake must count that as forgiven (a GPU that wakes now and then is one that
// wakes). Now and then the ring moves between the wait's first poll and the next, the GPU moving
// the new ring's word every millisecond for a while: the host must let go of the old ring's word,
// where a wait would block on a word nobody writes until it gave up and said so.
inline void FenceWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, StandInGpu& gpu,
                      uint64_t frame) {
  const size_t kind = frame % 3;
  const bool ring_moves = frame % 50 == 26;
  rex::StoreBE32(base, kPollObject + 8, 1);
  if (!ring_moves) {
    gpu.Submit(base, rex::memory::GuestToPhysical(kRingBase + kGpuWaitOffsets[kind]), uint32_t(frame + 1),
               kPollObject + 8, std::chrono::microseconds(200 + 100 * (frame % 4)), {.wakes = frame % 7 != 3});
  }
  CallWith(ctx, base, layout.fence_begin, {kPollObject});
  if (ring_moves) {
    rex::StoreBE32(base, kRingBase + kGpuWaitOffsets[kind], kLeftRingWord);
    CallWith(ctx, base, layout.fence_poll, {kPollObject}, layout.wait_links[kind]);
    ctx.lr = 0;
    rex::StoreBE32(base, kDevice + layout.ring_base, kMovedRingBase);
    gpu.Submit(base, rex::memory::GuestToPhysical(kMovedRingBase + kGpuWaitOffsets[kind]), uint32_t(frame + 1),
               kPollObject + 8, std::chrono::milliseconds(1), {.steps = 24});
  }
  PollUntilRetired(ctx, base, layout, kind);
  if (ring_moves) rex::StoreBE32(base, kDevice + layout.ring_base, kRingBase);
}

}  // namespace cvn::stand_in
