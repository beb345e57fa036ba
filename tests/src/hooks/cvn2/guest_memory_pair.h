// Two guest memories for differential hook tests: the native hook runs on one, the generated
// body on the other, from the same bytes and registers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "hooks/guest_ranges.h"
#include "rex/memory.h"
#include "rex/ppc.h"

namespace cvn::testing {

class GuestMemoryPair {
 public:
  GuestMemoryPair() : hook_(rex::memory::Memory::Create()), generated_(rex::memory::Memory::Create()) {}
  bool ok() const { return hook_ != nullptr && generated_ != nullptr; }

  uint8_t* hook_base() const { return hook_->virtual_membase(); }
  uint8_t* generated_base() const { return generated_->virtual_membase(); }

  // Fills guest bytes [start, start + length) with the same random bytes in both memories.
  void Fill(std::mt19937& random, uint32_t start, uint32_t length) {
    if (cvn::hooks::IsOneHostPiece(start, length)) {
      uint8_t* a = rex::GuestToHost(hook_base(), start);
      for (uint32_t i = 0; i < length; ++i) a[i] = uint8_t(random());
      std::memcpy(rex::GuestToHost(generated_base(), start), a, length);
      return;
    }
    for (uint32_t i = 0; i < length; ++i) {
      const uint8_t value = uint8_t(random());
      rex::StoreBE8(hook_base(), start + i, value);
      rex::StoreBE8(generated_base(), start + i, value);
    }
  }
  void Store32(uint32_t address, uint32_t value) {
    rex::StoreBE32(hook_base(), address, value);
    rex::StoreBE32(generated_base(), address, value);
  }
  void StoreFloat(uint32_t address, float value) {
    rex::StoreBEFloat(hook_base(), address, value);
    rex::StoreBEFloat(generated_base(), address, value);
  }

  // Empty when both memories hold the same bytes over the range; else the first difference.
  std::string Compare(uint32_t start, uint32_t length) const {
    if (cvn::hooks::IsOneHostPiece(start, length) &&
        std::memcmp(rex::GuestToHost(hook_base(), start), rex::GuestToHost(generated_base(), start), length) == 0) {
      return {};
    }
    for (uint32_t i = 0; i < length; ++i) {
      const uint8_t a = rex::LoadBE8(hook_base(), start + i);
      const uint8_t b = rex::LoadBE8(generated_base(), start + i);
      if (a != b) return fmt::format("guest {:08X}: hook {:02X}, generated {:02X}", start + i, a, b);
    }
    return {};
  }

 private:
  std::unique_ptr<rex::memory::Memory> hook_;
  std::unique_ptr<rex::memory::Memory> generated_;
};

// Empty when the two register records agree on every field the hooks may touch.
inline std::string CompareContexts(const rex::PPCContext& hook, const rex::PPCContext& generated) {
  const uint64_t* a = &hook.r0;
  const uint64_t* b = &generated.r0;
  for (int i = 0; i < 32; ++i) {
    if (a[i] != b[i]) return fmt::format("r{}: hook {:X}, generated {:X}", i, a[i], b[i]);
  }
  if (hook.lr != generated.lr) return fmt::format("lr: hook {:X}, generated {:X}", hook.lr, generated.lr);
  if (hook.ctr != generated.ctr) return "ctr";
  if (hook.fpscr != generated.fpscr) return fmt::format("fpscr: hook {:X}, generated {:X}", hook.fpscr, generated.fpscr);
  if (std::memcmp(&hook.f0, &generated.f0, 32 * sizeof(double)) != 0) return "floating-point registers";
  return {};
}

}  // namespace cvn::testing
