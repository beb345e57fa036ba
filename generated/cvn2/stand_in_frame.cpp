// The stand-in of the second game's main loop, one frame per call. Each frame does a seeded
// spread of the game's work through the guest function table: memory copies and fills, the
// engine's reference counts (some from worker threads), the device's state sets, constants,
// setters and uploads into the command buffer, a fence the stand-in GPU retires, and now and then
// the save calls; then the present callback and the swap. Every 60 frames it logs a digest of
// the guest memory it owns, so a run without hooks can be compared with one with them.
#include <array>
#include <memory>

#include "../common/stand_in_world.h"
#include "generated_functions.h"
#include "hooks/aspect_render.h"

namespace {

using cvn::stand_in::CallGuest;
using cvn::stand_in::ClearArguments;
using cvn::stand_in::SeededRandom;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The guest memory the stand-in owns, outside the system heap.
constexpr uint32_t kDevice = 0x30000000;         // the device record
constexpr uint32_t kDeviceSize = 0x4000;
constexpr uint32_t kCommandBuffer = 0x30010000;  // where the uploads write
constexpr uint32_t kCommandBufferSize = 0x10000;
constexpr uint32_t kResources = 0x30020000;      // shaders, declarations, buffers, textures, constants
constexpr uint32_t kResourcesSize = 0x3000;
constexpr uint32_t kObjects = 0x30030000;        // reference-counted objects, slots, matrices
constexpr uint32_t kObjectsSize = 0x1000;
constexpr uint32_t kWork = 0x30040000;           // what the memory routines copy and fill
constexpr uint32_t kWorkSize = 0x10000;
constexpr uint32_t kRecords = 0x30050000;        // save and profile records, names, results
constexpr uint32_t kRecordsSize = 0x1000;
constexpr uint32_t kPollObject = 0x30060000;     // what the fence wait polls
constexpr uint32_t kScratch = 0x30061000;        // results that are not the game's state
constexpr uint32_t kMenuLoader = 0x30070000;     // the menu-text loader and its texts
constexpr uint32_t kWorkerStacks = 0x30F00000;
// The two pages on both sides of the address rule's boundary.
constexpr uint32_t kBoundary = rex::kGuestUpperRegionStart - 0x1000;
constexpr uint32_t kBoundarySize = 0x2000;
// The ring's write-back block, in physical memory (seen at 0xA0000000 and up).
constexpr uint32_t kRingBase = 0xA0060000;

constexpr uint32_t kWorld = 0x83000000;    // the world object
constexpr uint32_t kOptions = 0x83001000;  // and its options

// Guest functions of the frame.
constexpr uint32_t kPresentCallback = 0x829C6410, kSwap = 0x829C6A98, kWorldUpdate = 0x826011D8,
                   kOptionsInit = 0x82533548, kFenceBegin = 0x829BB820, kFencePoll = 0x829BB918,
                   kAudioRender = 0x82A25E50, kMemcpy = 0x82A616F0, kMemset = 0x82A61C20, kMemmove = 0x82A65700,
                   kProfileRead = 0x82A4EF08, kProfileWrite = 0x82A4EF70, kContentCreate = 0x829AC488,
                   kContentClose = 0x829AC518, kContentEnumerate = 0x829AC528, kDeviceSelector = 0x829ACA80,
                   kAddRef = 0x8228F700, kAddRefIfAny = 0x8228F728, kRelease = 0x8228F638,
                   kAssignRef = 0x822163E8, kSwapRef = 0x822911E0, kMatrixNearlyEqual = 0x82282660,
                   kSetVertexDeclaration = 0x829C1DB8, kSetVertexShader = 0x829C1BE8,
                   kSetPixelShader = 0x829C1A28, kSetStreamSource = 0x829BE740, kSetTexture = 0x829C6108,
                   kSetVertexConstants = 0x829C16E0, kSetPixelConstants = 0x829C17B8,
                   kUploadRegisters = 0x829D8C18, kUploadAluConstants = 0x829D8FB0,
                   kUploadFetchConstants = 0x829D8E58, kMenuText = 0x8239C3C8, kPlayerName = 0x8260BA78,
                   kBackBufferSetup = 0x8252D400, kDeviceCreate = 0x82271DF8;
constexpr uint32_t kFenceLoopLink = 0x829C2CD8;  // the return address of the fence-wait loop's poll
constexpr uint32_t kSwapLink = 0x821F0180;

constexpr uint32_t AddressOf(const char* symbol) {
  uint32_t address = 0;
  for (const char* c = symbol + 4; *c != '\0'; ++c) address = address * 16 + uint32_t(*c <= '9' ? *c - '0' : *c - 'A' + 10);
  return address;
}
#define CVN2_SETTER_ADDRESS(row, name) AddressOf(#name),
constexpr uint32_t kSetters[] = {CVN2_D3D_SETTER_FUNCTIONS(CVN2_SETTER_ADDRESS)};
#undef CVN2_SETTER_ADDRESS
constexpr size_t kFirstTextureSetter = 108 - 32;  // rows 108 to 127 take a fetch constant in r4

// Objects: 0 to 3 are shared with the workers, 4 to 15 belong to the main thread; each starts
// with one reference the world holds. 4 to 7 carry the last-reference flag.
constexpr uint32_t kObjectCount = 16, kSharedObjects = 4, kObjectStride = 0x20;
constexpr uint32_t kSlots = kObjects + 0x400, kSlotCount = 8;
constexpr uint32_t kTemporary = kObjects + 0x500;
constexpr uint32_t kMatrices = kObjects + 0x800;
constexpr uint32_t kMatrixResults = kObjects + 0xC00;
constexpr uint32_t kCountFlag = 0x00200000;
uint32_t Object(uint32_t i) { return kObjects + kObjectStride * i; }

constexpr uint32_t kVertexShaders = kResources, kPixelShaders = kResources + 0x1000;
constexpr uint32_t kDeclarations = kResources + 0x1800, kBuffers = kResources + 0x1900,
                   kTextures = kResources + 0x1A00, kConstantSource = kResources + 0x2000;
constexpr uint32_t kVertexShaderHeader = 872, kPixelShaderHeader = 40;

uint32_t VertexShader(uint32_t i) { return kVertexShaders + 0x800 * i; }
uint32_t PixelShader(uint32_t i) { return kPixelShaders + 0x400 * i; }
uint32_t Buffer(uint32_t i) { return kBuffers + 0x40 * i; }
uint32_t Texture(uint32_t i) { return kTextures + 0x40 * i; }

// A shader's constant block: no first-section entries, one run of four words into fetch
// constant words from `target`, no third-section entries.
void WriteShaderConstants(uint8_t* base, uint32_t shader, uint32_t header, uint16_t target, uint32_t seed) {
  constexpr uint32_t kBlockOffset = 0x80;
  rex::StoreBE32(base, shader + header + 20, kBlockOffset);
  const uint32_t block = shader + header + kBlockOffset;
  rex::StoreBE32(base, block + 16, 32);
  uint32_t p = block + 20;
  rex::StoreBE32(base, p, 0);
  p += 4;
  rex::StoreBE16(base, p, target);
  rex::StoreBE16(base, p + 2, 4);
  for (uint32_t i = 0; i < 4; ++i) rex::StoreBE32(base, p + 4 + 4 * i, seed * 0x01000193u + i);
  p += 20;
  rex::StoreBE32(base, p, 0);
  rex::StoreBE32(base, p + 4, 0);
}

void SetUpWorld(uint8_t* base, SeededRandom& random) {
  rex::StoreBEFloat(base, 0x8213BE64, 1.0f / 1024.0f);  // the matrix compare's tolerance
  rex::StoreBE32(base, 0x8336CBF4, 1);                   // the last-reference step's gate
  rex::StoreBEFloat(base, 0x820B5C78, 1.5f);             // the one setter conversion's factor
  for (uint32_t i = 0; i < kObjectCount; ++i) {
    rex::StoreBE32(base, Object(i) + 4, 1 | (i >= 4 && i < 8 ? kCountFlag : 0));
  }
  for (uint32_t i = 0; i < 2; ++i) {
    WriteShaderConstants(base, VertexShader(i), kVertexShaderHeader, uint16_t(0x30 + 0x60 * i), i + 1);
    WriteShaderConstants(base, PixelShader(i), kPixelShaderHeader, uint16_t(0x150 + 0x60 * i), i + 7);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    rex::StoreBE32(base, Buffer(i) + 24, 0xA1000000u + 0x10000 * i);
    rex::StoreBE32(base, Buffer(i) + 28, 0x8000);
    for (uint32_t w = 0; w < 6; ++w) rex::StoreBE32(base, Texture(i) + 32 + 4 * w, random.Word());
  }
  for (uint32_t i = 0; i < 1024; ++i) rex::StoreBEFloat(base, kConstantSource + 4 * i, float(random.Below(2000)) / 8.0f);
  for (uint32_t i = 0; i < 4 * 16; ++i) rex::StoreBEFloat(base, kMatrices + 4 * i, float(random.Below(100)) / 4.0f);
  for (uint32_t i = 0; i < kWorkSize; i += 4) rex::StoreBE32(base, kWork + i, random.Word());
  rex::StoreBE32(base, kDevice + 0x2A90, kRingBase);
  rex::StoreBE32(base, kPollObject, kDevice);
  rex::StoreBE32(base, kPollObject + 20, 0x00C0FFEE);
}

// ---- memory routines ------------------------------------------------------------------------

void Copy(rex::PPCContext& ctx, uint8_t* base, uint32_t function, uint32_t destination, uint32_t source, uint32_t size) {
  ClearArguments(ctx);
  ctx.r3 = destination;
  ctx.r4 = source;
  ctx.r5 = size;
  CallGuest(ctx, base, function);
}

void Fill(rex::PPCContext& ctx, uint8_t* base, uint32_t destination, uint8_t value, uint32_t size) {
  ClearArguments(ctx);
  ctx.r3 = destination;
  ctx.r4 = value;
  ctx.r5 = size;
  CallGuest(ctx, base, kMemset);
}

// Sizes from a byte to a few KiB, with the odd alignments the game's buffers have.
uint32_t CopySize(SeededRandom& random) {
  switch (random.Below(4)) {
    case 0: return 1 + random.Below(16);
    case 1: return 16 + random.Below(240);
    case 2: return 256 + random.Below(1792);
    default: return 2048 + random.Below(4096);
  }
}

void MemoryWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random, uint64_t frame) {
  constexpr uint32_t kHalf = kWorkSize / 2;
  for (int i = 0; i < 6; ++i) {
    const uint32_t size = CopySize(random);
    const uint32_t source = kWork + random.Below(kHalf - size);
    const uint32_t destination = kWork + kHalf + random.Below(kHalf - size);
    if (random.Below(2) == 0) {
      Copy(ctx, base, kMemcpy, destination, source, size);
    } else {
      Copy(ctx, base, kMemcpy, source, destination, size);
    }
  }
  for (int i = 0; i < 3; ++i) {
    const uint32_t size = CopySize(random);
    Fill(ctx, base, kWork + random.Below(kWorkSize - size), uint8_t(random.Word()), size);
  }
  for (int i = 0; i < 4; ++i) {
    // Overlapping both ways, and now and then onto itself.
    const uint32_t size = CopySize(random);
    const uint32_t shift = random.Below(4) == 0 ? 0 : 1 + random.Below(96);
    const uint32_t low = kWork + 128 + random.Below(kWorkSize - size - 256);
    const bool up = random.Below(2) == 0;
    Copy(ctx, base, kMemmove, up ? low + shift : low, up ? low : low + shift, size);
  }
  if (frame % 4 == 1) {
    // Ranges that run across the boundary of the address rule, and ranges that end right at it.
    const uint32_t before = 1 + random.Below(0x600);
    const uint32_t after = 1 + random.Below(0x600);
    const uint32_t start = rex::kGuestUpperRegionStart - before;
    Copy(ctx, base, kMemcpy, start, kWork + random.Below(kHalf), before + after);
    Fill(ctx, base, rex::kGuestUpperRegionStart - random.Below(0x400) - 1, uint8_t(frame), 1 + random.Below(0x800));
    Copy(ctx, base, kMemmove, start + random.Below(64), start, before + after / 2);
    Copy(ctx, base, kMemmove, kBoundary + 0x100, kBoundary + 0x100 + random.Below(64), 0xF00 - 0x100);
    Copy(ctx, base, kMemcpy, kWork + kHalf, rex::kGuestUpperRegionStart, after);
  }
}

// ---- reference counts -----------------------------------------------------------------------

void CallWith(rex::PPCContext& ctx, uint8_t* base, uint32_t function, uint32_t r3, uint32_t r4 = 0) {
  ClearArguments(ctx);
  ctx.r3 = r3;
  ctx.r4 = r4;
  CallGuest(ctx, base, function);
}

void ReferenceWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random) {
  for (int i = 0; i < 6; ++i) {
    const uint32_t object = Object(kSharedObjects + random.Below(kObjectCount - kSharedObjects));
    CallWith(ctx, base, kAddRef, object);
    if (random.Below(2) == 0) CallWith(ctx, base, kAddRefIfAny, random.Below(3) == 0 ? 0 : object);
    else CallWith(ctx, base, kAddRef, object);
    CallWith(ctx, base, kRelease, object);
    CallWith(ctx, base, kRelease, object);
  }
  // A slot takes a new object (or none) and lets its old one go.
  for (int i = 0; i < 3; ++i) {
    const uint32_t slot = kSlots + 4 * random.Below(kSlotCount);
    const uint32_t incoming = random.Below(5) == 0 ? 0 : Object(kSharedObjects + random.Below(kObjectCount - kSharedObjects));
    CallWith(ctx, base, kAssignRef, slot, incoming);
    const uint32_t other = kSlots + 4 * random.Below(kSlotCount);
    // The slot lets its object go and shares the other slot's.
    const uint32_t outgoing = rex::LoadBE32(base, slot);
    const uint32_t kept = rex::LoadBE32(base, other);
    CallWith(ctx, base, kSwapRef, outgoing, kept);
    rex::StoreBE32(base, slot, kept);
  }
  // A temporary object dies at its last release.
  rex::StoreBE32(base, kTemporary + 4, 1 + random.Below(2));
  CallWith(ctx, base, kRelease, kTemporary);
  if (rex::LoadBE32(base, kTemporary + 4) != 0) CallWith(ctx, base, kRelease, kTemporary);
  // Matrices compared with themselves, with a near copy and with a far one.
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t a = kMatrices + 64 * random.Below(2);
    const uint32_t b = kMatrices + 64 * (2 + random.Below(2));
    const float nudge = random.Below(2) == 0 ? 1.0f / 4096.0f : 0.5f;
    rex::StoreBEFloat(base, b + 4 * random.Below(16), rex::LoadBEFloat(base, a) + nudge);
    for (uint32_t w = 1; w < 16; ++w) rex::StoreBE32(base, b + 4 * w, rex::LoadBE32(base, a + 4 * w));
    CallWith(ctx, base, kMatrixNearlyEqual, a, i == 0 ? a : b);
    rex::StoreBE32(base, kMatrixResults + 4 * i, Low32(ctx.r3));
  }
}

// The workers hold and drop the shared objects side by side; the first also mixes audio.
void WorkerJob(uint32_t worker, rex::PPCContext& ctx, uint8_t* base, uint64_t seed) {
  SeededRandom random(seed + worker);
  for (int i = 0; i < 16; ++i) {
    const uint32_t object = Object(random.Below(kSharedObjects));
    CallWith(ctx, base, random.Below(2) == 0 ? kAddRef : kAddRefIfAny, object);
    CallWith(ctx, base, kRelease, object);
  }
  if (worker == 0) CallWith(ctx, base, kAudioRender, 0);
}

// ---- the device -----------------------------------------------------------------------------

void DeviceCall(rex::PPCContext& ctx, uint8_t* base, uint32_t function, std::initializer_list<uint64_t> arguments) {
  ClearArguments(ctx);
  ctx.r3 = kDevice;
  uint64_t* registers[] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
  size_t i = 0;
  for (uint64_t value : arguments) *registers[i++] = value;
  CallGuest(ctx, base, function);
}

uint64_t SeededMask(SeededRandom& random) {
  switch (random.Below(4)) {
    case 0: return random.Next() & random.Next();
    case 1: return uint64_t{0xF} << (4 * random.Below(15));
    case 2: return random.Next();
    default: return ~uint64_t{0};
  }
}

void StateWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random) {
  // Each set comes twice now and then: the second set repeats what the device has.
  for (int i = 0; i < 4; ++i) {
    DeviceCall(ctx, base, kSetVertexDeclaration, {kDeclarations + 0x10 * random.Below(2)});
    DeviceCall(ctx, base, kSetVertexShader, {random.Below(5) == 0 ? 0 : VertexShader(random.Below(2))});
    DeviceCall(ctx, base, kSetPixelShader, {random.Below(5) == 0 ? 0 : PixelShader(random.Below(2))});
    const uint32_t stream = random.Below(4);
    DeviceCall(ctx, base, kSetStreamSource,
               {stream, random.Below(6) == 0 ? 0 : Buffer(random.Below(4)), 16 * random.Below(3), 4 * (3 + random.Below(3))});
    DeviceCall(ctx, base, kSetTexture,
               {random.Below(8), random.Below(6) == 0 ? 0 : Texture(random.Below(4)), uint64_t{1} << random.Below(64)});
  }
  for (int i = 0; i < 3; ++i) {
    const uint32_t start = random.Below(240);
    const uint32_t count = 1 + random.Below(16);
    const uint32_t source = kConstantSource + 16 * random.Below(256 - 16);
    const uint32_t function = random.Below(2) == 0 ? kSetVertexConstants : kSetPixelConstants;
    DeviceCall(ctx, base, function, {start, source, count, uint64_t{1} << (63 - start / 4)});
  }
  for (size_t row = 0; row < std::size(kSetters); ++row) {
    const uint32_t value = random.Below(3) == 0 ? random.Below(4) : random.Word();
    if (row < kFirstTextureSetter) {
      DeviceCall(ctx, base, kSetters[row], {value});
    } else {
      DeviceCall(ctx, base, kSetters[row], {random.Below(26), value});
    }
  }
}

void UploadWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random) {
  rex::StoreBE32(base, kDevice + 48, kCommandBuffer);
  // Most frames have room; some are short of it, so the runs go to the packet writer.
  const bool short_of_room = random.Below(4) == 0;
  rex::StoreBE32(base, kDevice + 52, kCommandBuffer + (short_of_room ? 0x100 : kCommandBufferSize - 0x2000));
  rex::StoreBE32(base, kDevice + 56, kCommandBuffer + 0x4000);
  DeviceCall(ctx, base, kUploadRegisters, {SeededMask(random), 0x2000 + random.Below(0x100), kDevice + 10400});
  DeviceCall(ctx, base, kUploadAluConstants, {SeededMask(random), 0x4000, kDevice + 1920});
  DeviceCall(ctx, base, kUploadFetchConstants, {SeededMask(random)});
  // The draw has consumed the dirty state.
  for (uint32_t offset = 0; offset < 40; offset += 8) rex::StoreBE64(base, kDevice + offset, 0);
}

// ---- the GPU fence --------------------------------------------------------------------------

void FenceWork(rex::PPCContext& ctx, uint8_t* base, cvn::stand_in::StandInGpu& gpu, uint64_t frame) {
  rex::StoreBE32(base, kPollObject + 8, 1);
  gpu.Submit(base, rex::memory::GuestToPhysical(kRingBase), uint32_t(frame + 1), kPollObject + 8,
             std::chrono::microseconds(200 + 100 * (frame % 4)));
  CallWith(ctx, base, kFenceBegin, kPollObject);
  for (uint32_t polls = 0; polls < 1000000; ++polls) {
    ClearArguments(ctx);
    ctx.r3 = kPollObject;
    CallGuest(ctx, base, kFencePoll, kFenceLoopLink);
    ctx.lr = 0;
    if (Low32(ctx.r3) == 0) break;
  }
}

// ---- save calls, texts, names and the display ---------------------------------------------

void SaveWork(rex::PPCContext& ctx, uint8_t* base, uint64_t frame) {
  const uint32_t settings = kRecords + 0x100, results = kRecords + 0x200, root = kRecords + 0x300,
                 content = kRecords + 0x340, disposition = kRecords + 0x3C0;
  rex::StoreBE32(base, settings + 16, 0x10040000u | uint32_t(frame & 0xFFFF));
  rex::StoreBE32(base, settings + 24, uint32_t(frame));
  for (uint32_t i = 0; i < 5; ++i) rex::StoreBE8(base, root + i, uint8_t("save"[i]));
  ClearArguments(ctx);
  ctx.r4 = 0;
  ctx.r5 = 2;
  ctx.r8 = results;
  CallGuest(ctx, base, kProfileRead);
  rex::StoreBE32(base, kRecords + 0x3E0, Low32(ctx.r3));
  ClearArguments(ctx);
  ctx.r3 = 0;
  ctx.r4 = 1;
  ctx.r5 = settings;
  CallGuest(ctx, base, kProfileWrite);
  rex::StoreBE32(base, kRecords + 0x3E4, Low32(ctx.r3));
  ClearArguments(ctx);
  ctx.r3 = 0;
  ctx.r4 = root;
  ctx.r5 = content;
  ctx.r6 = 1;
  ctx.r7 = disposition;
  CallGuest(ctx, base, kContentCreate);
  rex::StoreBE32(base, kRecords + 0x3E8, Low32(ctx.r3));
  CallWith(ctx, base, kContentClose, root);
  ClearArguments(ctx);
  ctx.r3 = 0;
  ctx.r4 = 1;
  ctx.r5 = 1;
  ctx.r8 = kScratch;
  ctx.r9 = kScratch + 4;
  CallGuest(ctx, base, kContentEnumerate);
  ClearArguments(ctx);
  ctx.r3 = 0;
  ctx.r4 = 1;
  ctx.r7 = kScratch + 8;
  CallGuest(ctx, base, kDeviceSelector);
}

void TextAndNames(rex::PPCContext& ctx, uint8_t* base) {
  // The menu loader reads a block with the online entries the host renames; not the game's state
  // the digest compares, since the hook changes it on purpose.
  constexpr char kTexts[] = "\x00\x09Main Menu\x00\x09Xbox LIVE\x00\x0BPlay Online\x00\x07Options";
  const uint32_t texts = kMenuLoader + 0x100;
  for (uint32_t i = 0; i < sizeof(kTexts); ++i) rex::StoreBE8(base, texts + i, uint8_t(kTexts[i]));
  rex::StoreBE32(base, kMenuLoader + 12, texts);
  rex::StoreBE32(base, kMenuLoader + 16, sizeof(kTexts));
  CallWith(ctx, base, kMenuText, kMenuLoader);
  for (uint32_t player = 0; player < 4; ++player) {
    CallWith(ctx, base, kPlayerName, player);
    rex::StoreBE32(base, kRecords + 0x400 + 4 * player, Low32(ctx.r3));
  }
}

void DisplayWork(rex::PPCContext& ctx, uint8_t* base) {
  ClearArguments(ctx);
  CallGuest(ctx, base, kBackBufferSetup);
  ClearArguments(ctx);
  CallGuest(ctx, base, kDeviceCreate);
}

struct StandInGame {
  StandInGame() : random(cvn::stand_in::kDefaultSeed), workers(2, kWorkerStacks, 0x10000) {}
  SeededRandom random;
  cvn::stand_in::StandInGpu gpu;
  cvn::stand_in::Workers workers;
  uint64_t frame = 0;
};

}  // namespace

// The game's back-buffer set-up: after its video-mode query it has chosen 1280x720 (r11 x r10),
// then it loads its display aspect (f13) and stores both.
PPC_FUNC(sub_8252D400) {
  ctx.r11 = 1280;
  ctx.r10 = 720;
  cvn_aspect_back_buffer(&ctx.r11, &ctx.r10);
  rex::StoreBE32(base, kRecords + 0x500, Low32(ctx.r11));
  rex::StoreBE32(base, kRecords + 0x504, Low32(ctx.r10));
  ctx.f13 = double(16.0f / 9.0f);
  cvn_aspect_display_aspect(&ctx.f13);
  rex::StoreBEFloat(base, kRecords + 0x508, float(ctx.f13));
}

// The device creation: the back-buffer size the set-up stored, in r7 x r8.
PPC_FUNC(sub_82271DF8) {
  ctx.r7 = rex::LoadBE32(base, kRecords + 0x500);
  ctx.r8 = rex::LoadBE32(base, kRecords + 0x504);
  cvn_upscale_device_back_buffer(&ctx.r7, &ctx.r8);
  rex::StoreBE32(base, kRecords + 0x50C, Low32(ctx.r7));
  rex::StoreBE32(base, kRecords + 0x510, Low32(ctx.r8));
}

PPC_FUNC(sub_821F0100) {
  static std::unique_ptr<StandInGame> game;
  if (!game) {
    game = std::make_unique<StandInGame>();
    SetUpWorld(base, game->random);
  }
  const uint64_t r1 = ctx.r1;
  const uint64_t frame = game->frame++;
  if (frame == 0) {
    CallWith(ctx, base, kOptionsInit, kOptions);
  }
  if (frame % 300 == 0) DisplayWork(ctx, base);
  CallWith(ctx, base, kWorldUpdate, kWorld);
  rex::StoreBE32(base, kDevice + 10908, uint32_t(frame + 1));  // the device's use stamp
  MemoryWork(ctx, base, game->random, frame);
  ReferenceWork(ctx, base, game->random);
  const uint64_t worker_seed = game->random.Next();
  game->workers.RunAll([base, worker_seed](uint32_t worker, rex::PPCContext& worker_ctx) {
    WorkerJob(worker, worker_ctx, base, worker_seed);
  });
  StateWork(ctx, base, game->random);
  UploadWork(ctx, base, game->random);
  FenceWork(ctx, base, game->gpu, frame);
  if (frame % 120 == 5) SaveWork(ctx, base, frame);
  if (frame % 120 == 9) TextAndNames(ctx, base);
  if ((frame + 1) % 60 == 0) {
    cvn::stand_in::LogDigest(frame + 1, cvn::stand_in::DigestGuestRanges(
                                            base, {{kDevice, kDeviceSize},
                                                   {kCommandBuffer, kCommandBufferSize},
                                                   {kResources, kResourcesSize},
                                                   {kObjects, kObjectsSize},
                                                   {kWork, kWorkSize},
                                                   {kRecords, kRecordsSize},
                                                   {kBoundary, kBoundarySize}}));
  }
  CallWith(ctx, base, kPresentCallback, 0x200);  // two vertical blanks: the game's own 30 Hz
  ClearArguments(ctx);
  CallGuest(ctx, base, kSwap, kSwapLink);  // an ordinary call site: the swap is paced and counted
  ctx.r1 = r1;
}
