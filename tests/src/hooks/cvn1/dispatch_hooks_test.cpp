// The exit-game item, its menu command, the gold build's tail call and the player-name copy.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cvn1_test_support.h"
#include "edition.h"
#include "hooks/cvn1/cvn1_build.h"
#include "rex/cvar.h"
#include "rex/function_table.h"
#include "rex/kernel.h"
#include "rex/kernel_exports.h"
#include "rex/memory.h"

namespace {

using cvn::testing::Entry;
using cvn::testing::kGold;
namespace g = cvn::generated;

// One guest memory with a kernel state for the whole binary: the exit-game item and the player
// names are made once per process in its system heap. Other tests of the binary make kernel
// states of their own (and leave none behind), so every use makes this one current again.
struct Kernel {
  // Declared before the state because members are built in order of declaration and the state's
  // constructor takes this memory's pointer.
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  rex::system::KernelState state{memory.get(), std::filesystem::path(::testing::TempDir())};
};
Kernel& TheKernel() {
  // Built on the first call and never deleted, so the guest memory and whatever the hooks keep in
  // it for the process outlive each test. The state is made current on every call, not just the
  // first.
  static Kernel* kernel = new Kernel;
  rex::system::SetKernelState(&kernel->state);
  return *kernel;
}

// Lays out texts and menu nodes in a guest arena.
class MenuBuilder {
 public:
  explicit MenuBuilder(uint8_t* base, uint32_t arena) : base_(base), next_(arena) {}
  // Copies the text with its closing zero and returns its guest address. Equal texts get separate
  // copies, so a lookup that compared addresses instead of characters would miss them.
  uint32_t Text(const std::string& text) {
    const uint32_t at = Take(uint32_t(text.size()) + 1);
    std::memcpy(rex::GuestToHost(base_, at), text.c_str(), text.size() + 1);
    return at;
  }
  // A node holds the next node's address at +4, the attribute count at +12 and from +16 on one
  // pair of key and value addresses per attribute. Its block is taken before the texts, so the
  // pairs stay contiguous: three attributes need 16 + 24 = 40 bytes, and the first text follows at
  // +48.
  uint32_t Node(const std::vector<std::pair<std::string, std::string>>& attributes) {
    const uint32_t node = Take(16 + 8 * uint32_t(attributes.size()));
    rex::StoreBE32(base_, node + 4, 0);
    rex::StoreBE32(base_, node + 12, uint32_t(attributes.size()));
    for (size_t i = 0; i < attributes.size(); ++i) {
      rex::StoreBE32(base_, node + 16 + 8 * uint32_t(i), Text(attributes[i].first));
      rex::StoreBE32(base_, node + 20 + 8 * uint32_t(i), Text(attributes[i].second));
    }
    // Nodes are chained in the order they are made. A new builder starts with no last node and so
    // begins a separate list.
    if (last_ != 0) rex::StoreBE32(base_, last_ + 4, node);
    last_ = node;
    return node;
  }

 private:
  // Hands out blocks in steps of 16 bytes and never takes one back: a size of 40 moves the next
  // address on by 48. There is no end check, so callers must stay inside their arena.
  uint32_t Take(uint32_t size) {
    const uint32_t at = next_;
    next_ += (size + 15) & ~15u;
    return at;
  }
  uint8_t* base_;
  uint32_t next_;
  uint32_t last_ = 0;
};

class ExitGameItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = TheKernel().memory->virtual_membase();
    // The guest memory is shared by the whole process, so what an earlier test left in the arena
    // is cleared first. Lists grow from the bottom of the arena, while the menu object sits near
    // its top at 0x3F00.
    std::memset(rex::GuestToHost(base_, kArena), 0, 0x4000);
    menu_ = kArena + 0x3F00;
    rex::StoreBE32(base_, menu_, cvn::cvn1::kBuild.dispatch.menu_vtable);
    g::ClearGuestCallLog();
  }
  // Options 1 to 4; option 2's command as given.
  uint32_t BuildList(const std::string& command2 = "cmd2") {
    // Each call starts again at the bottom of the arena and so overwrites the list of the call
    // before. It also sets the option name word again, which a test that wants another value must
    // change afterwards.
    MenuBuilder menu(base_, kArena);
    const uint32_t first = menu.Node({{"name", "option01_text"}, {"text", "One"}, {"usecmd", "cmd1"}});
    menu.Node({{"name", "option02_text"}, {"text", "Two"}, {"usecmd", command2}});
    // Options 3 and 4 carry their attributes in another order, so the hook has to find name, text
    // and command by key and not by position.
    menu.Node({{"other", "x"}, {"name", "option03_text"}, {"text", "Three"}, {"usecmd", "cmd3"}});
    menu.Node({{"name", "option04_text"}, {"usecmd", "cmd4"}, {"text", "Four"}});
    rex::StoreBE32(base_, cvn::cvn1::kBuild.dispatch.option_name_word, menu.Text("option02_text"));
    return first;
  }
  // Follows the next links to the zero that ends the list. The slot is the address of the word
  // holding the value's address, hence the second load; a node without the key gives an empty
  // string.
  std::vector<std::string> Texts(uint32_t first, const char* key) {
    std::vector<std::string> texts;
    for (uint32_t node = first; node != 0; node = rex::LoadBE32(base_, node + 4)) {
      const uint32_t slot = cvn::cvn1::AttributeValueSlot(base_, node, key);
      texts.emplace_back(slot ? reinterpret_cast<const char*>(rex::GuestToHost(base_, rex::LoadBE32(base_, slot))) : "");
    }
    return texts;
  }
  void Run(uint32_t menu, uint32_t first) {
    rex::PPCContext ctx = Entry(menu, first);
    g::kExitGameItem.host(ctx, base_);
  }
  // Counts the logged calls of the generated body, which shows whether the hook still passed
  // control on to it.
  size_t BodyCalls() {
    size_t n = 0;
    for (const auto& call : g::GuestCallLog()) n += call.function == g::kExitGameItemBody;
    return n;
  }

  static constexpr uint32_t kArena = 0x40080000;
  uint8_t* base_ = nullptr;
  uint32_t menu_ = 0;
};

TEST_F(ExitGameItemTest, RewritesTheLastOptionsOnceToExitTheGame) {
  // The option name word points at option 2, so that entry goes: options 3 and 4 move up one node
  // each and the freed last node becomes the exit item. The list keeps its four nodes; texts and
  // commands move together.
  const uint32_t first = BuildList();
  Run(menu_, first);
  EXPECT_EQ(Texts(first, "text"), (std::vector<std::string>{"One", "Three", "Four", "EXIT GAME"}));
  EXPECT_EQ(Texts(first, "usecmd"), (std::vector<std::string>{"cmd1", "cmd3", "cmd4", "cvn_exit_game"}));
  // The game's option name word now holds the game's own marker text address.
  EXPECT_EQ(rex::LoadBE32(base_, kGold ? 0x828BE2E0u : 0x8288D5F8u), kGold ? 0x820034D8u : 0x820034A0u);
  EXPECT_EQ(BodyCalls(), 1u);
  Run(menu_, first);
  EXPECT_EQ(Texts(first, "text"), (std::vector<std::string>{"One", "Three", "Four", "EXIT GAME"})) << "once";
  EXPECT_EQ(BodyCalls(), 2u);
}

TEST_F(ExitGameItemTest, ChecksThatFailLeaveTheListAlone) {
  const std::vector<std::string> untouched{"One", "Two", "Three", "Four"};
  uint32_t first = BuildList("a b");
  Run(menu_, first);
  EXPECT_EQ(Texts(first, "text"), untouched) << "a command with a blank";
  first = BuildList();
  rex::StoreBE32(base_, cvn::cvn1::kBuild.dispatch.option_name_word, 0);
  Run(menu_, first);
  EXPECT_EQ(Texts(first, "text"), untouched) << "no option name";
  first = BuildList();
  // Placed 0x80 bytes above the valid menu, so both exist at once. Its vtable word is off by 4,
  // and the run after it passes a null menu.
  const uint32_t other_menu = kArena + 0x3F80;
  rex::StoreBE32(base_, other_menu, cvn::cvn1::kBuild.dispatch.menu_vtable + 4);
  Run(other_menu, first);
  Run(0, first);
  EXPECT_EQ(Texts(first, "text"), untouched) << "another menu";
  // One call for each of the four runs so far: a refused rewrite still lets the game's own routine
  // run.
  EXPECT_EQ(BodyCalls(), 4u);
  // An empty command is accepted where one with a blank was refused. Building the list again also
  // restores the option name word cleared above.
  first = BuildList("");
  Run(menu_, first);
  EXPECT_EQ(Texts(first, "text"), (std::vector<std::string>{"One", "Three", "Four", "EXIT GAME"})) << "empty command";
}

TEST_F(ExitGameItemTest, NamedEntrySearchAndTheItemAllocation) {
  const uint32_t first = BuildList();
  const uint32_t third = cvn::cvn1::FindNamedEntry(base_, first, "option03_text");
  EXPECT_NE(third, 0u);
  EXPECT_EQ(cvn::cvn1::FindNamedEntry(base_, third, "option02_text"), 0u) << "only from the given node on";
  EXPECT_EQ(cvn::cvn1::FindNamedEntry(base_, first, "option05_text"), 0u);
  // A failed allocation is passed on as 0, and nothing may be written for it.
  EXPECT_EQ(cvn::cvn1::AllocExitGameItem(base_, [] { return 0u; }), 0u);
  // One allocation carries both strings: the text at +0 and the command at +16. "EXIT GAME" needs
  // 10 bytes with its zero, so it fits below the command.
  const uint32_t item = cvn::cvn1::AllocExitGameItem(base_, [] { return 0x40090000u; });
  EXPECT_STREQ(reinterpret_cast<const char*>(rex::GuestToHost(base_, item)), "EXIT GAME");
  EXPECT_STREQ(reinterpret_cast<const char*>(rex::GuestToHost(base_, item + 16)), "cvn_exit_game");
  // A list that loops on itself ends after 256 nodes.
  rex::StoreBE32(base_, third + 4, first);
  EXPECT_EQ(cvn::cvn1::FindNamedEntry(base_, first, "nothing"), 0u);
}

// An item the guest heap hands out just below 0xE0000000 goes on 4 KiB further up in the host
// view, where the guest reads its second half.
TEST_F(ExitGameItemTest, AnItemAcrossTheUpperRegionIsWrittenWhereTheGuestReadsIt) {
  // Starting 12 bytes below the boundary, the text ends before it with 2 bytes to spare, while the
  // command at +16 begins at 0xE0000004. The strings are read back byte by byte, so that each
  // address is translated on its own; one host pointer for the whole item would miss the shift.
  const uint32_t item = cvn::cvn1::AllocExitGameItem(base_, [] { return 0xE0000000u - 12; });
  std::string text, command;
  for (uint32_t i = 0; rex::LoadBE8(base_, item + i) != 0; ++i) text += char(rex::LoadBE8(base_, item + i));
  for (uint32_t i = 16; rex::LoadBE8(base_, item + i) != 0; ++i) command += char(rex::LoadBE8(base_, item + i));
  EXPECT_EQ(text, "EXIT GAME");
  EXPECT_EQ(command, "cvn_exit_game");
}

TEST_F(ExitGameItemTest, MenuCommandTerminatesTheTitleOnlyForTheExactCommand) {
  const uint32_t text_routine = g::kTextRoutine.address;
  for (const auto& [text, ends] : std::vector<std::pair<std::string, bool>>{
           {"cvn_exit_game", true}, {"cvn_exit_game ", false}, {"cvn_exit_gam", false}, {"other", false}}) {
    MenuBuilder arena(base_, kArena + 0x2000);
    g::SetRoutineResult(text_routine, arena.Text(text));
    g::ClearGuestCallLog();
    // The request count runs on through the process, so only the difference across this call tells
    // anything.
    const uint64_t before = rex::kernel::TerminateTitleRequests();
    rex::PPCContext ctx = Entry(0x40081000);
    g::kMenuCommand.host(ctx, base_);
    // The first logged call fetches the command's text, and a second one is the generated body. An
    // exact match ends the title and skips the body, leaving one call.
    const auto calls = g::GuestCallLog();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].r3, 0x40081000u + 36) << "the command's string member";
    EXPECT_EQ(rex::kernel::TerminateTitleRequests() - before, ends ? 1u : 0u) << text;
    EXPECT_EQ(calls.size(), ends ? 1u : 2u) << text;
    if (!ends) {
      EXPECT_EQ(calls[1].r3, 0x40081000u) << "r3 restored for the body";
    }
  }
  g::ClearRoutineResults();
}

// Leaves a distinctive r3 as proof that control reached the target.
void TailTarget(rex::PPCContext& ctx, uint8_t*) { ctx.r3 = 0x7A11; }

TEST(Cvn1TailCall, ReadsItsTargetFromTheDispatchTableAndResolvesIt) {
  if (!g::kHasIndirectTailCall) GTEST_SKIP() << "the base build has no tail call hook";
  uint8_t* base = TheKernel().memory->virtual_membase();
  const rex::PPCFuncMapping mappings[] = {{0x82345670, TailTarget}, {0, nullptr}};
  const rex::FunctionTable functions(mappings);
  rex::runtime::InstallFunctionTable(&functions);
  rex::StoreBE32(base, 0x820C8878 + 36, 0x82345670);
  rex::PPCContext ctx = Entry(0, 3);
  EXPECT_EQ(cvn::cvn1::kBuild.dispatch.dispatch_table, 0x820C8878u);
  cvn::cvn1::IndirectTailCallHook(ctx, base, cvn::cvn1::kBuild.dispatch);
  EXPECT_EQ(ctx.r3, 0x7A11u);
  EXPECT_EQ(ctx.r10, 36u);
  EXPECT_EQ(ctx.r11, 0x82345670u);
  EXPECT_EQ(ctx.ctr, 0x82345670u);
  // The table is a local of this test, so it must be uninstalled before it goes out of scope.
  rex::runtime::InstallFunctionTable(nullptr);
}

TEST(Cvn1PlayerNameCopy, CopiesACustomNameForAOneDigitSlotText) {
  // The slot text lies at r1 + 0x50 and the 16-byte name buffer at r1 + 0x60. Only "2" is copied:
  // "1x" has more than one character, and slots 1 and 5 yield no custom name.
  Kernel& kernel = TheKernel();
  uint8_t* base = kernel.memory->virtual_membase();
  ASSERT_TRUE(rex::cvar::SetFlagByName("local_player_2_name", "Zed"));
  constexpr uint32_t kR1 = 0x40095000;
  const struct {
    const char* slot;
    bool copied;
  } cases[] = {{"5", false}, {"1x", false}, {"1", false}, {"2", true}};
  for (const auto& c : cases) {
    // The stack holds what earlier frames left: the copy must write the whole 16-byte slot.
    std::memset(rex::GuestToHost(base, kR1), 0xEE, 0x100);
    std::memcpy(rex::GuestToHost(base, kR1 + 0x50), c.slot, std::strlen(c.slot) + 1);
    std::memcpy(rex::GuestToHost(base, kR1 + 0x60), "Player", 7);
    uint64_t r1 = kR1;
    cvn_copy_player_name_to_stack_buffer(&r1);
    EXPECT_STREQ(reinterpret_cast<const char*>(rex::GuestToHost(base, kR1 + 0x60)), c.copied ? "Zed" : "Player")
        << c.slot;
    if (c.copied) {
      const uint8_t* name = rex::GuestToHost(base, kR1 + 0x60);
      // "Zed" takes 3 bytes, so the 13 after it must be zero, and the byte at offset 16 must keep
      // its 0xEE fill.
      EXPECT_EQ(std::vector<uint8_t>(name + 3, name + 16), std::vector<uint8_t>(13, 0)) << "the slot's zeros";
      EXPECT_EQ(name[16], 0xEE) << "nothing past the slot";
    }
    EXPECT_EQ(r1, kR1);
  }
  // The custom player name hook shares the names.
  rex::PPCContext ctx = Entry(1);
  // The index here counts from 0, unlike the slot text: 1 means player 2, whose name was set
  // above.
  g::kPlayerName.host(ctx, base);
  EXPECT_STREQ(reinterpret_cast<const char*>(rex::GuestToHost(base, uint32_t(ctx.r3))), "Zed");
  ctx = Entry(0);
  g::kPlayerName.host(ctx, base);
  EXPECT_EQ(ctx.r3, g::kDefaultPlayerNames) << "player 1 has no custom name";
  rex::cvar::ResetToDefault("local_player_2_name");
}

}  // namespace
