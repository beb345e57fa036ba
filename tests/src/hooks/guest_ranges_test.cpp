// Guest ranges split into the pieces in which they lie in host memory.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hooks/guest_ranges.h"

namespace {

using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;  // offset, bytes

// Collects the pieces in the order the walk reports them; the callback returns true each time, so
// nothing cuts the walk short.
Pieces PiecesOf(uint32_t a, uint32_t b, uint32_t length) {
  Pieces pieces;
  cvn::hooks::ForEachHostPiece(a, b, length, [&](uint32_t offset, uint32_t bytes) {
    pieces.emplace_back(offset, bytes);
    return true;
  });
  return pieces;
}

// A piece ends where either range meets 0xE0000000 or wraps past 0xFFFFFFFF. With a = 0xDFFFFFF8
// and b = 0xFFFFFFF0, a reaches the boundary after 8 bytes and b wraps after 16, which gives 8, 8
// and the remaining 48.
TEST(GuestRanges, RangesSplitAtTheUpperRegionAndAtTheTopOfGuestMemory) {
  const struct {
    uint32_t a, b, length;
    Pieces pieces;
  } cases[] = {
      {0x40000000, 0x50000000, 64, {{0, 64}}},
      {0xDFFFFFC0, 0x40000000, 64, {{0, 64}}},  // ends on the last byte below 0xE0000000
      {0xDFFFFFC1, 0x40000000, 64, {{0, 63}, {63, 1}}},
      {0x40000000, 0xFFFFFFF0, 64, {{0, 16}, {16, 48}}},
      {0xDFFFFFF8, 0xFFFFFFF0, 64, {{0, 8}, {8, 8}, {16, 48}}},
      {0xE0000000, 0xE0001000, 0x1000, {{0, 0x1000}}},
      {0xFFFFFFFF, 0xFFFFFFFF, 2, {{0, 1}, {1, 1}}},
      {0x12345678, 0x12345678, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PiecesOf(c.a, c.b, c.length), c.pieces) << std::hex << c.a << " " << c.b << " " << c.length;
    // The one-range check must agree with the walk over two; at most one, because a length of 0
    // yields no piece.
    EXPECT_EQ(cvn::hooks::IsOneHostPiece(c.a, c.length) && cvn::hooks::IsOneHostPiece(c.b, c.length),
              c.pieces.size() <= 1)
        << std::hex << c.a << " " << c.b << " " << c.length;
  }
}

// The first piece is the 8 bytes up to 0xE0000000 and 56 would remain, so a single call proves
// that the walk stopped.
TEST(GuestRanges, APieceThatReturnsFalseEndsTheWalk) {
  int calls = 0;
  EXPECT_FALSE(cvn::hooks::ForEachHostPiece(0xDFFFFFF8, 0x40000000, 64, [&](uint32_t, uint32_t) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
