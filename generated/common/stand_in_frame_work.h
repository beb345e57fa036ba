// The stand-in frames' calls both games make alike beyond the device: the save calls, copies at
// the GPU's register page, a GPU wait the game gives up, and the frame's shared part that runs
// them with the workers' job, the device's state and uploads and the fence.
#pragma once

#include <string>

#include <fmt/format.h>

#include "stand_in_work.h"

namespace cvn::stand_in {

// ---- save calls -----------------------------------------------------------------------------

// The host logs what the save calls were given and what they answered; the stand-in logs the
// same line from what it passed in, so a run can check each of the host's lines against it.
inline void LogSaveCall(const std::string& line) { REXLOG_INFO("core", "Stand-in save call: {}", line); }

inline std::string GuestText(const uint8_t* base, uint32_t address, uint32_t limit) {
  std::string text;
  for (uint32_t i = 0; i < limit && base[rex::GuestToHostOffset(address + i)] != 0; ++i) {
    text += char(base[rex::GuestToHostOffset(address + i)]);
  }
  return text;
}

inline void PutGuestText(uint8_t* base, uint32_t address, const std::string& text) {
  for (size_t i = 0; i <= text.size(); ++i) rex::StoreBE8(base, address + uint32_t(i), i < text.size() ? uint8_t(text[i]) : 0);
}

// The results of a profile read as the kernel fills them: title settings (ids with bits 0x3F00)
// among others, some set and some not.
inline std::string FillProfileResults(uint8_t* base, uint32_t results, uint32_t asked, uint64_t frame) {
  constexpr uint32_t kSettingSize = 40;
  rex::StoreBE32(base, results, asked);
  rex::StoreBE32(base, results + 4, results + 8);
  std::string list;
  for (uint32_t i = 0; i < asked; ++i) {
    const uint32_t setting = results + 8 + kSettingSize * i;
    const uint32_t id = (i % 2 == 0 ? 0x10043F00u : 0x10040100u) + i + uint32_t(frame % 7) * 0x10000;
    const bool set = i % 3 != 2;
    const uint32_t size = 8 + 4 * i;
    rex::StoreBE32(base, setting, set ? 1 : 0);
    rex::StoreBE32(base, setting + 16, id);
    rex::StoreBE32(base, setting + 32, size);
    if (i % 2 != 0) continue;
    if (!list.empty()) list += ", ";
    list += set ? fmt::format("{:08X} {} bytes", id, size) : fmt::format("{:08X} unset", id);
  }
  return list;
}

// The save calls' lines are the host's first 24 content creations and closes (a failure it logs
// always), its first 12 enumerations and device selections and its first 12 failed profile reads
// and writes. Once in a run the game makes
// more calls than that in one go, their records ending right at 0xE0000000: a root name of the 32
// bytes the host reads and file names of 40 to 43 bytes (the host reads 42), the byte past the
// boundary not zero.
inline constexpr uint32_t kContentLines = 24, kEnumerationLines = 12, kFileNameBytes = 42;
inline constexpr uint64_t kSaveBurstFrame = 245;

// Where a save call's text lies and what the host reads of it.
struct GuestTextAt {
  uint32_t address;
  std::string read;
};

// A content record as the game fills it (device, content type, display name, file name; a file
// name the caller put in place itself when `write_file` is false), and the calls on it. Every bit
// of the creation flags, now and then with bits the call does not look at. The statuses of the
// creation and the close go to kScratch + 12 and + 16.
inline void ContentCalls(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, uint32_t round,
                         const GuestTextAt& root, const GuestTextAt& file, bool write_file = true) {
  static uint32_t calls = 0;
  const uint32_t call = calls++;
  const uint32_t content = file.address, disposition = kRecords + 0x3C0;
  const uint32_t device = 1 + round % 3, type = round % 2 == 0 ? 1 : 2, flags = (5 * round + 3) % 16;
  for (uint32_t i = 0; i < 264; i += 4) rex::StoreBE32(base, content + i, 0);
  rex::StoreBE32(base, content, device);
  rex::StoreBE32(base, content + 4, type);
  PutGuestText(base, content + 8, "Corvane save");
  if (write_file) PutGuestText(base, content + 264, file.read);
  rex::StoreBE32(base, disposition, 0);
  const uint32_t user = round % 2;
  CallWith(ctx, base, layout.content_create, {user, root.address, content, uint64_t(0xABC0 | flags) << 28 | flags, disposition});
  const uint32_t created = Low32(ctx.r3);
  rex::StoreBE32(base, kScratch + 12, created);
  if (call < kContentLines || (created != 0 && created != 997)) {
    LogSaveCall(fmt::format("Content create: user={} root={} device={} type={} file={} flags={} status={} disposition={}",
                            user, root.read, device, type, file.read, flags, created, rex::LoadBE32(base, disposition)));
  }
  CallWith(ctx, base, layout.content_close, {root.address});
  rex::StoreBE32(base, kScratch + 16, Low32(ctx.r3));
  if (call < kContentLines) LogSaveCall(fmt::format("Content close: root={} status={}", root.read, Low32(ctx.r3)));
  // The enumerator's handle is the kernel's, not the game's state.
  CallWith(ctx, base, layout.content_enumerate, {user, device, type, 0, 0, kScratch, kScratch + 4});
  if (call < kEnumerationLines) {
    LogSaveCall(fmt::format("Content enumerate: user={} device={} type={} status={}", user, device, type, Low32(ctx.r3)));
  }
  CallWith(ctx, base, layout.device_selector, {user, type, 0, 0, kScratch + 8});
  if (call < kEnumerationLines) {
    LogSaveCall(fmt::format("Content device selector: user={} type={} status={} device={}", user, type, Low32(ctx.r3),
                            rex::LoadBE32(base, kScratch + 8)));
  }
}

inline void SaveWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, uint64_t frame) {
  const uint32_t settings = kRecords + 0x100, results = kRecords + 0x900, root = kRecords + 0x300,
                 content = kRecords + 0xA00;
  static bool title_settings_logged = false;
  const uint32_t round = uint32_t(frame / 120);
  rex::StoreBE32(base, settings + 16, 0x10040000u | uint32_t(frame & 0xFFFF));
  rex::StoreBE32(base, settings + 24, uint32_t(frame));
  // The variants' roots are 31 to 40 bytes long; the host reads at most the first 32.
  const std::string root_name = Variant() != 0 ? std::string(31 + (round + Variant()) % 10, char('a' + round % 26))
                                : round % 2 == 0 ? "save"
                                                 : "corvane_profile_data";
  PutGuestText(base, root, root_name);
  const std::string root_read = root_name.substr(0, 32);
  // The kernel's answer lies in the results before the read returns.
  const uint32_t asked = 2 + round % 4;
  const std::string list = FillProfileResults(base, results, asked, frame);
  const uint32_t reader = round % 4;
  CallWith(ctx, base, layout.profile_read, {0, reader, asked, 0, 0, results});
  const uint32_t read = Low32(ctx.r3);
  rex::StoreBE32(base, kRecords + 0x3E0, read);
  static uint32_t read_failures = 0, write_failures = 0;
  if (read == 0 && !title_settings_logged) {
    title_settings_logged = true;
    LogSaveCall(fmt::format("Profile title settings: user={} {}", reader, list));
  } else if (read != 0 && read != 122 && read != 997 && read_failures++ < kEnumerationLines) {
    LogSaveCall(fmt::format("Profile settings read failed: user={} settings={} status={}", reader, asked, read));
  }
  // A write for a user the kernel does not know fails now and then.
  const uint32_t writer = round % 3 == 2 ? 5 : 0;
  const uint32_t written = 1 + round % 2;
  CallWith(ctx, base, layout.profile_write, {writer, written, settings});
  rex::StoreBE32(base, kRecords + 0x3E4, Low32(ctx.r3));
  if (Low32(ctx.r3) != 0 && Low32(ctx.r3) != 997 && write_failures++ < kEnumerationLines) {
    LogSaveCall(fmt::format("Profile settings write failed: user={} settings={} first={:08X} status={}", writer,
                            written, rex::LoadBE32(base, settings + 16), Low32(ctx.r3)));
  }
  ContentCalls(ctx, base, layout, round, {root, root_read}, {content, fmt::format("CVNSAVE{:02}", round % 100)});
  rex::StoreBE32(base, kRecords + 0x3E8, rex::LoadBE32(base, kScratch + 12));
  rex::StoreBE32(base, kRecords + 0x3EC, rex::LoadBE32(base, kScratch + 16));
}


inline void SaveBurstWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, uint64_t frame) {
  constexpr uint32_t kEdge = rex::kGuestUpperRegionStart;
  const std::string root(32, char('A' + frame % 26));
  rex::StoreBE8(base, kEdge, 'X');
  for (uint32_t call = 0; call < kContentLines + 2; ++call) {
    // The root name and the content record take turns at the boundary.
    const bool root_at_edge = call % 2 == 0;
    const uint32_t root_address = root_at_edge ? kEdge - 32 : kEdge - 0x400;
    const uint32_t content = root_at_edge ? kEdge - 0x800 : kEdge - 264 - kFileNameBytes;
    for (uint32_t i = 0; i < root.size(); ++i) rex::StoreBE8(base, root_address + i, uint8_t(root[i]));
    if (!root_at_edge) rex::StoreBE8(base, root_address + 32, 0);
    const std::string file = std::string(40 + call % 4, char('a' + call % 26));
    for (uint32_t i = 0; i < file.size(); ++i) rex::StoreBE8(base, content + 264 + i, uint8_t(file[i]));
    if (file.size() < kFileNameBytes || !root_at_edge) rex::StoreBE8(base, content + 264 + uint32_t(file.size()), 0);
    ContentCalls(ctx, base, layout, uint32_t(frame / 120) + call, {root_address, root},
                 {content, file.substr(0, kFileNameBytes)}, false);
  }
}

// ---- the GPU's register block ----------------------------------------------------------------

// The variants copy and fill into, out of and across both edges of the I/O page where the runtime
// maps the GPU's registers. Only the game's own routines reach the registers (through the page's
// callbacks), so the block's record shows whether a memory hook kept its hands off the page.
inline void IoRegisterWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, SeededRandom& random) {
  constexpr uint32_t kIo = rex::runtime::kGpuRegisterBase, kIoEnd = kIo + rex::runtime::kGpuRegisterSize;
  const uint32_t n = 2 + random.Below(0x40), in = random.Below(0x400);
  const uint32_t work = kWork + random.Below(kWorkSize / 2);
  MemoryCall(ctx, base, layout, layout.memcpy, kIo + in, work, n);                    // into
  MemoryCall(ctx, base, layout, layout.memcpy, work + 0x1000, kIo + in + 0x400, n);   // out of
  MemoryCall(ctx, base, layout, layout.memset, kIo + in + 0x800, random.Word(), n);   // a fill
  MemoryCall(ctx, base, layout, layout.memcpy, kIo - n + 1, work + 0x100, n);         // only its last byte on the page
  MemoryCall(ctx, base, layout, layout.memcpy, work + 0x1100, kIo - n + 1, n);        // out of it, the same way
  MemoryCall(ctx, base, layout, layout.memset, kIo - 1 - in, random.Word(), n + in);  // from the page before
  MemoryCall(ctx, base, layout, layout.memcpy, kIoEnd - n / 2, work + 0x200, n);      // out past its end
  MemoryCall(ctx, base, layout, layout.memcpy, work + 0x1200, kIoEnd - n / 2, n);
  MemoryCall(ctx, base, layout, layout.memcpy, kIo - n, work + 0x300, n);             // up to the page, not onto it
  MemoryCall(ctx, base, layout, layout.memmove, kIo + in + 1, kIo + in, n);           // within, either way
  MemoryCall(ctx, base, layout, layout.memmove, kIo + in, kIo + in + 3, n);
  MemoryCall(ctx, base, layout, layout.memmove, kIo + 0xC00 + in, work + 0x400, n);
  MemoryCall(ctx, base, layout, layout.memmove, work + 0x1400, kIo - n + 1, n);
  const rex::runtime::GpuRegisterBlock* registers =
      rex::runtime::GpuRegisterBlock::Mapped(rex::runtime::MMIOHandler::global_handler());
  GameDigest().FoldValue(registers != nullptr ? registers->Digest() : 0);
  // What landed in plain memory around the page, and in the page's own memory, which only a
  // copy that bypassed the registers can reach.
  GameDigest().Fold(base, {{kIo - 0x1000, 0x1000}, {kIo, 0x1000}, {kIoEnd, 0x1000}});
}

// ---- a GPU wait the game gives up -------------------------------------------------------------

// A second device whose GPU never retires its fence. The variants wait on it twice with the
// device's stop byte holding every bit but the stop: once to the end, where the host blocks on
// each poll until it gives the wait up and says so ("GPU wait fence: word 57090957 unchanged for
// 8 blocks"); once setting the stop after two blocks, from when on the host must not block at
// all, so it never says so of that wait's word (570B0B57).
inline constexpr uint32_t kStoppedDevice = 0x30080000;  // a device record, as large as kDevice
inline constexpr uint32_t kStoppedPollObject = kPollObject + 0x100;
inline constexpr uint32_t kStoppedRing = kRingBase + 0x1000;
inline constexpr uint32_t kUnstoppedWaitWord = 0x57090957, kStoppedWaitWord = 0x570B0B57;
inline constexpr uint8_t kStopBit = 0x02;

// The fence wait's poll `polls` times; what the last one returned.
inline uint32_t PollTheStoppedDevice(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    CallWith(ctx, base, layout.fence_poll, {kStoppedPollObject}, layout.wait_links[0]);
    ctx.lr = 0;
  }
  return Low32(ctx.r3);
}

inline void StoppedWaitWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout) {
  const uint32_t results = kStoppedPollObject + 0x20;
  rex::StoreBE32(base, kStoppedPollObject, kStoppedDevice);
  rex::StoreBE32(base, kStoppedPollObject + 8, 1);  // never retired
  rex::StoreBE32(base, kStoppedPollObject + 20, 0x00570900);
  rex::StoreBE32(base, kStoppedDevice + layout.ring_base, kStoppedRing);
  const uint32_t stop = kStoppedDevice + layout.stop_byte;
  rex::StoreBE8(base, stop, uint8_t(~kStopBit));
  rex::StoreBE32(base, kStoppedRing, kUnstoppedWaitWord);
  CallWith(ctx, base, layout.fence_begin, {kStoppedPollObject});
  // Eight blocks in a row give the wait up; the polls leave room for one block a signal cuts short.
  rex::StoreBE32(base, results, PollTheStoppedDevice(ctx, base, layout, 20));
  rex::StoreBE32(base, kStoppedRing, kStoppedWaitWord);
  CallWith(ctx, base, layout.fence_begin, {kStoppedPollObject});
  rex::StoreBE32(base, results + 4, PollTheStoppedDevice(ctx, base, layout, 3));
  rex::StoreBE8(base, stop, uint8_t(~kStopBit | kStopBit));
  rex::StoreBE32(base, results + 8, PollTheStoppedDevice(ctx, base, layout, 12));
  GameDigest().Fold(base, {{kStoppedPollObject, 0x40}, {stop, 1}, {kStoppedRing, 4}});
}

// ---- the game's threads ----------------------------------------------------------------------

// What a stand-in game keeps across its frames: its random source, its GPU, its workers.
struct StandInGame {
  explicit StandInGame(uint32_t worker_count = 2)
      : random(GameSeed()), workers(worker_count, kWorkerStacks, kWorkerStackSize) {}
  SeededRandom random;
  StandInGpu gpu;
  Workers workers;
  uint64_t frame = 0;
};

// What a worker thread does in a frame: its index, its register record, guest memory and the
// frame's seed.
using WorkerJobFunction = void (*)(uint32_t worker, rex::PPCContext& ctx, uint8_t* base, uint64_t seed);

// The part of a frame both games do alike after their own engine work: the workers' job, the
// device's state and uploads, the fence, and now and then the save calls.
inline void SharedFrameWork(rex::PPCContext& ctx, uint8_t* base, const EditionLayout& layout, StandInGame& game,
                            uint64_t frame, WorkerJobFunction worker_job) {
  const uint64_t seed = game.random.Next();
  game.workers.RunAll([base, seed, worker_job](uint32_t worker, rex::PPCContext& worker_ctx) {
    worker_job(worker, worker_ctx, base, seed);
  });
  StateWork(ctx, base, layout, game.random);
  UploadWork(ctx, base, layout, game.random);
  FenceWork(ctx, base, layout, game.gpu, frame);
  if (frame % 120 == 5) SaveWork(ctx, base, layout, frame);
  if (frame == kSaveBurstFrame) SaveBurstWork(ctx, base, layout, frame);
  if (Variant() != 0) IoRegisterWork(ctx, base, layout, game.random);
  if (Variant() != 0 && frame == 45) StoppedWaitWork(ctx, base, layout);
}

}  // namespace cvn::stand_in
