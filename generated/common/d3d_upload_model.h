// Reference model of the register and constant uploads of both games' Direct3D layer, as the
// generator translates them: the mask tested bit by bit from bit 63, every word loaded and
// stored through the guest address rule. The games differ only in their device record's offsets,
// in where a fetch-constant packet starts, and in the guest routines the uploads call, which come
// in as an UploadModel. Included by each edition's bodies.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "rex/ppc.h"

namespace cvn::generated::upload_model {

struct UploadModel {
  uint32_t write_pointer;   // BE32: the last word written to the command buffer
  uint32_t limit;           // BE32: a run must end below it
  uint32_t end_threshold;   // BE32: compared after the fetch constants' last run
  uint32_t fetch_constants; // 24 bytes per fetch constant, from register 0x4800
  // Where a fetch-constant packet starts after wp: wp + (wp & 7), or wp + 4 only when wp is 4
  // modulo 8. The two agree for every word-aligned pointer.
  bool fetch_start_adds_low_bits;
  // r3 device, r4 write pointer, r5 register, r6 source - 4, r7 words, r8 words per unit;
  // returns the new write pointer in r3.
  rex::PPCFunc* packet_writer;
  // r3 device; returns the new write pointer in r3.
  rex::PPCFunc* hand_on;
};

enum class Upload { kRegisters, kAluConstants, kFetchConstants };

inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

inline void CopyWords(uint8_t* base, uint32_t destination, uint32_t source, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) rex::StoreBE32(base, destination + 4 * i, rex::LoadBE32(base, source + 4 * i));
}

inline bool MaskBit(uint64_t mask, uint32_t unit) { return ((mask >> (63 - unit)) & 1) != 0; }

inline bool RoomFor(Upload upload, uint32_t wp, uint32_t units, uint32_t limit) {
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
inline uint32_t WriteRun(uint8_t* base, const UploadModel& model, Upload upload, uint32_t wp, uint32_t reg,
                         uint32_t source, uint32_t units) {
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
      const uint32_t start = model.fetch_start_adds_low_bits ? wp + (wp & 7) : wp % 8 == 4 ? wp + 4 : wp;
      rex::StoreBE32(base, start + 4, ((6 * units - 1) << 16) | reg);
      CopyWords(base, start + 8, source, 6 * units);
      return start + 4 + 24 * units;
    }
  }
  return wp;
}

// r3 device, r4 mask, r5 first register and r6 source (both ignored for fetch constants).
inline void ReferenceUpload(rex::PPCContext& ctx, uint8_t* base, const UploadModel& model, Upload upload) {
  const uint32_t device = Low32(ctx.r3);
  const uint64_t mask = ctx.r4;
  if (mask == 0) return;
  const bool fetch = upload == Upload::kFetchConstants;
  const uint32_t words_per_unit = upload == Upload::kRegisters ? 1 : upload == Upload::kAluConstants ? 16 : 6;
  const uint32_t first_register = fetch ? 0x4800 : Low32(ctx.r5);
  const uint32_t first_source = fetch ? device + model.fetch_constants : Low32(ctx.r6);
  uint32_t wp = rex::LoadBE32(base, device + model.write_pointer);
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
    if (RoomFor(upload, wp, units, rex::LoadBE32(base, device + model.limit))) {
      wp = WriteRun(base, model, upload, wp, reg, source, units);
      last_by_writer = false;
    } else {
      ctx.r3 = device;
      ctx.r4 = wp;
      ctx.r5 = reg;
      ctx.r6 = source - 4;
      ctx.r7 = units * words_per_unit;
      ctx.r8 = words_per_unit;
      model.packet_writer(ctx, base);
      wp = Low32(ctx.r3);
      last_by_writer = true;
    }
    unit = end;
  }
  if (fetch) {
    if (last_by_writer) {
      rex::StoreBE32(base, device + model.write_pointer, wp);
      if (wp > rex::LoadBE32(base, device + model.end_threshold)) {
        ctx.r3 = device;
        model.hand_on(ctx, base);
        wp = Low32(ctx.r3);
      }
    }
    const uint32_t closing[4] = {0x00025000u, 0, last_by_writer ? 0u : 0x00025000u, 0};
    for (uint32_t i = 0; i < 4; ++i) rex::StoreBE32(base, wp + 4 + 4 * i, closing[i]);
    wp += 16;
  }
  rex::StoreBE32(base, device + model.write_pointer, wp);
}

// The stand-in packet writer's work: the whole run as one packet after the write pointer, its
// registers clobbered as a guest routine leaves them; returns the pointer after the packet in r3.
inline void WriteRunAsOnePacket(rex::PPCContext& ctx, uint8_t* base, uint64_t clobbered) {
  const uint32_t wp = Low32(ctx.r4), reg = Low32(ctx.r5), source = Low32(ctx.r6) + 4, words = Low32(ctx.r7);
  rex::StoreBE32(base, wp + 4, ((words - 1) << 16) | reg);
  CopyWords(base, wp + 8, source, words);
  ctx.r3 = wp + 4 + 4 * words;
  for (uint64_t* r : {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8}) *r = clobbered;
}

}  // namespace cvn::generated::upload_model
