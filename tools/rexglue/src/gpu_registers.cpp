/*
 * Backs a block of big-endian 32-bit GPU registers with memory and folds each access made through
 * the MMIO handler into a running hash, so runs can be compared by one digest. Read and Write get
 * the block as their context, cut the access to a lane of one register, then update, count and
 * record it under the mutex. The handler keeps the block's address, so the block must stay in
 * place while mapped.
 */
#include "rex/gpu_registers.h"

namespace rex::runtime {
namespace {

// splitmix64's finaliser over the running value and the next word.
uint64_t Mix(uint64_t running, uint64_t word) {
  uint64_t z = running + 0x9E3779B97F4A7C15ull + word;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Where an access of `size` bytes at `address` sits in its big-endian register: the bits above
// it, and its mask. An access that would run past its register is cut at the register's end.
struct Lane {
  uint32_t index, shift, mask;
};
Lane LaneOf(uint32_t address, uint32_t size) {
  const uint32_t offset = (address - kGpuRegisterBase) & (kGpuRegisterSize - 1);
  const uint32_t in_word = offset & 3;
  // Two bytes at in_word 1 give shift 8 and mask 0x00FFFF00. Four bytes at in_word 2 are cut to
  // two, with shift 0. Size 0 counts as one byte.
  const uint32_t bytes = size == 0 ? 1 : (size > 4 - in_word ? 4 - in_word : size);
  const uint32_t shift = 8 * (4 - in_word - bytes);
  // A full word is a separate case because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1) << shift;
  return {offset >> 2, shift, mask};
}

}  // namespace

GpuRegisterBlock::GpuRegisterBlock() {
  // Each start value depends on the index alone, so runs begin alike.
  for (uint32_t i = 0; i < registers_.size(); ++i) registers_[i] = uint32_t(Mix(0, i));
}

bool GpuRegisterBlock::MapInto(MMIOHandler& handler) {
  return handler.RegisterRange({kGpuRegisterBase, ~(kGpuRegisterSize - 1), kGpuRegisterSize, this,
                                &GpuRegisterBlock::Read, &GpuRegisterBlock::Write});
}

GpuRegisterBlock* GpuRegisterBlock::Mapped(const MMIOHandler* handler) {
  const MMIORange* range = handler != nullptr ? handler->LookupRange(kGpuRegisterBase) : nullptr;
  // The read callback identifies the range as one of this class before its context is cast.
  if (range == nullptr || range->read != &GpuRegisterBlock::Read) return nullptr;
  return static_cast<GpuRegisterBlock*>(range->context);
}

uint64_t GpuRegisterBlock::Digest() const {
  std::lock_guard lock(mutex_);
  // Starting from the access record makes equal contents reached by different accesses give
  // different digests.
  uint64_t digest = record_;
  for (uint32_t value : registers_) digest = Mix(digest, value);
  return digest;
}

uint32_t GpuRegisterBlock::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

uint32_t GpuRegisterBlock::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

uint32_t GpuRegisterBlock::Register(uint32_t offset) const {
  std::lock_guard lock(mutex_);
  return registers_[(offset & (kGpuRegisterSize - 1)) >> 2];
}

// The caller holds the mutex. The two values of each pair sit in separate halves, so they cannot
// overlap.
void GpuRegisterBlock::Record(uint32_t kind, uint32_t address, uint32_t size, uint32_t value) {
  record_ = Mix(Mix(record_, (uint64_t(kind) << 32) | address), (uint64_t(size) << 32) | value);
}

uint32_t GpuRegisterBlock::Read(void* context, uint32_t address, uint32_t size) {
  auto* block = static_cast<GpuRegisterBlock*>(context);
  const Lane lane = LaneOf(address, size);
  std::lock_guard lock(block->mutex_);
  const uint32_t value = (block->registers_[lane.index] & lane.mask) >> lane.shift;
  ++block->reads_;
  block->Record(0, address, size, value);
  return value;
}

void GpuRegisterBlock::Write(void* context, uint32_t address, uint32_t value, uint32_t size) {
  auto* block = static_cast<GpuRegisterBlock*>(context);
  const Lane lane = LaneOf(address, size);
  std::lock_guard lock(block->mutex_);
  uint32_t& word = block->registers_[lane.index];
  // Writing byte 0xAB at in_word 1 of 0x11223344 uses shift 16 and gives 0x11AB3344.
  word = (word & ~lane.mask) | ((value << lane.shift) & lane.mask);
  ++block->writes_;
  block->Record(1, address, size, value);
}

}  // namespace rex::runtime
