/*
 * Checks how guest addresses reach host memory. The address rule and the big-endian helpers are
 * tried first on plain values and a local buffer, then on a real mapping, where the virtual view
 * applies the rule and the physical view takes the address as a plain offset. What is stored
 * through one view has to read back through the other. The last tests cover the system heap inside
 * that memory and the page lookup of registered MMIO ranges.
 */
#include "rex/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A gtest ASSERT needs a function that returns void, so a failure is only recorded here and null
// may come back; callers check the pointer before using it.
std::unique_ptr<rex::memory::Memory> MakeMemory() {
  std::string error;
  auto memory = rex::memory::Memory::Create(&error);
  EXPECT_NE(memory, nullptr) << error;
  return memory;
}

TEST(GuestAddressRule, AddsOnePageAtAndAboveTheUpperRegion) {
  struct Case {
    uint32_t address;
    uint64_t host_offset;
  };
  // 0xDFFFFFFF stays as it is while 0xE0000000 gains 0x1000. The top address becomes 0x100000FFF,
  // which is why host_offset has 64 bits.
  const Case cases[] = {
      {0x00000000u, 0x00000000u},   {0x82000000u, 0x82000000u},  {0xDFFFFFFFu, 0xDFFFFFFFu},
      {0xE0000000u, 0xE0001000u},   {0xE0000004u, 0xE0001004u},  {0xFFFFFFFFu, 0x100000FFFull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::GuestToHostOffset(c.address), c.host_offset) << std::hex << c.address;
  }
}

TEST(BigEndianHelpers, StoreGuestByteOrderAndReadItBack) {
  uint8_t buffer[16] = {};
  uint8_t* base = buffer;  // addresses below the upper region map straight through

  rex::StoreBE16(base, 0, 0x1234);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_EQ(buffer[1], 0x34);
  EXPECT_EQ(rex::LoadBE16(base, 0), 0x1234);

  // Covers bytes 1 to 4, replacing the 0x34 left by the 16-bit store.
  rex::StoreBE32(base, 1, 0xA1B2C3D4u);  // unaligned on purpose
  EXPECT_EQ(std::memcmp(buffer + 1, "\xA1\xB2\xC3\xD4", 4), 0);
  EXPECT_EQ(rex::LoadBE32(base, 1), 0xA1B2C3D4u);

  rex::StoreBE64(base, 8, 0x0102030405060708ull);
  EXPECT_EQ(std::memcmp(buffer + 8, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  EXPECT_EQ(rex::LoadBE64(base, 8), 0x0102030405060708ull);

  rex::StoreBEFloat(base, 0, 1.0f);
  EXPECT_EQ(std::memcmp(buffer, "\x3F\x80\x00\x00", 4), 0);
  EXPECT_EQ(rex::LoadBEFloat(base, 0), 1.0f);

  // -2.5 is -1.25 times 2: sign bit set, exponent 1 + 1023 = 0x400, fraction .25, giving 0xC004
  // and then zeros.
  rex::StoreBEDouble(base, 8, -2.5);
  EXPECT_EQ(std::memcmp(buffer + 8, "\xC0\x04\x00\x00\x00\x00\x00\x00", 8), 0);
  EXPECT_EQ(rex::LoadBEDouble(base, 8), -2.5);

  // NaN is unequal to itself, so EXPECT_EQ could not check this round trip.
  rex::StoreBEFloat(base, 4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(rex::LoadBEFloat(base, 4)));

  rex::StoreBE8(base, 3, 0xEE);
  EXPECT_EQ(rex::LoadBE8(base, 3), 0xEE);
}

// Each round writes one word through the virtual view and the next word through the physical one.
// 0xDFFFFFFC puts that pair across the region boundary, and from 0xFFFFFFF8 the second word is the
// last one, so address + 4 does not wrap.
TEST(GuestMemory, AWordWrittenThroughOneViewIsSeenThroughTheOther) {
  auto memory = MakeMemory();
  ASSERT_NE(memory, nullptr);
  uint8_t* virt = memory->virtual_membase();
  ASSERT_NE(virt, memory->physical_membase());

  // The physical view is addressed without the rule: physical base + address.
  const uint32_t addresses[] = {0x00001000u, 0x82000000u, 0xDFFFFFF8u, 0xDFFFFFFCu, 0xE0000000u, 0xFFFFFFF8u};
  uint32_t value = 0x11223344u;
  for (uint32_t address : addresses) {
    rex::StoreBE32(virt, address, value);
    EXPECT_EQ(rex::ReadBE<uint32_t>(memory->TranslatePhysical(address)), value) << std::hex << address;
    rex::WriteBE<uint32_t>(memory->TranslatePhysical(address + 4), ~value);
    EXPECT_EQ(rex::LoadBE32(virt, address + 4), ~value) << std::hex << address;
    // Neighbouring entries overlap, as the word after 0xDFFFFFF8 is written again in the next
    // round; a changing value keeps a stale word from passing.
    value += 0x01010101u;
  }
}

TEST(GuestMemory, UpperRegionSitsOnePageHigherInTheVirtualView) {
  auto memory = MakeMemory();
  ASSERT_NE(memory, nullptr);
  uint8_t* virt = memory->virtual_membase();

  rex::StoreBE32(virt, 0xE0000000u, 0xCAFEF00Du);
  EXPECT_EQ(memory->TranslateVirtual(0xE0000000u), virt + 0xE0001000ull);
  EXPECT_EQ(rex::ReadBE<uint32_t>(virt + 0xE0001000ull), 0xCAFEF00Du);
  EXPECT_EQ(rex::ReadBE<uint32_t>(memory->TranslatePhysical(0xE0000000u)), 0xCAFEF00Du);

  rex::StoreBE32(virt, 0xDFFFFFFCu, 0x0BADBEEFu);
  EXPECT_EQ(rex::ReadBE<uint32_t>(virt + 0xDFFFFFFCull), 0x0BADBEEFu);
}

// The lower half ends at offset 0xDFFFFFFF and the upper one starts at 0xE0001000, so offset
// 0xE0000000 falls between them. The read is volatile because the compiler could otherwise drop
// it, and then nothing would fault.
TEST(GuestMemoryDeathTest, ThePageBetweenTheHalvesIsNotMapped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto memory = rex::memory::Memory::Create();
        volatile uint8_t* gap = memory->virtual_membase() + 0xE0000000ull;
        (void)*gap;
      },
      "");
}

TEST(GuestMemory, TwoMemoriesAreIndependent) {
  auto a = MakeMemory();
  auto b = MakeMemory();
  ASSERT_TRUE(a && b);
  rex::StoreBE32(a->virtual_membase(), 0x100, 1);
  EXPECT_EQ(rex::LoadBE32(b->virtual_membase(), 0x100), 0u);
}

TEST(GuestMemory, SystemHeapHandsOutAlignedZeroedBlocksUntilExhausted) {
  auto memory = MakeMemory();
  ASSERT_NE(memory, nullptr);
  const uint32_t first = memory->SystemHeapAlloc(10, 0x10);
  const uint32_t second = memory->SystemHeapAlloc(100, 0x1000);
  EXPECT_GE(first, rex::memory::kSystemHeapBase);
  EXPECT_EQ(first % 0x10, 0u);
  EXPECT_EQ(second % 0x1000, 0u);
  EXPECT_GE(second, first + 10);
  EXPECT_EQ(rex::LoadBE64(memory->virtual_membase(), second), 0u);

  EXPECT_EQ(memory->SystemHeapAlloc(0x20, 3), 0u) << "alignment must be a power of two";
  // Asks for the whole span of the heap while two blocks are already taken, so it cannot fit.
  // Refusal is reported as 0, as for the bad alignment.
  EXPECT_EQ(memory->SystemHeapAlloc(rex::memory::kSystemHeapEnd - rex::memory::kSystemHeapBase), 0u);
  EXPECT_NE(memory->SystemHeapAlloc(16), 0u) << "a refused request leaves the heap usable";
}

TEST(MMIOHandler, FindsTheRangeOfAPage) {
  rex::runtime::MMIOHandler handler;
  EXPECT_EQ(handler.LookupRange(0x7FC80000u), nullptr);
  handler.RegisterRange({0x7FC80000u, 0xFFFF0000u, 0x10000u});
  EXPECT_NE(handler.LookupRange(0x7FC80000u), nullptr);
  EXPECT_NE(handler.LookupRange(0x7FC81234u), nullptr);
  EXPECT_EQ(handler.LookupRange(0x7FC90000u), nullptr);
  EXPECT_EQ(handler.LookupRange(0x7FC70000u), nullptr);
}

TEST(MMIOHandler, MarksEveryPageARangeTouchesUpToTheTop) {
  rex::runtime::MMIOHandler handler;
  EXPECT_FALSE(handler.RegisterRange({0x10000000u, 0, 0})) << "empty";
  // The last byte is 0x7FC8FFFF + 0x10002 - 1 = 0x7FCA0000, the first byte of the third page.
  ASSERT_TRUE(handler.RegisterRange({0x7FC8FFFFu, 0, 0x10002u}));  // three pages, by one byte at each end
  EXPECT_EQ(handler.LookupRange(0x7FC70000u), nullptr);
  for (uint32_t page : {0x7FC80000u, 0x7FC90000u, 0x7FCA0000u}) EXPECT_NE(handler.LookupRange(page), nullptr);
  EXPECT_EQ(handler.LookupRange(0x7FCB0000u), nullptr);
  ASSERT_TRUE(handler.RegisterRange({0xFFFF8000u, 0, 0x10000u}));  // would pass the top: clipped
  EXPECT_NE(handler.LookupRange(0xFFFF0000u), nullptr);
  EXPECT_EQ(handler.LookupRange(0x00000000u), nullptr) << "no wrap to page 0";
  // Starts at 2 for the ranges accepted above; the empty one was refused and takes no slot. The
  // same range is then added repeatedly, so duplicates count towards the limit, and the loop
  // relies on a refusal to end.
  int accepted = 2;
  while (handler.RegisterRange({0x20000000u, 0, 0x10u})) ++accepted;
  EXPECT_EQ(accepted, 16) << "a fixed number of ranges";
}

}  // namespace
