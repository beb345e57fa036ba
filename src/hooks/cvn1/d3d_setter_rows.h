// Notation of the first game's setter rows, as the builds' row tables write them.
#pragma once

#include "hooks/state_setter_table.h"

namespace cvn::cvn1::setter_rows {

using hooks::SetterForm;
using hooks::SetterRow;
using hooks::SetterState;
using hooks::ShadowField;
using hooks::ShadowWrite;

// Masks by their device offset.
inline constexpr uint8_t k16 = 0, k24 = 1, k32 = 2;

// Both bit numbers are inclusive, so the stored width is high - low + 1: bits 4 to 6 give low 4
// and width 3, and a single bit passes the same number twice. The caller must keep high at or
// above low, since the result is cut to eight bits without a check.
constexpr ShadowField Bits(uint16_t offset, uint8_t low, uint8_t high) {
  return {ShadowWrite::kField, offset, low, uint8_t(high - low + 1)};
}
constexpr ShadowField Unmasked(uint16_t offset, uint8_t low, uint8_t high) {
  return {ShadowWrite::kFieldUnmasked, offset, low, uint8_t(high - low + 1)};
}
// Takes a width directly instead of a high bit, and the low bit is fixed at 0.
constexpr ShadowField Word(uint16_t offset, uint8_t width) { return {ShadowWrite::kWord, offset, 0, width}; }
constexpr ShadowField Byte(uint16_t offset) { return {ShadowWrite::kByte, offset}; }
// The literal 0 fills the condition position that BitsIf uses, so that the two alternative values
// land in the members after it. The initialisers are positional, so reordering ShadowField's
// members would change what these helpers build.
constexpr ShadowField Choice(uint16_t offset, uint8_t low, uint8_t high, uint32_t if_clear, uint32_t if_set) {
  return {ShadowWrite::kChoice, offset, low, uint8_t(high - low + 1), 0, if_clear, if_set};
}
// The fifth value is the condition, 16 bits wide like the offset.
constexpr ShadowField BitsIf(uint16_t offset, uint8_t low, uint8_t high, uint16_t condition) {
  return {ShadowWrite::kFieldIfWord, offset, low, uint8_t(high - low + 1), condition};
}
constexpr ShadowField ScaledFloat(uint16_t offset) { return {ShadowWrite::kScaledFloat, offset}; }
constexpr ShadowField FloatBits(uint16_t offset) { return {ShadowWrite::kFloatBits, offset}; }

// Lets a row give one or two shadow writes in a single argument. With one write, second stays
// value-initialised.
struct Writes {
  ShadowField first;
  ShadowField second{};
};

// Builds a render-state row that carries its own writes and dirty bits. The extra pair is
// optional, and its defaults add no bits whichever mask the row uses.
constexpr SetterRow Native(std::string_view symbol, Writes writes, uint8_t mask, uint64_t dirty,
                           uint8_t extra_mask = 0, uint64_t extra_dirty = 0) {
  SetterRow row{.symbol = symbol, .form = SetterForm::kNative, .state = SetterState::kRender,
                .writes = {writes.first, writes.second}, .mask = mask, .dirty = dirty};
  // Bits in the same mask fold into one; a second mask is marked after the first.
  if (extra_mask == mask) {
    // For example, mask k24 with dirty 0x1 and extra mask k24 with extra dirty 0x4 gives one dirty
    // value of 0x5, and the row's extra fields keep their defaults.
    row.dirty |= extra_dirty;
  } else {
    row.extra_mask = extra_mask;
    row.extra_dirty = extra_dirty;
  }
  return row;
}
// Takes any number of compared words that fits the row's array, and counts them from the argument
// pack so that the count cannot drift from the list. Each value is narrowed to 16 bits. With no
// words the count is 0.
template <typename... Words>
constexpr SetterRow Wrapper(std::string_view symbol, Words... compared) {
  return {.symbol = symbol, .form = SetterForm::kWrapper, .state = SetterState::kRender,
          .compared = {uint16_t(compared)...}, .compared_count = uint8_t(sizeof...(compared))};
}
// Sampler rows: offsets count from fetch constant i; dword d is at 4d.
constexpr SetterRow Sampler(std::string_view symbol, ShadowField write) {
  return {.symbol = symbol, .form = SetterForm::kNative, .state = SetterState::kTexture, .writes = {write}};
}
// Names just the symbol, form and state. No words are listed for comparison, so compared_count
// keeps its default.
constexpr SetterRow SamplerWrapper(std::string_view symbol) {
  return {.symbol = symbol, .form = SetterForm::kWrapper, .state = SetterState::kTexture};
}

}  // namespace cvn::cvn1::setter_rows
