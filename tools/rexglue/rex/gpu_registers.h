#pragma once

// The stand-in of the console GPU's register block: one 64 KiB I/O page of 32-bit registers that
// the runtime maps into guest space where the console has it. Guest code reaches the registers
// only through the page's I/O callbacks, and the block keeps a record of every access, so what a
// run did to its GPU registers can be compared with another run's.

#include <array>
#include <cstdint>
#include <mutex>

#include "rex/memory.h"

namespace rex::runtime {

inline constexpr uint32_t kGpuRegisterBase = 0x7FC80000u;
inline constexpr uint32_t kGpuRegisterSize = 0x10000u;

class GpuRegisterBlock {
 public:
  // Each register starts at a value of its own, as a GPU's reset values differ from plain zeros.
  GpuRegisterBlock();
  GpuRegisterBlock(const GpuRegisterBlock&) = delete;
  GpuRegisterBlock& operator=(const GpuRegisterBlock&) = delete;

  // Registers the block's page with `handler`; false when the handler has no room for it.
  bool MapInto(MMIOHandler& handler);
  // The block `handler` maps at kGpuRegisterBase, or null.
  static GpuRegisterBlock* Mapped(const MMIOHandler* handler);

  // A hash of every access so far in order (read or write, address, size, value) and of the
  // registers' values now.
  uint64_t Digest() const;
  uint32_t reads() const;
  uint32_t writes() const;
  // A register's value by its byte offset in the block.
  uint32_t Register(uint32_t offset) const;

 private:
  static uint32_t Read(void* context, uint32_t address, uint32_t size);
  static void Write(void* context, uint32_t address, uint32_t value, uint32_t size);
  void Record(uint32_t kind, uint32_t address, uint32_t size, uint32_t value);

  mutable std::mutex mutex_;
  std::array<uint32_t, kGpuRegisterSize / 4> registers_{};
  uint64_t record_ = 0;
  uint32_t reads_ = 0, writes_ = 0;
};

}  // namespace rex::runtime
