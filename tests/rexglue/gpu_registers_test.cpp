// The GPU's register block and the kit's access trap: a guest byte on the block's page reaches
// its registers and never plain memory; bytes next to the page stay plain memory; the block's
// digest tells apart runs that accessed it differently.
#include "rex/gpu_registers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace {

using rex::runtime::GpuRegisterBlock;
using rex::runtime::kGpuRegisterBase;
using rex::runtime::kGpuRegisterSize;
using rex::runtime::MMIOHandler;

class GpuRegisterBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory_ = rex::memory::Memory::Create(&error);
    ASSERT_NE(memory_, nullptr) << error;
    ASSERT_TRUE(block_.MapInto(handler_));
    previous_ = MMIOHandler::global_handler();
    MMIOHandler::SetGlobalHandler(&handler_);
  }
  void TearDown() override { MMIOHandler::SetGlobalHandler(previous_); }
  uint8_t* base() const { return memory_->virtual_membase(); }

  std::unique_ptr<rex::memory::Memory> memory_;
  MMIOHandler handler_;
  GpuRegisterBlock block_;
  MMIOHandler* previous_ = nullptr;
};

TEST_F(GpuRegisterBlockTest, TrappedBytesReachTheRegistersAndNeighboursStayPlainMemory) {
  EXPECT_EQ(GpuRegisterBlock::Mapped(&handler_), &block_);
  const uint32_t first = block_.Register(0x10);
  // Big-endian lanes: the byte at +0x11 is the register's second-highest.
  rex::runtime::StoreGuestByte(base(), kGpuRegisterBase + 0x11, 0xAB);
  EXPECT_EQ(block_.Register(0x10), (first & 0xFF00FFFFu) | 0x00AB0000u);
  EXPECT_EQ(rex::LoadBE8(base(), kGpuRegisterBase + 0x11), 0) << "the page's plain memory is never written";
  EXPECT_EQ(rex::runtime::LoadGuestByte(base(), kGpuRegisterBase + 0x11), 0xAB);
  EXPECT_EQ(rex::runtime::LoadGuestByte(base(), kGpuRegisterBase + 0x10), first >> 24);
  // The last byte of the page is a register's too.
  rex::runtime::StoreGuestByte(base(), kGpuRegisterBase + kGpuRegisterSize - 1, 0x5C);
  EXPECT_EQ(block_.Register(kGpuRegisterSize - 4) & 0xFF, 0x5Cu);
  EXPECT_EQ(block_.writes(), 2u);
  EXPECT_EQ(block_.reads(), 2u);

  for (uint32_t plain : {kGpuRegisterBase - 1, kGpuRegisterBase + kGpuRegisterSize}) {
    rex::runtime::StoreGuestByte(base(), plain, 0x77);
    EXPECT_EQ(rex::LoadBE8(base(), plain), 0x77) << std::hex << plain;
    EXPECT_EQ(rex::runtime::LoadGuestByte(base(), plain), 0x77) << std::hex << plain;
  }
  EXPECT_EQ(block_.writes(), 2u);
  EXPECT_EQ(block_.reads(), 2u);
}

// The digest of a fresh block after the accesses, made through the trap with the block mapped.
struct Access {
  bool write;
  uint32_t offset;
  uint8_t value;
};
uint64_t DigestAfter(uint8_t* base, std::initializer_list<Access> accesses) {
  MMIOHandler handler;
  GpuRegisterBlock block;
  block.MapInto(handler);
  MMIOHandler* previous = MMIOHandler::global_handler();
  MMIOHandler::SetGlobalHandler(&handler);
  for (const Access& a : accesses) {
    if (a.write) rex::runtime::StoreGuestByte(base, kGpuRegisterBase + a.offset, a.value);
    else rex::runtime::LoadGuestByte(base, kGpuRegisterBase + a.offset);
  }
  MMIOHandler::SetGlobalHandler(previous);
  return block.Digest();
}

TEST_F(GpuRegisterBlockTest, TheDigestTellsApartRunsThatAccessedTheBlockDifferently) {
  const uint64_t reference = DigestAfter(base(), {{true, 4, 1}, {false, 8, 0}});
  EXPECT_EQ(DigestAfter(base(), {{true, 4, 1}, {false, 8, 0}}), reference);
  struct Case {
    const char* what;
    std::initializer_list<Access> accesses;
  };
  const Case cases[] = {
      {"no read", {{true, 4, 1}}},
      {"another value", {{true, 4, 2}, {false, 8, 0}}},
      {"another register written", {{true, 12, 1}, {false, 8, 0}}},
      {"another register read", {{true, 4, 1}, {false, 9, 0}}},
      {"the other order", {{false, 8, 0}, {true, 4, 1}}},
  };
  for (const Case& c : cases) EXPECT_NE(DigestAfter(base(), c.accesses), reference) << c.what;
}

}  // namespace
