/*
 * Changes what the guest sees by writing to its memory and registers around generated functions.
 * The text loader's pointer is read before and after the load, and the bytes in between are
 * searched for fixed menu entries, which are overwritten in place. Custom player names are laid
 * out once in a guest block, which two hooks share: one returns a slot's address in r3, the other
 * copies the slot into a player record. A player without a custom name keeps the generated
 * behaviour.
 */
#include "hooks/game_text_hooks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qlx/utf8.h"
#include "rex/cvar.h"
#include "rex/kernel.h"
#include "rex/memory.h"

namespace cvn::hooks {
namespace {

constexpr size_t kPatternSize = 15;
constexpr uint32_t kLookBack = 14;
constexpr uint32_t kMaxBlock = 0x20001;
constexpr size_t kSlotSize = 16;
constexpr size_t kMaxNameBytes = 15;

struct MenuPattern {
  std::array<uint8_t, kPatternSize> found;
  std::array<uint8_t, kPatternSize> written;
};

// Both sides of a pair have the same length byte and total size, so nothing after the entry moves:
// "Exit Game" has 9 characters and gets two spaces to fill the 11 of "Play Online".
constexpr MenuPattern kMenuPatterns[] = {
    {{0x04, 0, 0, 0, 10, 'X', 'b', 'o', 'x', ' ', 'L', 'I', 'V', 'E', 0},
     {0x04, 0, 0, 0, 10, 'Q', 'u', 'i', 't', ' ', 'G', 'a', 'm', 'e', 0}},
    {{0, 0, 0, 11, 'P', 'l', 'a', 'y', ' ', 'O', 'n', 'l', 'i', 'n', 'e'},
     {0, 0, 0, 11, 'E', 'x', 'i', 't', ' ', 'G', 'a', 'm', 'e', ' ', ' '}},
};

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }


std::string DefaultPlayerName(size_t player) { return "Player " + std::to_string(player + 1); }

}  // namespace

size_t PatchMenuText(uint8_t* base, uint32_t start, uint32_t end) {
  if (end <= start || end - start >= kMaxBlock) return 0;
  // Starting 14 bytes back finds a 15-byte entry of which only the last byte lies in the new
  // block; below address 15 the search starts at `start` itself, which keeps the subtraction from
  // wrapping.
  const uint32_t begin = start < kPatternSize ? start : start - kLookBack;
  if (end - begin < kPatternSize) return 0;
  std::vector<uint8_t> bytes(end - begin);
  for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = rex::LoadBE8(base, begin + i);
  size_t replaced = 0;
  for (const MenuPattern& pattern : kMenuPatterns) {
    for (size_t at = 0; at + kPatternSize <= bytes.size();) {
      if (std::memcmp(bytes.data() + at, pattern.found.data(), kPatternSize) != 0) {
        ++at;
        continue;
      }
      for (size_t i = 0; i < kPatternSize; ++i) {
        // The local copy is updated along with guest memory, so the pass for the second pattern
        // searches the text as it now stands.
        bytes[at + i] = pattern.written[i];
        rex::StoreBE8(base, begin + uint32_t(at + i), pattern.written[i]);
      }
      ++replaced;
      at += kPatternSize;
    }
  }
  return replaced;
}

void TextLoaderHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated) {
  const uint32_t loader = Low32(ctx.r3);
  if (loader == 0) return generated(ctx, base);
  // Read before the generated function moves it: this is the start of the new texts, and the same
  // word afterwards is their end. A pointer that did not advance gives an empty range, which
  // PatchMenuText ignores.
  const uint32_t start = rex::LoadBE32(base, loader + 12);
  generated(ctx, base);
  if (start != 0) PatchMenuText(base, start, rex::LoadBE32(base, loader + 12));
}

void TitleExitHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* terminate_title) {
  terminate_title(ctx, base);
  ctx.r3 = 0;
}

PlayerNames BuildPlayerNames(uint8_t* base, const std::array<std::string, 4>& values,
                             const std::function<uint32_t()>& allocate) {
  std::array<std::array<uint8_t, kSlotSize>, 4> slots{};
  PlayerNames names;
  bool any = false;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    // An empty value or the player's own default does not count as custom: "Player 1" is skipped
    // for index 0 but kept for index 1.
    if (value.empty() || value == DefaultPlayerName(i)) continue;
    // With at most 15 bytes kept, the last byte of the zeroed 16-byte slot stays 0 and ends the
    // name.
    const size_t kept = qlx::Utf8PrefixLength(value, kMaxNameBytes);
    std::memcpy(slots[i].data(), value.data(), kept);
    names.custom[i] = true;
    any = true;
  }
  // Guest memory is allocated only once a custom name exists; without one, or when the allocation
  // gives 0, the result has no block and no custom flags.
  if (!any) return {};
  names.block = allocate();
  if (names.block == 0) return {};
  for (size_t i = 0; i < slots.size(); ++i) {
    for (size_t j = 0; j < kSlotSize; ++j) rex::StoreBE8(base, names.block + uint32_t(kSlotSize * i + j), slots[i][j]);
  }
  return names;
}

const PlayerNames& InitPlayerNames(uint8_t* base) {
  // The static's initializer runs once even with several threads calling, so later flag changes
  // have no effect and a failed allocation is not tried again.
  static const PlayerNames names = [base] {
    std::array<std::string, 4> values;
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = rex::cvar::GetFlagByName("local_player_" + std::to_string(i + 1) + "_name");
    }
    return BuildPlayerNames(base, values, [] {
      rex::system::KernelState* kernel = rex::system::kernel_state();
      return kernel != nullptr ? kernel->memory()->SystemHeapAlloc(64, 32, 1) : 0u;
    });
  }();
  return names;
}

void PlayerNameHook(rex::PPCContext& ctx, uint8_t* base, rex::PPCFunc* generated) {
  const uint32_t index = Low32(ctx.r3);
  const PlayerNames& names = InitPlayerNames(base);
  // The range check must come first, as `index` comes from the guest and subscripts a four-element
  // array.
  if (index > 3 || !names.custom[index] || names.block == 0) return generated(ctx, base);
  ctx.r3 = names.block + kSlotSize * index;
}

void CopyPlayerNameToRecord(uint64_t* r31, uint64_t* r28) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  if (kernel == nullptr) return;
  uint8_t* base = kernel->memory()->virtual_membase();
  const uint32_t index = Low32(*r28);
  const PlayerNames& names = InitPlayerNames(base);
  if (index > 3 || !names.custom[index] || names.block == 0) return;
  const uint32_t record = Low32(*r31);
  const uint32_t slot = names.block + uint32_t(kSlotSize * index);
  const uint32_t buffer = rex::LoadBE32(base, record + 0x58);
  uint32_t length = 0;
  while (length < kSlotSize && rex::LoadBE8(base, slot + length) != 0) ++length;
  // All 16 bytes are copied, zeros included, so the buffer needs room for a full slot; the stored
  // length leaves the zeros out, 3 for "Ana".
  for (uint32_t i = 0; i < kSlotSize; ++i) rex::StoreBE8(base, buffer + i, rex::LoadBE8(base, slot + i));
  rex::StoreBE32(base, record + 0x50, length);
}

}  // namespace cvn::hooks
