// Reference models of the second game's register and constant uploads as the generator
// translates them: the mask tested bit by bit from bit 63, every word loaded and stored through
// the guest address rule. And stand-ins of the two guest routines the uploads call.
#include <mutex>

#include "generated_functions.h"

namespace {

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

enum class Upload { kRegisters, kAluConstants, kFetchConstants };

std::mutex g_d3d_log_mutex;
std::vector<cvn::generated::PacketWriterCall> g_packet_writer_calls;
uint32_t g_hand_on_calls = 0;

bool MaskBit(uint64_t mask, uint32_t unit) { return ((mask >> (63 - unit)) & 1) != 0; }

void CopyWords(uint8_t* base, uint32_t destination, uint32_t source, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) rex::StoreBE32(base, destination + 4 * i, rex::LoadBE32(base, source + 4 * i));
}

bool RoomFor(Upload upload, uint32_t wp, uint32_t units, uint32_t limit) {
  switch (upload) {
    case Upload::kRegisters:
      return wp + 4 * units < limit;
    case Upload::kAluConstants:
      return wp + 64 * units + 12 < limit;
    case Upload::kFetchConstants:
      return wp + 24 * units + 20 < limit;
  }
  return false;
}

// One packet after wp; returns the last word written.
uint32_t WriteRun(uint8_t* base, Upload upload, uint32_t wp, uint32_t reg, uint32_t source, uint32_t units) {
  switch (upload) {
    case Upload::kRegisters:
      rex::StoreBE32(base, wp + 4, ((units - 1) << 16) | reg);
      CopyWords(base, wp + 8, source, units);
      return wp + 4 + 4 * units;
    case Upload::kAluConstants: {
      uint32_t header = wp + 4;
      while ((header & 12) != 12) {
        rex::StoreBE32(base, header, 0x80000000u);
        header += 4;
      }
      rex::StoreBE32(base, header, ((16 * units - 1) << 16) | reg);
      // lvx / stvx: both addresses lose their low four bits.
      for (uint32_t block = 0; block < 4 * units; ++block) {
        CopyWords(base, (header + 4 + 16 * block) & ~15u, (source + 16 * block) & ~15u, 4);
      }
      return header + 64 * units;
    }
    case Upload::kFetchConstants: {
      rex::StoreBE32(base, wp + 4, 0x80000000u);
      const uint32_t start = wp % 8 == 4 ? wp + 4 : wp;
      rex::StoreBE32(base, start + 4, ((6 * units - 1) << 16) | reg);
      CopyWords(base, start + 8, source, 6 * units);
      return start + 4 + 24 * units;
    }
  }
  return wp;
}

void ReferenceUpload(rex::PPCContext& ctx, uint8_t* base, Upload upload) {
  const uint32_t device = Low32(ctx.r3);
  const uint64_t mask = ctx.r4;
  if (mask == 0) return;
  const bool fetch = upload == Upload::kFetchConstants;
  const uint32_t words_per_unit = upload == Upload::kRegisters ? 1 : upload == Upload::kAluConstants ? 16 : 6;
  const uint32_t first_register = fetch ? 0x4800 : Low32(ctx.r5);
  const uint32_t first_source = fetch ? device + 1152 : Low32(ctx.r6);
  uint32_t wp = rex::LoadBE32(base, device + 48);
  bool last_by_writer = false;
  uint32_t unit = 0;
  while (unit < 64) {
    if (!MaskBit(mask, unit)) {
      ++unit;
      continue;
    }
    uint32_t end = unit;
    while (end < 64 && MaskBit(mask, end)) ++end;
    const uint32_t units = end - unit;
    const uint32_t reg = first_register + unit * words_per_unit;
    const uint32_t source = first_source + unit * words_per_unit * 4;
    if (RoomFor(upload, wp, units, rex::LoadBE32(base, device + 52))) {
      wp = WriteRun(base, upload, wp, reg, source, units);
      last_by_writer = false;
    } else {
      ctx.r3 = device;
      ctx.r4 = wp;
      ctx.r5 = reg;
      ctx.r6 = source - 4;
      ctx.r7 = units * words_per_unit;
      ctx.r8 = words_per_unit;
      sub_829D85D0(ctx, base);
      wp = Low32(ctx.r3);
      last_by_writer = true;
    }
    unit = end;
  }
  if (fetch) {
    if (last_by_writer) {
      rex::StoreBE32(base, device + 48, wp);
      if (wp > rex::LoadBE32(base, device + 56)) {
        ctx.r3 = device;
        sub_829C3A20(ctx, base);
        wp = Low32(ctx.r3);
      }
    }
    const uint32_t closing[4] = {0x00025000u, 0, last_by_writer ? 0u : 0x00025000u, 0};
    for (uint32_t i = 0; i < 4; ++i) rex::StoreBE32(base, wp + 4 + 4 * i, closing[i]);
    wp += 16;
  }
  rex::StoreBE32(base, device + 48, wp);
}

}  // namespace

namespace cvn::generated {

std::vector<PacketWriterCall> PacketWriterCalls() {
  std::lock_guard lock(g_d3d_log_mutex);
  return g_packet_writer_calls;
}

uint32_t HandOnCalls() {
  std::lock_guard lock(g_d3d_log_mutex);
  return g_hand_on_calls;
}

void ClearD3dCallLog() {
  std::lock_guard lock(g_d3d_log_mutex);
  g_packet_writer_calls.clear();
  g_hand_on_calls = 0;
}

}  // namespace cvn::generated

PPC_FUNC_IMPL(__imp__sub_829D8C18) { ReferenceUpload(ctx, base, Upload::kRegisters); }
PPC_FUNC_IMPL(__imp__sub_829D8FB0) { ReferenceUpload(ctx, base, Upload::kAluConstants); }
PPC_FUNC_IMPL(__imp__sub_829D8E58) { ReferenceUpload(ctx, base, Upload::kFetchConstants); }

// The packet writer: r3 device, r4 write pointer, r5 register, r6 source - 4, r7 words,
// r8 words per unit; returns the new write pointer in r3 and leaves r4 to r8 used.
PPC_FUNC(sub_829D85D0) {
  const cvn::generated::PacketWriterCall call{Low32(ctx.r3), Low32(ctx.r4), Low32(ctx.r5),
                                              Low32(ctx.r6), Low32(ctx.r7), Low32(ctx.r8)};
  {
    std::lock_guard lock(g_d3d_log_mutex);
    if (g_packet_writer_calls.size() >= 4096) g_packet_writer_calls.clear();
    g_packet_writer_calls.push_back(call);
  }
  rex::StoreBE32(base, call.write_pointer + 4, ((call.words - 1) << 16) | call.first_register);
  CopyWords(base, call.write_pointer + 8, call.source_minus_4 + 4, call.words);
  ctx.r3 = call.write_pointer + 4 + 4 * call.words;
  for (uint64_t* r : {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8}) *r = cvn::generated::kClobberedRegister;
}

// The hand-on: r3 device; returns the new write pointer in r3.
PPC_FUNC(sub_829C3A20) {
  {
    std::lock_guard lock(g_d3d_log_mutex);
    ++g_hand_on_calls;
  }
  ctx.r3 = rex::LoadBE32(base, Low32(ctx.r3) + 48) + cvn::generated::kHandOnSkip;
}
