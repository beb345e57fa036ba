/*
 * Checks the stack walker on hand-made and real data. Synthetic headers show which table form the
 * parser takes. The walking tests call PrepareUnwindTables first, because lookups of code answer
 * from what was mapped at that moment, and then walk the real stack or a fake chain held in an
 * array. Frames and their count come back through a FrameSink that points into the caller's
 * memory.
 */
#include "diagnostics/signal_unwind.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cvn::unwind::EhFrameTable;
using cvn::unwind::FrameSink;

// Lays out four leading bytes, a four-byte frame pointer field, the count and a zeroed table of
// eight bytes per entry. The count and the real table size are separate arguments so that a test
// can make them disagree.
std::vector<uint8_t> Header(uint8_t version, uint8_t frame_enc, uint8_t count_enc, uint8_t table_enc, uint32_t count,
                            size_t table_entries) {
  std::vector<uint8_t> bytes = {version, frame_enc, count_enc, table_enc, 0x10, 0, 0, 0};
  // Low byte first: a count of 3 becomes 03 00 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(count >> (8 * i)));
  bytes.resize(bytes.size() + table_entries * 8, 0);
  return bytes;
}

TEST(EhFrameHeader, OnlyTheSearchableFormIsTaken) {
  const auto good = Header(1, 0x1B, 0x03, 0x3B, 3, 3);
  const auto table = cvn::unwind::ParseEhFrameHeader(good.data(), good.size());
  ASSERT_TRUE(table.has_value());
  // The table starts after 4 + 4 + 4 bytes. The result is an address inside the buffer, so good
  // has to outlive it.
  EXPECT_EQ(table->table, reinterpret_cast<uint64_t>(good.data() + 12));
  EXPECT_EQ(table->entries, 3u);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each entry departs from the accepted header in what its label names. A count of 4 needs 32
  // bytes where 24 exist. For 0xFFFFFFFF the table would take 0x7FFFFFFF8 bytes; in 32 bits, with
  // the 12 bytes before it, that wraps to 4 and would seem to fit.
  const Case rejected[] = {
      {"version 2", Header(2, 0x1B, 0x03, 0x3B, 3, 3)},
      {"no count", Header(1, 0x1B, 0xFF, 0x3B, 3, 3)},
      {"absolute table entries", Header(1, 0x1B, 0x03, 0x03, 3, 3)},
      {"a count beyond the section", Header(1, 0x1B, 0x03, 0x3B, 4, 3)},
      {"a count that overflows", Header(1, 0x1B, 0x03, 0x3B, 0xFFFFFFFFu, 3)},
      {"an empty table", Header(1, 0x1B, 0x03, 0x3B, 0, 0)},
      {"an unknown size of the frame pointer", Header(1, 0x1F, 0x03, 0x3B, 3, 3)},
  };
  for (const Case& c : rejected) {
    EXPECT_FALSE(cvn::unwind::ParseEhFrameHeader(c.bytes.data(), c.bytes.size()).has_value()) << c.what;
  }
  EXPECT_FALSE(cvn::unwind::ParseEhFrameHeader(good.data(), 3).has_value()) << "cut short";
  // The size claims 64 readable bytes, so the pointer itself has to be tested before the first
  // read.
  EXPECT_FALSE(cvn::unwind::ParseEhFrameHeader(nullptr, 64).has_value());
}

// Kept out of line so that it has a frame and an address range of its own, which the test below
// searches for.
__attribute__((noinline)) size_t WalkHere(uint64_t* frames, size_t capacity) {
  volatile size_t count = 0;
  cvn::unwind::WalkStack(nullptr, FrameSink{frames, capacity, &count});
  asm volatile("" ::: "memory");
  return count;
}

TEST(SignalUnwind, OwnStackIsWalkedFromThePreparedTablesAlone) {
  cvn::unwind::PrepareUnwindTables();
  EXPECT_TRUE(cvn::unwind::UnwindTableCovers(reinterpret_cast<uint64_t>(&WalkHere)));
  // Shared libraries must be covered as well as the test program.
  EXPECT_TRUE(cvn::unwind::UnwindTableCovers(reinterpret_cast<uint64_t>(&std::memcpy))) << "libc";
  int on_stack = 0;
  EXPECT_FALSE(cvn::unwind::InKnownCode(reinterpret_cast<uint64_t>(&on_stack)));

  uint64_t frames[32] = {};
  const size_t count = WalkHere(frames, 32);
  ASSERT_GE(count, 3u);
  // A return address inside the function that asked for the walk.
  const uint64_t start = reinterpret_cast<uint64_t>(&WalkHere);
  bool found = false;
  // A return address follows a call, so it lies beyond the entry point. The 256 bytes are an
  // assumed upper bound for the distance to that call; a much larger WalkHere would need more.
  for (size_t i = 0; i < count; ++i) found = found || (frames[i] > start && frames[i] < start + 256);
  EXPECT_TRUE(found);
  EXPECT_EQ(WalkHere(frames, 2), 2u) << "stops at the sink's capacity";
}

TEST(SignalUnwind, CodeMappedAfterThePreparationIsNotCovered) {
  cvn::unwind::PrepareUnwindTables();
  // The page is executable, so it is refused for being absent from the prepared tables and not for
  // its protection. It is not run.
  void* code = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(code, MAP_FAILED);
  EXPECT_FALSE(cvn::unwind::UnwindTableCovers(reinterpret_cast<uint64_t>(code)));
  EXPECT_FALSE(cvn::unwind::InKnownCode(reinterpret_cast<uint64_t>(code)));
  munmap(code, 4096);
}

TEST(SignalUnwind, AFramePointerChainIsFollowedThroughKnownCodeOnly) {
  cvn::unwind::PrepareUnwindTables();
  // Two frames laid out as a frame-pointer chain: [saved frame pointer, return address].
  const uint64_t known = reinterpret_cast<uint64_t>(&WalkHere) + 4;
  uint64_t stack[8] = {};
  stack[0] = reinterpret_cast<uint64_t>(&stack[2]);
  stack[1] = known;
  stack[2] = reinterpret_cast<uint64_t>(&stack[4]);
  stack[3] = known + 8;
  stack[4] = 0;
  stack[5] = 0x10;  // not code: the walk ends
  uint64_t frames[8] = {};
  volatile size_t count = 0;
  cvn::unwind::WalkFramePointers(reinterpret_cast<uint64_t>(&stack[0]), reinterpret_cast<uint64_t>(&stack[0]),
                                 FrameSink{frames, 8, &count});
  // The walk records stack[1], follows stack[0] to stack[2], records stack[3], then reaches
  // stack[4], whose return address 0x10 is rejected.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(frames[0], known);
  EXPECT_EQ(frames[1], known + 8);

  // A chain pointing inwards, or into memory nobody mapped, ends at once.
  stack[0] = reinterpret_cast<uint64_t>(&stack[0]) - 64;
  count = 0;
  cvn::unwind::WalkFramePointers(reinterpret_cast<uint64_t>(&stack[0]), reinterpret_cast<uint64_t>(&stack[0]),
                                 FrameSink{frames, 8, &count});
  // The return address in stack[1] is recorded before the link, which points 64 bytes lower, is
  // found not to lead outwards.
  EXPECT_EQ(count, 1u);
  count = 0;
  cvn::unwind::WalkFramePointers(0x1000, 0x1000, FrameSink{frames, 8, &count});
  // Not even a first return address can be read at 0x1000, and the attempt must not crash the
  // process.
  EXPECT_EQ(count, 0u);
}

}  // namespace
