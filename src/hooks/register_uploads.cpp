#include "hooks/register_uploads.h"

#include <bit>
#include <cstring>

#include "hooks/guest_ranges.h"

namespace cvn::hooks {
namespace {

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

enum class PacketLayout { kPlain, kAluAligned, kFetchAligned };

struct UploadFamily {
  uint32_t words_per_unit;
  uint32_t room_slack;  // bytes of the room test beyond the data: padding and closing words
  PacketLayout layout;
};
constexpr UploadFamily kRegisters{1, 0, PacketLayout::kPlain};
constexpr UploadFamily kAluConstants{16, 12, PacketLayout::kAluAligned};
constexpr UploadFamily kFetchConstants{6, 20, PacketLayout::kFetchAligned};

// Source and destination are both guest memory in guest byte order: no swapping. Most runs
// are a few words, which an inline word loop copies faster than a call. A run across a boundary
// of the host view is copied piece by piece, as the guest's word loop reaches it.
void CopyRun(uint8_t* base, uint32_t destination, uint32_t source, uint32_t bytes) {
  if (!IsOneHostPiece(destination, bytes) || !IsOneHostPiece(source, bytes)) {
    return CopyGuestBytes(base, destination, source, bytes);
  }
  uint8_t* to = rex::GuestToHost(base, destination);
  const uint8_t* from = rex::GuestToHost(base, source);
  const bool apart = to + bytes <= from || from + bytes <= to;
  if (bytes > 96 || !apart) {
    std::memmove(to, from, bytes);
    return;
  }
  for (uint32_t i = 0; i < bytes; i += 4) {
    uint32_t word;
    std::memcpy(&word, from + i, 4);
    std::memcpy(to + i, &word, 4);
  }
}

// The vector loads and stores of the ALU upload ignore the low four address bits, so a block
// never crosses a boundary of the host view.
void CopyAluBlocks(uint8_t* base, uint32_t destination, uint32_t source, uint32_t blocks) {
  for (uint32_t i = 0; i < blocks; ++i) {
    std::memcpy(rex::GuestToHost(base, (destination + 16 * i) & ~15u), rex::GuestToHost(base, (source + 16 * i) & ~15u),
                16);
  }
}

// Writes one packet after `wp`; returns the new write pointer.
template <UploadFamily family>
uint32_t WritePacket(uint8_t* base, uint32_t wp, uint32_t first_register, uint32_t source, uint32_t units,
                     bool start_adds_low_bits) {
  const uint32_t words = units * family.words_per_unit;
  switch (family.layout) {
    case PacketLayout::kPlain:
      rex::StoreBE32(base, wp + 4, Pm4Type0Header(first_register, words));
      CopyRun(base, wp + 8, source, 4 * words);
      return wp + 4 + 4 * words;
    case PacketLayout::kAluAligned: {
      // The header lands at 12 mod 16 so that the data starts on a 16-byte boundary.
      const uint32_t padding_words = ((12 - ((wp + 4) & 12)) & 12) >> 2;
      for (uint32_t i = 0; i < padding_words; ++i) rex::StoreBE32(base, wp + 4 + 4 * i, kPm4Padding);
      const uint32_t header = wp + 4 + 4 * padding_words;
      rex::StoreBE32(base, header, Pm4Type0Header(first_register, words));
      CopyAluBlocks(base, header + 4, source, 4 * units);
      return header + 4 * words;
    }
    case PacketLayout::kFetchAligned: {
      // The padding stays only when it moves the data onto an 8-byte boundary.
      rex::StoreBE32(base, wp + 4, kPm4Padding);
      const uint32_t start = start_adds_low_bits ? wp + (wp & 7) : (wp & 7) == 4 ? wp + 4 : wp;
      rex::StoreBE32(base, start + 4, Pm4Type0Header(first_register, words));
      CopyRun(base, start + 8, source, 4 * words);
      return start + 4 + 4 * words;
    }
  }
  return wp;
}

struct ScanResult {
  uint32_t write_pointer;
  bool last_run_by_packet_writer;
};

// The family is a template argument so that each worker's packet layout folds into its loop.
template <UploadFamily family>
ScanResult UploadRuns(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build, uint32_t device,
                      uint64_t mask, uint32_t first_register, uint32_t source) {
  // Locals, not references: the guest stores below may alias anything the compiler cannot see.
  const uint32_t bytes_per_unit = 4 * family.words_per_unit;
  const uint8_t* limit_word = rex::GuestToHost(base, device + build.device.limit);
  rex::PPCFunc* const packet_writer = build.packet_writer;
  const bool start_adds_low_bits = build.device.fetch_start_adds_low_bits;
  uint32_t wp = rex::LoadBE32(base, device + build.device.write_pointer);
  bool by_writer = false;
  while (true) {
    const int skip = std::countl_zero(mask);
    mask <<= skip;
    const int units = std::countl_one(mask);
    first_register += uint32_t(skip) * family.words_per_unit;
    source += uint32_t(skip) * bytes_per_unit;
    if (wp + uint32_t(units) * bytes_per_unit + family.room_slack < rex::ReadBE<uint32_t>(limit_word)) {
      wp = WritePacket<family>(base, wp, first_register, source, uint32_t(units), start_adds_low_bits);
      by_writer = false;
    } else {
      ctx.r3 = device;
      ctx.r4 = wp;
      ctx.r5 = first_register;
      ctx.r6 = source - 4;
      ctx.r7 = uint32_t(units) * family.words_per_unit;
      ctx.r8 = family.words_per_unit;
      packet_writer(ctx, base);
      wp = Low32(ctx.r3);
      by_writer = true;
    }
    if (units == 64) break;
    first_register += uint32_t(units) * family.words_per_unit;
    source += uint32_t(units) * bytes_per_unit;
    mask <<= units;
    if (mask == 0) break;
  }
  return {wp, by_writer};
}

void StoreWords(uint8_t* base, uint32_t wp, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  rex::StoreBE32(base, wp + 4, a);
  rex::StoreBE32(base, wp + 8, b);
  rex::StoreBE32(base, wp + 12, c);
  rex::StoreBE32(base, wp + 16, d);
}

// The plain and ALU uploads: runs from r5 / r6, then the write pointer.
template <UploadFamily family>
void UploadFromRegisters(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                         rex::PPCFunc* generated) {
  if (!build.native_register_upload->on() || ctx.r4 == 0) return generated(ctx, base);
  const uint32_t device = Low32(ctx.r3);
  const ScanResult scan = UploadRuns<family>(ctx, base, build, device, ctx.r4, Low32(ctx.r5), Low32(ctx.r6));
  rex::StoreBE32(base, device + build.device.write_pointer, scan.write_pointer);
}

}  // namespace

void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                          rex::PPCFunc* generated) {
  UploadFromRegisters<kRegisters>(ctx, base, build, generated);
}

void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                        rex::PPCFunc* generated) {
  UploadFromRegisters<kAluConstants>(ctx, base, build, generated);
}

void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                          rex::PPCFunc* generated) {
  if (!build.native_register_upload->on() || ctx.r4 == 0) return generated(ctx, base);
  const uint32_t device = Low32(ctx.r3);
  const uint32_t pointer_field = device + build.device.write_pointer;
  const ScanResult scan = UploadRuns<kFetchConstants>(ctx, base, build, device, ctx.r4, kFetchConstantFirstRegister,
                                                      device + build.device.fetch_constants);
  uint32_t wp = scan.write_pointer;
  if (!scan.last_run_by_packet_writer) {
    // The room test of the last run left space for these words.
    StoreWords(base, wp, kFetchUploadClosingHeader, 0, kFetchUploadClosingHeader, 0);
  } else {
    rex::StoreBE32(base, pointer_field, wp);
    if (wp > rex::LoadBE32(base, device + build.device.hand_on_threshold)) {
      ctx.r3 = device;
      build.hand_on(ctx, base);
      wp = Low32(ctx.r3);
    }
    StoreWords(base, wp, kFetchUploadClosingHeader, 0, 0, 0);
  }
  rex::StoreBE32(base, pointer_field, wp + 16);
}

}  // namespace cvn::hooks
