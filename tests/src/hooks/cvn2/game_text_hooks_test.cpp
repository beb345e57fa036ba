// The second game's menu text, title exit and player-name hooks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "generated/cvn2/generated_functions.h"
#include "hooks/game_text_hooks.h"
#include "qlx/utf8.h"
#include "rex/cvar.h"
#include "rex/kernel.h"
#include "rex/kernel_exports.h"
#include "rex/memory.h"

namespace {

// Checks how menu texts are replaced in guest memory, how the title exit answers and how custom
// player names reach the game, partly through the hook functions and partly through the generated
// functions. Entry builds a text in its stored form, and Put and Get move bytes to and from guest
// memory, so results are compared byte for byte. The last test also needs a kernel state and sets
// process-wide name settings, which it puts back at its end.
constexpr uint32_t kBlock = 0x40000000;
constexpr uint32_t kLoader = 0x40100000;

// Builds one stored text: a four-byte length, then the bytes. The second form puts 0x04 in front
// and a zero behind, and its length includes that zero. "Play Online" gives 4 + 11 = 15 bytes, and
// "Xbox LIVE" in the second form gives 1 + 4 + 9 + 1 = 15 as well.
std::string Entry(std::string_view text, bool xbox_live_form = false) {
  std::string entry;
  if (xbox_live_form) entry += '\x04';
  const uint32_t length = uint32_t(text.size() + (xbox_live_form ? 1 : 0));
  // The most significant byte goes first, as the guest is big-endian: length 11 becomes 00 00 00
  // 0B.
  for (int shift = 24; shift >= 0; shift -= 8) entry += char((length >> shift) & 0xFF);
  entry += text;
  if (xbox_live_form) entry += '\0';
  return entry;
}

class GameTextHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
  }
  uint8_t* base() const { return memory_->virtual_membase(); }
  void Put(uint32_t at, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) rex::StoreBE8(base(), at + uint32_t(i), uint8_t(bytes[i]));
  }
  std::string Get(uint32_t at, size_t length) const {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes += char(rex::LoadBE8(base(), at + uint32_t(i)));
    return bytes;
  }
  std::unique_ptr<rex::memory::Memory> memory_;
};

TEST_F(GameTextHooksTest, MenuEntriesBecomeWaysToLeaveTheGame) {
  const std::string block = Entry("Start") + Entry("Xbox LIVE", true) + Entry("Play Online") + Entry("Options") +
                            Entry("Play Online") + Entry("Xbox LIVE", true);
  Put(kBlock, block);
  EXPECT_EQ(cvn::hooks::PatchMenuText(base(), kBlock, kBlock + uint32_t(block.size())), 4u);
  // Each replacement is as long as the text it replaces, hence the two spaces after "Exit Game".
  // Lengths and the entries that follow stay where they were.
  const std::string expected = Entry("Start") + Entry("Quit Game", true) + Entry("Exit Game  ") + Entry("Options") +
                               Entry("Exit Game  ") + Entry("Quit Game", true);
  EXPECT_EQ(Get(kBlock, block.size()), expected);
}

TEST_F(GameTextHooksTest, MenuPatchBoundsTable) {
  const std::string entry = Entry("Play Online");
  // The entry is 15 bytes long, so a look-back of 14 still finds one whose last byte lies at
  // start, but not one that ends just before it. An entry must also end by the end address: with
  // end at kBlock + 14 its last byte is outside and nothing is replaced.
  struct Case {
    const char* what;
    uint32_t at;      // where the entry lies
    uint32_t start, end;
    size_t replaced;
  } cases[] = {
      {"an entry straddling start by 14 bytes", kBlock, kBlock + 14, kBlock + 15, 1},
      {"by 15 bytes it lies before the look-back", kBlock, kBlock + 15, kBlock + 40, 0},
      {"an entry cut by end", kBlock, kBlock, kBlock + 14, 0},
      {"end did not move", kBlock, kBlock, kBlock, 0},
      {"end before start", kBlock, kBlock + 20, kBlock, 0},
      {"a block of 0x20001 bytes", kBlock, kBlock, kBlock + 0x20001, 0},
      {"a block of 0x20000 bytes", kBlock, kBlock, kBlock + 0x20000, 1},
      {"start below 15 starts at start", 3, 3, 40, 1},
  };
  for (const Case& c : cases) {
    Put(c.at, entry);
    EXPECT_EQ(cvn::hooks::PatchMenuText(base(), c.start, c.end), c.replaced) << c.what;
    // Blanks the entry whether or not it was replaced, so no case leaves text behind for another.
    Put(c.at, std::string(entry.size(), '\0'));
  }
}

TEST_F(GameTextHooksTest, TheLoaderPatchesWhatTheGeneratedFunctionLoaded) {
  const std::string block = Entry("Xbox LIVE", true) + Entry("Play Online");
  Put(kBlock, block);
  // Offset 12 holds the loader's position and offset 16 the size to load. The call moves the
  // position from kBlock to kBlock + 30, and the text between the two is what gets patched.
  rex::StoreBE32(base(), kLoader + 12, kBlock);
  rex::StoreBE32(base(), kLoader + 16, uint32_t(block.size()));
  rex::PPCContext ctx;
  ctx.r3 = kLoader;
  sub_8239C3C8(ctx, base());
  EXPECT_EQ(rex::LoadBE32(base(), kLoader + 12), kBlock + block.size());
  EXPECT_EQ(Get(kBlock, block.size()), Entry("Quit Game", true) + Entry("Exit Game  "));
  // A loader whose position was 0 before the call patches nothing.
  Put(kBlock, block);
  rex::StoreBE32(base(), kLoader + 12, 0);
  ctx.r3 = kLoader;
  sub_8239C3C8(ctx, base());
  EXPECT_EQ(Get(kBlock, block.size()), block);
}

TEST_F(GameTextHooksTest, TitleExitReturnsZero) {
  const uint64_t before = rex::kernel::TerminateTitleRequests();
  rex::PPCContext ctx;
  // A nonzero start value, so that the zero checked below must come from the call.
  ctx.r3 = 0x12345;
  sub_828FCA38(ctx, base());
  EXPECT_EQ(ctx.r3, 0u);
  EXPECT_EQ(rex::kernel::TerminateTitleRequests(), before + 1);
}

TEST(PlayerNames, Utf8CutTable) {
  // With a limit of 15 bytes the cut falls between whole sequences: 14 letters and a two-byte one
  // keep 14, 13 letters keep all 15, and six three-byte signs keep five. Malformed input ends the
  // prefix just before the bad sequence.
  const struct {
    std::string text;
    size_t kept;
  } cases[] = {
      {"abcdefghijklmnopqrst", 15},
      {std::string(14, 'a') + "\xC3\xA9", 14},      // a two-byte sequence at byte 15
      {std::string(13, 'a') + "\xC3\xA9", 15},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 15},  // euro signs
      {"ab\xC0\xAF" "cd", 2},                        // overlong
      {"ab\xED\xA0\x80", 2},                         // surrogate
      {"ab\xF4\x90\x80\x80", 2},                     // above U+10FFFF
      {"ab\x80", 2},                                 // stray continuation
      {"ab\xC3", 2},                                 // cut sequence
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(qlx::Utf8PrefixLength(c.text, 15), c.kept) << c.text;
}

TEST_F(GameTextHooksTest, OnlyCustomNamesGetASlot) {
  uint32_t allocations = 0;
  const auto allocate = [&] {
    ++allocations;
    return 0x40200000u;
  };
  const auto names = cvn::hooks::BuildPlayerNames(base(), {"Ana", "Player 2", "", "abcdefghijklmnopqrst"}, allocate);
  EXPECT_EQ(allocations, 1u);
  EXPECT_EQ(names.block, 0x40200000u);
  // An empty name and the default "Player 2" in the second place do not count as custom. Their
  // 16-byte slots still exist, so the fourth name lies at 3 * 16 = 0x30, cut to 15 bytes and a
  // closing zero.
  EXPECT_EQ(names.custom, (std::array<bool, 4>{true, false, false, true}));
  EXPECT_EQ(Get(0x40200000, 16), std::string("Ana") + std::string(13, '\0'));
  EXPECT_EQ(Get(0x40200010, 16), std::string(16, '\0'));
  EXPECT_EQ(Get(0x40200030, 16), std::string("abcdefghijklmno") + '\0');
  EXPECT_EQ(cvn::hooks::BuildPlayerNames(base(), {"Player 1", "", "Player 3", "Player 4"}, allocate).block, 0u);
  EXPECT_EQ(allocations, 1u) << "no custom name, no block";
  // An allocator that returns 0 leaves no name marked custom, not even a valid one, so nothing
  // points into a missing block.
  const auto failed = cvn::hooks::BuildPlayerNames(base(), {"Ana", "", "", ""}, [] { return 0u; });
  EXPECT_EQ(failed.custom, (std::array<bool, 4>{}));
}

// The names are fixed at their first use in the process: this is the only test that uses them.
TEST_F(GameTextHooksTest, NameHooksAnswerForCustomNamesAndLeaveTheOthersToTheGame) {
  rex::system::KernelState kernel(memory_.get(), {});
  rex::system::SetKernelState(&kernel);
  // Both settings must be in place before the first call below, which fixes the names.
  rex::cvar::SetFlagByName("local_player_1_name", "Zoë");
  rex::cvar::SetFlagByName("local_player_2_name", "Player 2");
  rex::PPCContext ctx;
  ctx.r3 = 0;
  sub_8260BA78(ctx, base());
  // Slot 0 starts the block, so the answer for index 0 is also the block's address.
  const uint32_t block = uint32_t(ctx.r3);
  EXPECT_EQ(Get(block, 5), "Zo\xC3\xAB" + std::string(1, '\0'));
  // Index 4 wraps to 4 & 3 = 0 and gets the first default name, not the custom name of index 0.
  for (uint32_t index : {1u, 2u, 3u, 4u}) {
    ctx.r3 = index;
    sub_8260BA78(ctx, base());
    EXPECT_EQ(ctx.r3, cvn::generated::kDefaultPlayerNames + 16 * (index & 3)) << index;
  }
  // The record copy: 16 bytes to the record's buffer, whatever the buffer held, and the length.
  constexpr uint32_t kRecord = 0x40300000;
  rex::StoreBE32(base(), kRecord + 0x58, 0x40300100);
  // The filler covers 32 bytes: it shows that the zeros after the short name are copied too, and
  // that byte 16 is not touched.
  for (uint32_t i = 0; i < 0x20; ++i) rex::StoreBE8(base(), 0x40300100 + i, 0xEE);
  // r31 carries the record's address and r28 the player index. The record holds its buffer's
  // address at 0x58 and the length at 0x50, which counts bytes: the three-letter name takes 4.
  uint64_t r31 = kRecord, r28 = 0;
  cvn::hooks::CopyPlayerNameToRecord(&r31, &r28);
  EXPECT_EQ(Get(0x40300100, 16), Get(block, 16));
  EXPECT_EQ(rex::LoadBE8(base(), 0x40300110), 0xEE) << "nothing past the slot";
  EXPECT_EQ(rex::LoadBE32(base(), kRecord + 0x50), 4u);
  r28 = 1;
  rex::StoreBE32(base(), kRecord + 0x50, 99);
  cvn::hooks::CopyPlayerNameToRecord(&r31, &r28);
  EXPECT_EQ(rex::LoadBE32(base(), kRecord + 0x50), 99u) << "not custom: the record is left alone";
  rex::cvar::SetFlagByName("local_player_1_name", "Changed");
  ctx.r3 = 0;
  sub_8260BA78(ctx, base());
  EXPECT_EQ(uint32_t(ctx.r3), block) << "a later change applies at the next start";
  rex::cvar::ResetToDefault("local_player_1_name");
  rex::cvar::ResetToDefault("local_player_2_name");
  // The kernel state is a local object, so it is unregistered before it goes out of scope.
  rex::system::SetKernelState(nullptr);
}

}  // namespace
