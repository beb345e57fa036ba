/*
 * Adds an exit entry to a guest menu, ends the title when that entry's command is chosen, performs
 * a table-driven guest call and substitutes custom player names in a guest stack buffer. The menu
 * part works in two steps: ExitGameItemHook points the last option at a text item in guest memory,
 * and MenuCommandHook later recognises the command string from that same item. Both hand over to
 * the generated function whenever their conditions do not hold. Guest pointers are 32-bit
 * big-endian words, and address 0 means absent throughout.
 */
#include "hooks/cvn1/dispatch_hooks.h"

#include <cstring>
#include <mutex>

#include "hooks/game_text_hooks.h"
#include "hooks/guest_ranges.h"
#include "rex/function_table.h"
#include "rex/kernel.h"
#include "rex/memory.h"

namespace cvn::cvn1 {
namespace {

// Menu node layout in bytes: the link to the next node, the attribute count, then the attribute
// pairs. Each pair takes 8 bytes, a key pointer followed by a value pointer.
constexpr uint32_t kNodeNext = 4;
constexpr uint32_t kNodeAttributeCount = 12;
constexpr uint32_t kNodeAttributes = 16;
constexpr uint32_t kCommandMember = 36;
constexpr uint32_t kDispatchEntry = 12;
// Both text offsets count from the guest stack pointer. A name takes 16 bytes, so the copy fills
// 0x60 to 0x6F.
constexpr uint32_t kSlotText = 0x50;
constexpr uint32_t kNameText = 0x60;
constexpr uint32_t kNameSlot = 16;
// The label and the command each get 16 bytes of the item, so neither may exceed 15 characters if
// its terminating zero is to remain. They now take 9 and 13.
constexpr std::string_view kExitLabel = "EXIT GAME";
constexpr std::string_view kExitCommand = "cvn_exit_game";

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The view points straight into guest memory, so it follows later changes there. The length is
// capped at kMenuTextLimit, which bounds the read when no terminator is found. A null address
// gives an empty view.
std::string_view GuestText(const uint8_t* base, uint32_t address) {
  if (address == 0) return {};
  const char* text = reinterpret_cast<const char*>(rex::GuestToHost(base, address));
  return {text, strnlen(text, kMenuTextLimit)};
}

bool ContainsBlank(std::string_view text) { return text.find(' ') != std::string_view::npos; }

}  // namespace

// Returns the guest address of the value pointer, not the value, so that callers can both read and
// replace it. For a node at 0x1000, a match in pair 1 at 0x1018 returns 0x101C. The first matching
// key wins, and 0 means no match. The node itself must be non-zero, as it is read without a test.
uint32_t AttributeValueSlot(const uint8_t* base, uint32_t node, std::string_view key) {
  uint32_t count = rex::LoadBE32(base, node + kNodeAttributeCount);
  // The count comes from guest memory, so the clamp bounds the scan whatever it holds.
  if (count > kMaxAttributes) count = kMaxAttributes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t pair = node + kNodeAttributes + 8 * i;
    if (GuestText(base, rex::LoadBE32(base, pair)) == key) return pair + 4;
  }
  return 0;
}

// The search includes the starting node, and nodes without a name attribute are passed over. The
// visit limit ends the walk even if the links form a loop.
uint32_t FindNamedEntry(const uint8_t* base, uint32_t node, std::string_view name) {
  for (uint32_t visited = 0; node != 0 && visited < kMaxMenuNodes; ++visited) {
    const uint32_t slot = AttributeValueSlot(base, node, "name");
    if (slot != 0 && GuestText(base, rex::LoadBE32(base, slot)) == name) return node;
    node = rex::LoadBE32(base, node + kNodeNext);
  }
  return 0;
}

// The allocator is passed in and must yield the guest address of at least 32 writable bytes, or 0
// on failure, which is passed on with nothing written.
uint32_t AllocExitGameItem(uint8_t* base, const std::function<uint32_t()>& allocate) {
  const uint32_t item = allocate();
  if (item == 0) return 0;
  // Zero filling supplies the terminators, since the two copies below take just the characters.
  uint8_t bytes[32] = {};
  std::memcpy(bytes, kExitLabel.data(), kExitLabel.size());
  std::memcpy(bytes + 16, kExitCommand.data(), kExitCommand.size());
  hooks::WriteGuestBytes(base, item, bytes, sizeof bytes);
  return item;
}

// The static local runs the allocation once, on the first call, and later calls return the same
// address. ExitGameItemHook relies on this to recognise a menu it has already changed. A result of
// 0 is kept as well, and the hook then leaves menus as they are.
uint32_t ExitGameItem(uint8_t* base) {
  static const uint32_t item = AllocExitGameItem(base, [] {
    rex::system::KernelState* state = rex::system::kernel_state();
    return state != nullptr && state->memory() != nullptr ? state->memory()->SystemHeapAlloc(32, 32, 1) : 0u;
  });
  return item;
}

// Expects the menu in r3 and the head of its entry list in r4. Options with texts A, B, C in
// positions 2, 3, 4 become B, C, EXIT GAME, and their commands move the same way, so the old
// second option drops out. All checks come before the first change to the list, and each path
// calls the generated function exactly once.
void ExitGameItemHook(rex::PPCContext& ctx, uint8_t* base, const DispatchBuild& build, rex::PPCFunc* generated) {
  const uint32_t menu = Low32(ctx.r3);
  if (menu == 0 || rex::LoadBE32(base, menu) != build.menu_vtable) return generated(ctx, base);
  const uint32_t item = ExitGameItem(base);
  // Each search starts from the entry found before it, so the three options must appear in the
  // list in this order.
  const uint32_t option2 = FindNamedEntry(base, Low32(ctx.r4), "option02_text");
  const uint32_t option3 = option2 != 0 ? FindNamedEntry(base, option2, "option03_text") : 0;
  const uint32_t option4 = option3 != 0 ? FindNamedEntry(base, option3, "option04_text") : 0;
  if (option4 == 0 || item == 0) return generated(ctx, base);
  const uint32_t text4 = AttributeValueSlot(base, option4, "text");
  // The last option already points at the shared item, so this list was shifted earlier. Shifting
  // again would drop another option, so just the name word is set again.
  if (text4 != 0 && rex::LoadBE32(base, text4) == item) {
    rex::StoreBE32(base, build.option_name_word, build.option_name_marker);
    return generated(ctx, base);
  }
  // A blank inside the second option's command leaves the menu unchanged. A missing command passes
  // this test but fails the slot check further down.
  if (const uint32_t command2 = AttributeValueSlot(base, option2, "usecmd"); command2 != 0) {
    if (ContainsBlank(GuestText(base, rex::LoadBE32(base, command2)))) return generated(ctx, base);
  }
  const uint32_t name = rex::LoadBE32(base, build.option_name_word);
  // The marker is compared first, so that a word holding it is accepted without being followed as
  // a text pointer. Otherwise the word must point to the second option's name.
  if (name != build.option_name_marker && (name == 0 || GuestText(base, name) != "option02_text")) {
    return generated(ctx, base);
  }
  const uint32_t options[3] = {option2, option3, option4};
  uint32_t text[3];
  uint32_t command[3];
  // All six slots are collected before anything is stored, so a missing attribute cannot leave the
  // menu half shifted.
  for (int i = 0; i < 3; ++i) {
    text[i] = AttributeValueSlot(base, options[i], "text");
    command[i] = AttributeValueSlot(base, options[i], "usecmd");
    if (text[i] == 0 || command[i] == 0) return generated(ctx, base);
  }
  // Ascending order matters: each slot takes its neighbour's pointer before that neighbour is
  // overwritten. Only pointers move, the strings stay where they are.
  for (int i = 0; i < 2; ++i) {
    rex::StoreBE32(base, text[i], rex::LoadBE32(base, text[i + 1]));
    rex::StoreBE32(base, command[i], rex::LoadBE32(base, command[i + 1]));
  }
  rex::StoreBE32(base, text[2], item);
  // The command string begins 16 bytes into the item, after the label's half.
  rex::StoreBE32(base, command[2], item + 16);
  rex::StoreBE32(base, build.option_name_word, build.option_name_marker);
  generated(ctx, base);
}

// Asks the guest's text routine for the command string of the member at offset 36, passing its
// address in r3 and taking the text address back in r3. When the text is the exit command,
// terminate_title runs in place of the generated function.
void MenuCommandHook(rex::PPCContext& ctx, uint8_t* base, const DispatchBuild& build, rex::PPCFunc* generated,
                     rex::PPCFunc* terminate_title) {
  const uint64_t object = ctx.r3;
  ctx.r3 = Low32(object) + kCommandMember;
  build.text_routine(ctx, base);
  const uint32_t text = Low32(ctx.r3);
  // The call above replaced r3, so the full 64-bit object value goes back before either function
  // runs.
  ctx.r3 = object;
  if (text != 0 && GuestText(base, text) == kExitCommand) return terminate_title(ctx, base);
  generated(ctx, base);
}

// Looks up a guest function by the index in r4 and calls it with the same context. Entries are 12
// bytes apart and the target is an entry's first word, so index 3 reads at table + 36.
void IndirectTailCallHook(rex::PPCContext& ctx, uint8_t* base, const DispatchBuild& build) {
  const uint32_t index = Low32(ctx.r4);
  ctx.r10 = uint64_t(index) * kDispatchEntry;
  const uint32_t target = rex::LoadBE32(base, build.dispatch_table + index * kDispatchEntry);
  // r10, r11 and ctr are set before the call, so the callee sees the offset and the target address
  // in them. If the target resolves to no host function, the hook returns with these registers
  // set.
  ctx.r11 = target;
  ctx.ctr = target;
  rex::PPCFunc* function = rex::runtime::ResolveIndirectFunction(target);
  if (function != nullptr) function(ctx, base);
}

// Acts when the text at r1 + 0x50 is exactly one digit from 1 to 4, and otherwise leaves the stack
// alone. The digit picks a 16-byte slot: '3' gives index 2, so the name is read from block + 32
// and written to r1 + 0x60. The register is read through the pointer and not changed.
void CopyPlayerNameToStackBuffer(uint8_t* base, uint64_t* r1) {
  const uint32_t stack = Low32(*r1);
  const uint8_t digit = rex::LoadBE8(base, stack + kSlotText);
  if (digit < '1' || digit > '4' || rex::LoadBE8(base, stack + kSlotText + 1) != 0) return;
  const hooks::PlayerNames& names = hooks::InitPlayerNames(base);
  const uint32_t index = digit - '1';
  const uint32_t slot = names.block + kNameSlot * index;
  // Without a custom name for this player, the text already in the stack buffer stays.
  if (!names.custom[index] || names.block == 0 || slot == 0) return;
  hooks::CopyGuestBytes(base, stack + kNameText, slot, kNameSlot);
}

}  // namespace cvn::cvn1

// C linkage gives the function an unmangled name. Its one argument is the guest stack register, so
// the memory base comes from the kernel state, and the call does nothing while that state or its
// memory does not exist.
extern "C" void cvn_copy_player_name_to_stack_buffer(uint64_t* r1) {
  rex::system::KernelState* state = rex::system::kernel_state();
  if (state == nullptr || state->memory() == nullptr) return;
  cvn::cvn1::CopyPlayerNameToStackBuffer(state->memory()->virtual_membase(), r1);
}
