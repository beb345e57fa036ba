// The upload workers' bodies, inline: a hook that includes this with a constant build record
// lets the compiler fold the record's offsets and routines into its code. Everything else calls
// the workers of register_uploads.h.
#pragma once

#include <emmintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "hooks/guest_ranges.h"
#include "hooks/register_uploads.h"

namespace cvn::hooks::upload_engine {

[[gnu::always_inline]] inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

enum class PacketLayout { kPlain, kAluAligned, kFetchAligned };

struct UploadFamily {
  uint32_t words_per_unit;
  uint32_t room_slack;  // bytes of the room test beyond the data: padding and closing words
  PacketLayout layout;
};
inline constexpr UploadFamily kRegisters{1, 0, PacketLayout::kPlain};
inline constexpr UploadFamily kAluConstants{16, 12, PacketLayout::kAluAligned};
inline constexpr UploadFamily kFetchConstants{6, 20, PacketLayout::kFetchAligned};

// A block of N bytes held in registers: N = 4, 8, 16 or 32.
template <uint32_t N>
struct Block {
  static_assert(N == 4 || N == 8 || N == 16 || N == 32);
  using Word = std::conditional_t<N == 4, uint32_t, uint64_t>;
  [[gnu::always_inline]] static Block Load(const uint8_t* p) {
    Block b;
    if constexpr (N <= 8) {
      std::memcpy(&b.word, p, N);
    } else {
      b.low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if constexpr (N == 32) b.high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    }
    return b;
  }
  [[gnu::always_inline]] void Store(uint8_t* p) const {
    if constexpr (N <= 8) {
      std::memcpy(p, &word, N);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), low);
      if constexpr (N == 32) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), high);
    }
  }
  Word word;
  __m128i low, high;
};

// Two blocks of N bytes, at the start and at the end of a run of `bytes` (N <= bytes <= 2N),
// every load before any store: the run is copied whole whatever its length in that range and
// however its source and destination overlap, without a loop whose end the processor would have
// to guess.
template <uint32_t N>
[[gnu::always_inline]] inline void CopyEnds(uint8_t* to, const uint8_t* from, uint32_t bytes) {
  const Block<N> head = Block<N>::Load(from);
  const Block<N> tail = Block<N>::Load(from + bytes - N);
  head.Store(to);
  tail.Store(to + bytes - N);
}

// A run of a few words: two overlapping blocks of one size class.
[[gnu::always_inline]] inline void CopyHostRun(uint8_t* to, const uint8_t* from, uint32_t bytes) {
  if (bytes <= 8) return CopyEnds<4>(to, from, bytes);
  if (bytes <= 16) return CopyEnds<8>(to, from, bytes);
  if (bytes <= 32) return CopyEnds<16>(to, from, bytes);
  if (bytes <= 64) return CopyEnds<32>(to, from, bytes);
  std::memmove(to, from, bytes);
}

// True when [address, address + bytes) lies below the upper region, where host = base + address.
[[gnu::always_inline]] inline bool LiesBelowUpperRegion(uint32_t address, uint32_t bytes) {
  return uint64_t{address} + bytes <= rex::kGuestUpperRegionStart;
}

// Source and destination are both guest memory in guest byte order: no swapping. A run across a
// boundary of the host view is copied piece by piece, as the guest's word loop reaches it.
[[gnu::always_inline]] inline void CopyRun(uint8_t* base, uint32_t destination, uint32_t source, uint32_t bytes) {
  if (!IsOneHostPiece(destination, bytes) || !IsOneHostPiece(source, bytes)) [[unlikely]] {
    return CopyGuestBytes(base, destination, source, bytes);
  }
  CopyHostRun(rex::GuestToHost(base, destination), rex::GuestToHost(base, source), bytes);
}

// A type-0 packet: its header at `header` and the run's words right after it. Nearly always
// both the packet and the run lie below the upper region and need no address rule.
[[gnu::always_inline]] inline void WriteType0Packet(uint8_t* base, uint32_t header, uint32_t first_register,
                                                    uint32_t source, uint32_t words) {
  const uint32_t bytes = 4 * words;
  if (LiesBelowUpperRegion(header, 4 + bytes) && LiesBelowUpperRegion(source, bytes)) [[likely]] {
    uint8_t* packet = base + header;
    rex::WriteBE<uint32_t>(packet, Pm4Type0Header(first_register, words));
    CopyHostRun(packet + 4, base + source, bytes);
    return;
  }
  rex::StoreBE32(base, header, Pm4Type0Header(first_register, words));
  CopyRun(base, header + 4, source, bytes);
}

// The vector loads and stores of the ALU upload ignore the low four address bits, so a block
// never crosses a boundary of the host view.
[[gnu::always_inline]] inline void CopyAluBlocks(uint8_t* base, uint32_t destination, uint32_t source,
                                                 uint32_t blocks) {
  for (uint32_t i = 0; i < blocks; ++i) {
    std::memcpy(rex::GuestToHost(base, (destination + 16 * i) & ~15u),
                rex::GuestToHost(base, (source + 16 * i) & ~15u), 16);
  }
}

// Writes one packet after `wp`; returns the new write pointer.
template <UploadFamily family>
[[gnu::always_inline]] inline uint32_t WritePacket(uint8_t* base, uint32_t wp, uint32_t first_register,
                                                   uint32_t source, uint32_t units, bool start_adds_low_bits) {
  const uint32_t words = units * family.words_per_unit;
  switch (family.layout) {
    case PacketLayout::kPlain:
      WriteType0Packet(base, wp + 4, first_register, source, words);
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
      WriteType0Packet(base, start + 4, first_register, source, words);
      return start + 4 + 4 * words;
    }
  }
  return wp;
}

// Where the scan of a mask stands: the mask shifted so that its next run starts at bit 63,
// that run's first register and source, and the write pointer.
struct ScanState {
  uint64_t mask;
  uint32_t first_register;
  uint32_t source;
  uint32_t wp;
};

// Moves the scan to the next run: skips the clear bits above it; returns the run's length.
template <UploadFamily family>
[[gnu::always_inline]] inline uint32_t FindRun(ScanState& s) {
  // The mask is not 0 here, and a run that fills it ends the scan before ~mask is 0.
  const int skip = __builtin_clzll(s.mask);
  s.mask <<= skip;
  s.first_register += uint32_t(skip) * family.words_per_unit;
  s.source += uint32_t(skip) * 4 * family.words_per_unit;
  return ~s.mask == 0 ? 64 : uint32_t(__builtin_clzll(~s.mask));
}

// Moves the scan past a run of `units`; false when the mask is done.
template <UploadFamily family>
[[gnu::always_inline]] inline bool PassRun(ScanState& s, uint32_t units) {
  if (units == 64) return false;
  s.first_register += units * family.words_per_unit;
  s.source += units * 4 * family.words_per_unit;
  s.mask <<= units;
  return s.mask != 0;
}

template <UploadFamily family>
[[gnu::always_inline]] inline bool HasRoom(const uint8_t* limit_word, uint32_t wp, uint32_t units) {
  return wp + units * 4 * family.words_per_unit + family.room_slack < rex::ReadBE<uint32_t>(limit_word);
}

// Writes the runs while each has room; false at the first that has none, the scan standing at
// it. No call: with nothing to keep across one, the loop needs no saved registers.
template <UploadFamily family>
[[gnu::always_inline]] inline bool WriteRunsWithRoom(uint8_t* base, const RegisterUploadBuild& build,
                                                     const uint8_t* limit_word, ScanState& s) {
  while (true) {
    const uint32_t units = FindRun<family>(s);
    if (!HasRoom<family>(limit_word, s.wp, units)) return false;
    s.wp = WritePacket<family>(base, s.wp, s.first_register, s.source, units, build.device.fetch_start_adds_low_bits);
    if (!PassRun<family>(s, units)) return true;
  }
}

// The rest of the scan from a run without room: that run goes to the guest's packet writer,
// later ones to a packet of their own or the writer again. Returns the write pointer and
// whether the last run went to the writer.
template <UploadFamily family>
[[gnu::noinline]] std::pair<uint32_t, bool> ScanWithPacketWriter(rex::PPCContext& ctx, uint8_t* base,
                                                                 const RegisterUploadBuild& build, uint32_t device,
                                                                 const uint8_t* limit_word, ScanState s) {
  bool by_writer = false;
  uint32_t units = 0;
  do {
    units = FindRun<family>(s);
    if (HasRoom<family>(limit_word, s.wp, units)) {
      s.wp = WritePacket<family>(base, s.wp, s.first_register, s.source, units, build.device.fetch_start_adds_low_bits);
      by_writer = false;
    } else {
      ctx.r3 = device;
      ctx.r4 = s.wp;
      ctx.r5 = s.first_register;
      ctx.r6 = s.source - 4;
      ctx.r7 = units * family.words_per_unit;
      ctx.r8 = family.words_per_unit;
      build.packet_writer(ctx, base);
      s.wp = Low32(ctx.r3);
      by_writer = true;
    }
  } while (PassRun<family>(s, units));
  return {s.wp, by_writer};
}

[[gnu::always_inline]] inline void StoreWords(uint8_t* base, uint32_t wp, uint32_t a, uint32_t b, uint32_t c,
                                              uint32_t d) {
  rex::StoreBE32(base, wp + 4, a);
  rex::StoreBE32(base, wp + 8, b);
  rex::StoreBE32(base, wp + 12, c);
  rex::StoreBE32(base, wp + 16, d);
}

template <UploadFamily family>
[[gnu::noinline]] void FinishWithPacketWriter(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                                              uint32_t device, const uint8_t* limit_word, ScanState s) {
  const uint32_t wp = ScanWithPacketWriter<family>(ctx, base, build, device, limit_word, s).first;
  rex::StoreBE32(base, device + build.device.write_pointer, wp);
}

// The plain and ALU uploads: runs from r5 / r6, then the write pointer.
template <UploadFamily family>
[[gnu::always_inline]] inline void UploadFromRegisters(rex::PPCContext& ctx, uint8_t* base,
                                                       const RegisterUploadBuild& build, rex::PPCFunc* generated) {
  if (!build.switches->native_register_upload.on() || ctx.r4 == 0) return generated(ctx, base);
  const uint32_t device = Low32(ctx.r3);
  const uint8_t* limit_word = rex::GuestToHost(base, device + build.device.limit);
  ScanState s{ctx.r4, Low32(ctx.r5), Low32(ctx.r6), rex::LoadBE32(base, device + build.device.write_pointer)};
  if (!WriteRunsWithRoom<family>(base, build, limit_word, s)) [[unlikely]] {
    return FinishWithPacketWriter<family>(ctx, base, build, device, limit_word, s);
  }
  rex::StoreBE32(base, device + build.device.write_pointer, s.wp);
}

// The closing words after the last run went to the guest's packet writer.
[[gnu::noinline]] inline void FinishFetchWithPacketWriter(rex::PPCContext& ctx, uint8_t* base,
                                                          const RegisterUploadBuild& build, uint32_t device,
                                                          const uint8_t* limit_word, ScanState s) {
  const uint32_t pointer_field = device + build.device.write_pointer;
  auto [wp, by_writer] = ScanWithPacketWriter<kFetchConstants>(ctx, base, build, device, limit_word, s);
  if (!by_writer) {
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

[[gnu::always_inline]] inline void UploadFetchConstantsInline(rex::PPCContext& ctx, uint8_t* base,
                                                              const RegisterUploadBuild& build,
                                                              rex::PPCFunc* generated) {
  if (!build.switches->native_register_upload.on() || ctx.r4 == 0) return generated(ctx, base);
  const uint32_t device = Low32(ctx.r3);
  const uint8_t* limit_word = rex::GuestToHost(base, device + build.device.limit);
  ScanState s{ctx.r4, kFetchConstantFirstRegister, device + build.device.fetch_constants,
              rex::LoadBE32(base, device + build.device.write_pointer)};
  if (!WriteRunsWithRoom<kFetchConstants>(base, build, limit_word, s)) [[unlikely]] {
    return FinishFetchWithPacketWriter(ctx, base, build, device, limit_word, s);
  }
  // The room test of the last run left space for these words.
  StoreWords(base, s.wp, kFetchUploadClosingHeader, 0, kFetchUploadClosingHeader, 0);
  rex::StoreBE32(base, device + build.device.write_pointer, s.wp + 16);
}

}  // namespace cvn::hooks::upload_engine
