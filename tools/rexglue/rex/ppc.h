#pragma once

// The guest register record, the form of a generated function and the big-endian accessors of
// guest memory. Guest data is big-endian; every access goes through the helpers below.

#include <bit>
#include <cstdint>
#include <cstring>

namespace rex {

// One condition-register field (cr0..cr7), one byte per bit.
struct PPCCRField {
  uint8_t lt = 0;
  uint8_t gt = 0;
  uint8_t eq = 0;
  uint8_t so = 0;
};

struct PPCXERRegister {
  uint8_t so = 0;
  uint8_t ov = 0;
  uint8_t ca = 0;
  uint8_t count = 0;  // byte count of string instructions
};

// Guest addresses and 32-bit values sit in the low 32 bits of a register.
struct PPCContext {
  uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0, r7 = 0;
  uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  uint64_t r16 = 0, r17 = 0, r18 = 0, r19 = 0, r20 = 0, r21 = 0, r22 = 0, r23 = 0;
  uint64_t r24 = 0, r25 = 0, r26 = 0, r27 = 0, r28 = 0, r29 = 0, r30 = 0, r31 = 0;

  double f0 = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0, f6 = 0, f7 = 0;
  double f8 = 0, f9 = 0, f10 = 0, f11 = 0, f12 = 0, f13 = 0, f14 = 0, f15 = 0;
  double f16 = 0, f17 = 0, f18 = 0, f19 = 0, f20 = 0, f21 = 0, f22 = 0, f23 = 0;
  double f24 = 0, f25 = 0, f26 = 0, f27 = 0, f28 = 0, f29 = 0, f30 = 0, f31 = 0;

  uint64_t lr = 0;   // return address in the low 32 bits
  uint64_t ctr = 0;
  PPCCRField cr0, cr1, cr2, cr3, cr4, cr5, cr6, cr7;
  PPCXERRegister xer;
  // 32-bit image of the host floating-point control register (MXCSR). Vector code leaves the
  // flush-to-zero and denormals-are-zero bits (0x8040) set.
  uint32_t fpscr = 0;
};

// A generated function, and every hook bound in its place.
using PPCFunc = void(PPCContext& ctx, uint8_t* base);

// Generated names have C linkage so that they appear unmangled ("sub_82000000") to dladdr and
// the symbolizer; the programs are linked with -rdynamic.
// A body need not use both registers and memory, so neither parameter is required to be used.
#define PPC_FUNC(name) extern "C" void name([[maybe_unused]] ::rex::PPCContext& ctx, [[maybe_unused]] uint8_t* base)
// The generated body of a guest function that the host replaces with a hook. Test builds count
// on each thread the generated bodies entered, so a call report can tell a hook that did the
// work itself from one that handed it to the game's own code.
#if defined(CVN_TEST_SEAMS)
namespace testing {
inline thread_local uint64_t t_generated_bodies_entered = 0;
}  // namespace testing
#define PPC_FUNC_IMPL(name)                                                  \
  static void name##_generated_body(::rex::PPCContext& ctx, uint8_t* base); \
  extern "C" void name(::rex::PPCContext& ctx, uint8_t* base) {             \
    ++::rex::testing::t_generated_bodies_entered;                           \
    name##_generated_body(ctx, base);                                       \
  }                                                                          \
  static void name##_generated_body([[maybe_unused]] ::rex::PPCContext& ctx, [[maybe_unused]] uint8_t* base)
#else
#define PPC_FUNC_IMPL(name) \
  extern "C" void name([[maybe_unused]] ::rex::PPCContext& ctx, [[maybe_unused]] uint8_t* base)
#endif
// A generated function the host may replace: a strong definition elsewhere wins at link time.
#define PPC_WEAK_FUNC(name) extern "C" __attribute__((weak)) void name(::rex::PPCContext& ctx, uint8_t* base)
#define PPC_EXTERN_FUNC(name) extern "C" void name(::rex::PPCContext& ctx, uint8_t* base)

// Guest address rule: the range at and above 0xE0000000 sits 4 KiB higher in the host view.
inline constexpr uint32_t kGuestUpperRegionStart = 0xE0000000u;
inline constexpr uint32_t kGuestUpperRegionShift = 0x1000u;

constexpr uint64_t GuestToHostOffset(uint32_t address) {
  return uint64_t(address) + (address >= kGuestUpperRegionStart ? kGuestUpperRegionShift : 0u);
}

inline uint8_t* GuestToHost(uint8_t* base, uint32_t address) {
  return base + GuestToHostOffset(address);
}
inline const uint8_t* GuestToHost(const uint8_t* base, uint32_t address) {
  return base + GuestToHostOffset(address);
}

template <typename T>
constexpr T ByteSwap(T value) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    return T(__builtin_bswap16(uint16_t(value)));
  } else if constexpr (sizeof(T) == 4) {
    return T(__builtin_bswap32(uint32_t(value)));
  } else {
    return T(__builtin_bswap64(uint64_t(value)));
  }
}

// Reads a big-endian value from raw bytes (no address rule; any alignment).
template <typename T>
inline T ReadBE(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return ByteSwap(value);
}
template <typename T>
inline void WriteBE(void* p, T value) {
  value = ByteSwap(value);
  std::memcpy(p, &value, sizeof(T));
}

inline uint8_t LoadBE8(const uint8_t* base, uint32_t address) {
  return *GuestToHost(base, address);
}
inline uint16_t LoadBE16(const uint8_t* base, uint32_t address) {
  return ReadBE<uint16_t>(GuestToHost(base, address));
}
inline uint32_t LoadBE32(const uint8_t* base, uint32_t address) {
  return ReadBE<uint32_t>(GuestToHost(base, address));
}
inline uint64_t LoadBE64(const uint8_t* base, uint32_t address) {
  return ReadBE<uint64_t>(GuestToHost(base, address));
}
inline float LoadBEFloat(const uint8_t* base, uint32_t address) {
  return std::bit_cast<float>(LoadBE32(base, address));
}
inline double LoadBEDouble(const uint8_t* base, uint32_t address) {
  return std::bit_cast<double>(LoadBE64(base, address));
}

inline void StoreBE8(uint8_t* base, uint32_t address, uint8_t value) {
  *GuestToHost(base, address) = value;
}
inline void StoreBE16(uint8_t* base, uint32_t address, uint16_t value) {
  WriteBE<uint16_t>(GuestToHost(base, address), value);
}
inline void StoreBE32(uint8_t* base, uint32_t address, uint32_t value) {
  WriteBE<uint32_t>(GuestToHost(base, address), value);
}
inline void StoreBE64(uint8_t* base, uint32_t address, uint64_t value) {
  WriteBE<uint64_t>(GuestToHost(base, address), value);
}
inline void StoreBEFloat(uint8_t* base, uint32_t address, float value) {
  StoreBE32(base, address, std::bit_cast<uint32_t>(value));
}
inline void StoreBEDouble(uint8_t* base, uint32_t address, double value) {
  StoreBE64(base, address, std::bit_cast<uint64_t>(value));
}

}  // namespace rex
