// The stand-in of the second game's main loop, one frame per call. Each frame does a seeded
// spread of the game's work through the guest function table: memory copies and fills, the
// engine's reference counts (some from worker threads), the device's state sets, constants,
// setters and uploads into the command buffer, a fence the stand-in GPU retires, and now and then
// the save calls; then the present callback and the swap. Every 60 frames it logs a digest of
// the guest memory it owns, so a run without hooks can be compared with one with them.
#include <array>
#include <memory>
#include <string>

#include <cstring>

#include "../common/host_effects.h"
#include "../common/stand_in_frame_work.h"
#include "generated_functions.h"
#include "rex/kernel_exports.h"

namespace {

using cvn::stand_in::CallGuest;
using cvn::stand_in::ClearArguments;
using cvn::stand_in::kDevice;
using cvn::stand_in::kObjects;
using cvn::stand_in::kRecords;
using cvn::stand_in::kTexts;
using cvn::stand_in::Low32;
using cvn::stand_in::SeededRandom;

constexpr uint32_t kWorld = 0x83000000;    // the world object
constexpr uint32_t kOptions = 0x83001000;  // and its options

// Guest functions of the frame.
constexpr uint32_t kPresentCallback = 0x829C6410, kSwap = 0x829C6A98, kWorldUpdate = 0x826011D8,
                   kOptionsInit = 0x82533548, kAudioRender = 0x82A25E50, kAddRef = 0x8228F700,
                   kAddRefIfAny = 0x8228F728, kRelease = 0x8228F638, kAssignRef = 0x822163E8, kSwapRef = 0x822911E0,
                   kMatrixNearlyEqual = 0x82282660, kMenuText = 0x8239C3C8, kPlayerName = 0x8260BA78,
                   kBackBufferSetup = 0x8252D400, kDeviceCreate = 0x82271DF8, kPlayerRecord = 0x82919468, kTitleExit = 0x828FCA38;
constexpr uint32_t kSwapLink = 0x821F0180;
// The call site of the swap whose presents are neither paced nor counted.
constexpr uint32_t kUncountedSwapLink = 0x829D81E0;
constexpr uint32_t kVdSwapThunk = 0x82AD2AAC;  // the game's import thunk of VdSwap

#define CVN2_SETTER_ADDRESS(row, name) cvn::stand_in::AddressOf(#name),
constexpr uint32_t kSetters[] = {CVN2_D3D_SETTER_FUNCTIONS(CVN2_SETTER_ADDRESS)};
#undef CVN2_SETTER_ADDRESS

// Objects: 0 to 3 are shared with the workers, 4 to 15 belong to the main thread; each starts
// with one reference the world holds. 4 to 7 carry the last-reference flag.
constexpr uint32_t kObjectCount = 16, kSharedObjects = 4, kObjectStride = 0x20;
constexpr uint32_t kSlots = kObjects + 0x400, kSlotCount = 8;
constexpr uint32_t kTemporary = kObjects + 0x500;
constexpr uint32_t kOwnSlot = kSlots + 4 * kSlotCount;  // a slot the temporary object lives in
constexpr uint32_t kMatrices = kObjects + 0x800;
constexpr uint32_t kMatrixResults = kObjects + 0xC00;
constexpr uint32_t kMenuLoader = kTexts;
constexpr uint32_t kCountFlag = 0x00200000;
uint32_t Object(uint32_t i) { return kObjects + kObjectStride * i; }

// The device words the game's setters test before they take a value.
constexpr uint32_t kConditionWords[] = {12448, 12452, 12456, 12460, 12464};

const cvn::stand_in::EditionLayout kLayout{
    .memcpy = 0x82A616F0,
    .memset = 0x82A61C20,
    .memmove = 0x82A65700,
    .set_vertex_declaration = 0x829C1DB8,
    .set_vertex_shader = 0x829C1BE8,
    .set_pixel_shader = 0x829C1A28,
    .set_stream_source = 0x829BE740,
    .set_texture = 0x829C6108,
    .set_vertex_constants = 0x829C16E0,
    .set_pixel_constants = 0x829C17B8,
    .upload_registers = 0x829D8C18,
    .upload_alu_constants = 0x829D8FB0,
    .upload_fetch_constants = 0x829D8E58,
    .setters = kSetters,
    .first_texture_setter = 108 - 32,  // rows 108 to 127
    .fence_begin = 0x829BB820,
    .fence_poll = 0x829BB918,
    .wait_links = {0x829C2CD8, 0x829C2604, 0x829C2560},
    .profile_read = 0x82A4EF08,
    .profile_write = 0x82A4EF70,
    .content_create = 0x829AC488,
    .content_close = 0x829AC518,
    .content_enumerate = 0x829AC528,
    .device_selector = 0x829ACA80,
    .write_pointer = 48,
    .limit = 52,
    .end_threshold = 56,
    .fetch_constants = 1152,
    .vertex_constants = 1920,
    .pixel_constants = 6016,
    .use_stamp = 10908,
    .ring_base = 0x2A90,
    .stop_byte = 0x2ABD,
    .shader_list_length = 16,
    .shader_list_start = 20,
    .dirty_masks_end = 40,
    .condition_words = kConditionWords,
};

void SetUpWorld(uint8_t* base, SeededRandom& random) {
  rex::StoreBEFloat(base, 0x8213BE64, 1.0f / 1024.0f);  // the matrix compare's tolerance
  rex::StoreBE32(base, 0x8336CBF4, 1);                   // the last-reference step's gate
  rex::StoreBEFloat(base, 0x820B5C78, 1.5f);             // the one setter conversion's factor
  for (uint32_t i = 0; i < kObjectCount; ++i) {
    rex::StoreBE32(base, Object(i) + 4, 1 | (i >= 4 && i < 8 ? kCountFlag : 0));
  }
  for (uint32_t i = 0; i < 4 * 16; ++i) rex::StoreBEFloat(base, kMatrices + 4 * i, float(random.Below(100)) / 4.0f);
  cvn::stand_in::SetUpResources(base, kLayout, random);
}

// ---- reference counts -----------------------------------------------------------------------

void CallWith(rex::PPCContext& ctx, uint8_t* base, uint32_t function, uint32_t r3, uint32_t r4 = 0) {
  cvn::stand_in::CallWith(ctx, base, function, {r3, r4});
}

void ReferenceWork(rex::PPCContext& ctx, uint8_t* base, SeededRandom& random) {
  // Now and then the game closes the last-reference step's gate: a flagged object's release to one
  // reference then takes no extra step.
  rex::StoreBE32(base, 0x8336CBF4, random.Below(3) == 0 ? 0 : 1);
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
  // A slot that holds the last reference of its object is given that object again: it keeps it.
  rex::StoreBE32(base, kTemporary + 4, 1);
  rex::StoreBE32(base, kOwnSlot, kTemporary);
  CallWith(ctx, base, kAssignRef, kOwnSlot, kTemporary);
  rex::StoreBE32(base, kOwnSlot, 0);
  // A temporary object dies at its last release.
  rex::StoreBE32(base, kTemporary + 4, 1 + random.Below(2));
  CallWith(ctx, base, kRelease, kTemporary);
  if (rex::LoadBE32(base, kTemporary + 4) != 0) CallWith(ctx, base, kRelease, kTemporary);
  // Matrices compared with themselves, with a near copy and with a far one.
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t a = kMatrices + 64 * random.Below(2);
    const uint32_t b = kMatrices + 64 * (2 + random.Below(2));
    const float nudge = random.Below(2) == 0 ? 1.0f / 4096.0f : 0.5f;
    for (uint32_t w = 0; w < 16; ++w) rex::StoreBE32(base, b + 4 * w, rex::LoadBE32(base, a + 4 * w));
    const uint32_t nudged = b + 4 * random.Below(16);
    rex::StoreBEFloat(base, nudged, rex::LoadBEFloat(base, nudged) + nudge);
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

// ---- save calls, texts, names and the display ---------------------------------------------

// A block of menu texts as the loader finds it in the game's files: entries of a big-endian length
// and their bytes, among them the online entries the host renames, now in the middle, now across
// the block's start, now cut short by its end.
std::string MenuBlock(uint32_t shape) {
  using namespace std::string_literals;
  const std::string live = "\x04\x00\x00\x00\x0AXbox LIVE\x00"s, online = "\x00\x00\x00\x0BPlay Online"s;
  const std::string plain = "\x00\x00\x00\x09Main Menu\x00\x00\x00\x07Options"s;
  switch (shape % 5) {
    case 0: return plain + live + plain + online + live;
    case 1: return live.substr(6) + plain + online;      // the block starts inside an entry
    case 2: return plain + online + live.substr(0, 12);  // the last entry runs past the block
    case 3: return online + plain + "\x00\x00\x00\x0BPlay Offline"s;
    default: return live.substr(14) + plain + live;      // only the entry's last byte is in the block
  }
}

void MenuTextWork(rex::PPCContext& ctx, uint8_t* base, uint64_t frame) {
  using namespace std::string_literals;
  // The bytes before each block: what the loader read last, an entry's head in shape 1.
  const std::string before[] = {"\x00\x00\x00\x01x"s, "\x04\x00\x00\x00\x0AX"s,
                                "\x04\x00\x00\x00\x0AXbox LIVE"s};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t shape = uint32_t(frame / 120) + i;
    const std::string head = before[shape % 5 == 1 ? 1 : shape % 5 == 4 ? 2 : 0];
    const std::string block = MenuBlock(shape);
    const uint32_t at = kMenuLoader + 0x100 + 0x200 * i;
    const uint32_t texts = at + uint32_t(head.size());
    for (uint32_t c = 0; c < head.size(); ++c) rex::StoreBE8(base, at + c, uint8_t(head[c]));
    for (uint32_t c = 0; c < block.size(); ++c) rex::StoreBE8(base, texts + c, uint8_t(block[c]));
    rex::StoreBE32(base, kMenuLoader + 12, texts);
    rex::StoreBE32(base, kMenuLoader + 16, uint32_t(block.size()));
    CallWith(ctx, base, kMenuText, kMenuLoader);
    if (cvn::stand_in::RunsUnhooked()) {
      cvn::stand_in::RenameOnlineMenuEntries(base, texts, rex::LoadBE32(base, kMenuLoader + 12));
    }
  }
}

// The variants' menu block at the size limit: 0x1FFFF, 0x20000 or 0x20001 bytes, online entries
// at its start and at its end. The host renames entries only in blocks of up to 0x20000 bytes.
constexpr uint32_t kLargeMenuBlock = 0x30100000;
void LargeMenuBlockWork(rex::PPCContext& ctx, uint8_t* base, uint64_t frame) {
  using namespace std::string_literals;
  const std::string online = "\x00\x00\x00\x0BPlay Online"s;
  const uint32_t size = 0x1FFFF + uint32_t(frame / 120 + cvn::stand_in::Variant()) % 3;
  const uint32_t texts = kLargeMenuBlock + 0x10;
  for (uint32_t c = 0; c < online.size(); ++c) {
    rex::StoreBE8(base, texts + c, uint8_t(online[c]));
    rex::StoreBE8(base, texts + size - uint32_t(online.size()) + c, uint8_t(online[c]));
  }
  rex::StoreBE32(base, kMenuLoader + 12, texts);
  rex::StoreBE32(base, kMenuLoader + 16, size);
  CallWith(ctx, base, kMenuText, kMenuLoader);
  if (cvn::stand_in::RunsUnhooked()) {
    cvn::stand_in::RenameOnlineMenuEntries(base, texts, rex::LoadBE32(base, kMenuLoader + 12));
  }
  cvn::stand_in::GameDigest().Fold(base, {{texts, 0x20}, {texts + size - 0x20, 0x20}});
}

void TextAndNames(rex::PPCContext& ctx, uint8_t* base, uint64_t frame) {
  MenuTextWork(ctx, base, frame);
  if (cvn::stand_in::Variant() != 0) LargeMenuBlockWork(ctx, base, frame);
  for (uint32_t player = 0; player < 4; ++player) {
    CallWith(ctx, base, kPlayerName, player);
    // The game keeps the name's text, not where the host keeps it.
    uint32_t name = Low32(ctx.r3);
    const uint32_t kept = kRecords + 0x400 + 16 * player;
    const auto custom = cvn::stand_in::CustomPlayerName(player);
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t byte = cvn::stand_in::RunsUnhooked() && custom ? (*custom)[i] : rex::LoadBE8(base, name + i);
      rex::StoreBE8(base, kept + i, byte);
    }
    CallWith(ctx, base, kPlayerRecord, kRecords + 0x600 + 0x80 * player, player);
  }
}

// The swap the title makes beside its frames: the host promises to hand it to the kernel neither
// paced nor counted, which a run without hooks keeps by handing it over itself.
void UncountedSwap(rex::PPCContext& ctx, uint8_t* base) {
  if (!cvn::stand_in::RunsUnhooked()) {
    CallGuest(ctx, base, kSwap, kUncountedSwapLink);
    return;
  }
  ctx.lr = kUncountedSwapLink;
  rex::kernel::xboxkrnl::VdSwap_entry({}, {}, {}, {}, {}, {}, {}, {}, {}, {});
}

void DisplayWork(rex::PPCContext& ctx, uint8_t* base) {
  ClearArguments(ctx);
  CallGuest(ctx, base, kBackBufferSetup);
  ClearArguments(ctx);
  CallGuest(ctx, base, kDeviceCreate);
}

}  // namespace

// The game's back-buffer set-up: after its video-mode query it has chosen 1280x720 (r11 x r10),
// or 640x480 on a standard-definition display, then it loads its display aspect (f13) and stores
// both.
PPC_FUNC(sub_8252D400) {
  namespace si = cvn::stand_in;
  static uint32_t setups = 0;
  const bool standard_definition = setups++ % 3 == 2;
  ctx.r11 = standard_definition ? 640 : 1280;
  ctx.r10 = standard_definition ? 480 : 720;
  if (si::RunsUnhooked()) {
    const si::RenderSize size = si::BackBufferAsMeant({Low32(ctx.r11), Low32(ctx.r10)});
    ctx.r11 = size.width, ctx.r10 = size.height;
  } else {
    cvn_aspect_back_buffer(&ctx.r11, &ctx.r10);
  }
  rex::StoreBE32(base, kRecords + 0x500, Low32(ctx.r11));
  rex::StoreBE32(base, kRecords + 0x504, Low32(ctx.r10));
  ctx.f13 = double(16.0f / 9.0f);
  if (si::RunsUnhooked()) {
    ctx.f13 = si::DisplayAspectAsMeant(ctx.f13);
  } else {
    cvn_aspect_display_aspect(&ctx.f13);
  }
  rex::StoreBEFloat(base, kRecords + 0x508, float(ctx.f13));
}

// The device creation: the back-buffer size the set-up stored, in r7 x r8; the display mode's
// when the set-up kept the canvas.
PPC_FUNC(sub_82271DF8) {
  namespace si = cvn::stand_in;
  ctx.r7 = rex::LoadBE32(base, kRecords + 0x500);
  ctx.r8 = rex::LoadBE32(base, kRecords + 0x504);
  if (rex::LoadBE32(base, kRecords + 0x504) != 480) {
    ctx.r7 = si::CanvasWidthOfChoice();
    ctx.r8 = 720;
  }
  if (si::RunsUnhooked()) {
    const si::RenderSize size = si::DeviceBackBufferAsMeant({Low32(ctx.r7), Low32(ctx.r8)});
    ctx.r7 = size.width, ctx.r8 = size.height;
  } else {
    cvn_upscale_device_back_buffer(&ctx.r7, &ctx.r8);
  }
  rex::StoreBE32(base, kRecords + 0x50C, Low32(ctx.r7));
  rex::StoreBE32(base, kRecords + 0x510, Low32(ctx.r8));
}

// A player's record: the game writes the default name into the record's text buffer (its address
// at +0x58, the length at +0x50); the host's copy of a custom name follows.
PPC_FUNC(sub_82919468) {
  const uint32_t record = Low32(ctx.r3);
  const uint32_t player = Low32(ctx.r4);
  const std::string name = "Player " + std::to_string(player + 1);
  rex::StoreBE32(base, record + 0x58, record + 0x60);
  for (uint32_t i = 0; i < 16; ++i) rex::StoreBE8(base, record + 0x60 + i, i < name.size() ? uint8_t(name[i]) : 0);
  rex::StoreBE32(base, record + 0x50, uint32_t(name.size()));
  // The buffer's bytes past the default name are the game's, not zeros.
  for (uint32_t i = uint32_t(name.size()) + 1; i < 16; ++i) rex::StoreBE8(base, record + 0x60 + i, uint8_t(0xA0 + i));
  ctx.r31 = record;
  ctx.r28 = player;
  if (!cvn::stand_in::RunsUnhooked()) return cvn::hooks::CopyPlayerNameToRecord(&ctx.r31, &ctx.r28);
  if (const auto custom = cvn::stand_in::CustomPlayerName(player)) {
    for (uint32_t i = 0; i < 16; ++i) rex::StoreBE8(base, record + 0x60 + i, (*custom)[i]);
    rex::StoreBE32(base, record + 0x50, uint32_t(std::strlen(reinterpret_cast<const char*>(custom->data()))));
  }
}

PPC_FUNC(sub_821F0100) {
  namespace si = cvn::stand_in;
  static std::unique_ptr<si::StandInGame> game;
  if (!game) {
    game = std::make_unique<si::StandInGame>();
    SetUpWorld(base, game->random);
  }
  const uint64_t r1 = ctx.r1;
  const uint64_t frame = game->frame++;
  if (frame == 0) CallWith(ctx, base, kOptionsInit, kOptions);
  if (frame % 300 == 0) DisplayWork(ctx, base);
  si::LoadingPause(frame);
  CallWith(ctx, base, kWorldUpdate, kWorld);
  rex::StoreBE32(base, kDevice + kLayout.use_stamp, uint32_t(frame + 1));
  si::MemoryWork(ctx, base, kLayout, game->random, frame);
  ReferenceWork(ctx, base, game->random);
  // The kernel's answers to the frame's save calls, as the stand-in's stubs give them: now and
  // then a profile read that needs more room, is still pending or fails, and a write that is
  // still pending (the game's writes are asynchronous) or fails.
  if (frame % 120 == 5) {
    static constexpr uint32_t kReadAnswers[] = {0, 122, 997, 1627}, kWriteAnswers[] = {0, 997, 1627, 997, 0};
    cvn::generated::SetStubStatus(kLayout.profile_read, kReadAnswers[(frame / 120) % 4]);
    cvn::generated::SetStubStatus(kLayout.profile_write, kWriteAnswers[(frame / 120) % 5]);
  }
  si::SharedFrameWork(ctx, base, kLayout, *game, frame, &WorkerJob);
  if (frame % 120 == 9) TextAndNames(ctx, base, frame);
  si::FoldOwnedMemory(base, si::GameDigest());
  if ((frame + 1) % 60 == 0) si::LogDigest(frame + 1, si::GameDigest().value());
  CallWith(ctx, base, kPresentCallback, 0x200);  // two vertical blanks: the game's own 30 Hz
  ClearArguments(ctx);
  // An ordinary call site: the swap is paced and counted. After a frame with an uncounted swap the
  // game presents through the VdSwap import itself, not its swap function, paced and counted all
  // the same.
  CallGuest(ctx, base, frame % 4 == 0 && frame > 0 ? kVdSwapThunk : kSwap, kSwapLink);
  if (frame % 4 == 3) {
    ClearArguments(ctx);
    UncountedSwap(ctx, base);
  }
  // The player quits: the game ends its title.
  if (frame + 1 == si::ExitFrame()) CallWith(ctx, base, kTitleExit, 0);
  ctx.r1 = r1;
}
