// How both games' row tables write their table-driven setters: one notation for the shadow
// writes and the rows, so that a row of the first game and one of the second that do the same
// read the same.
#pragma once

#include "hooks/state_setter_table.h"

namespace cvn::hooks::setter_rows {

// The dirty masks by their device offset (SetterDeviceLayout::masks holds {16, 24, 32}).
inline constexpr uint8_t k16 = 0, k24 = 1, k32 = 2;

constexpr ShadowField Bits(uint16_t offset, uint8_t low, uint8_t high) {
  return {ShadowWrite::kField, offset, low, uint8_t(high - low + 1)};
}
constexpr ShadowField Unmasked(uint16_t offset, uint8_t low, uint8_t high) {
  return {ShadowWrite::kFieldUnmasked, offset, low, uint8_t(high - low + 1)};
}
constexpr ShadowField Word(uint16_t offset, uint8_t width = 32) { return {ShadowWrite::kWord, offset, 0, width}; }
constexpr ShadowField Byte(uint16_t offset) { return {ShadowWrite::kByte, offset}; }
constexpr ShadowField Choice(uint16_t offset, uint8_t low, uint8_t high, uint32_t if_clear, uint32_t if_set) {
  return {ShadowWrite::kChoice, offset, low, uint8_t(high - low + 1), 0, if_clear, if_set};
}
constexpr ShadowField BitsIf(uint16_t offset, uint8_t low, uint8_t high, uint16_t condition) {
  return {ShadowWrite::kFieldIfWord, offset, low, uint8_t(high - low + 1), condition};
}
constexpr ShadowField ScaledFloat(uint16_t offset) { return {ShadowWrite::kScaledFloat, offset}; }
constexpr ShadowField FloatBits(uint16_t offset) { return {ShadowWrite::kFloatBits, offset}; }

// A native row's writes, in order.
struct Writes {
  ShadowField first;
  ShadowField second{};
};

// A native render row: its writes, then `dirty` marked in mask `mask` and, when given,
// `extra_dirty` in mask `extra_mask`.
constexpr SetterRow Native(std::string_view symbol, Writes writes, uint8_t mask, uint64_t dirty,
                           uint8_t extra_mask = 0, uint64_t extra_dirty = 0) {
  SetterRow row{.symbol = symbol, .form = SetterForm::kNative, .state = SetterState::kRender,
                .writes = {writes.first, writes.second}, .mask = mask, .dirty = dirty};
  // Bits in the same mask fold into one; a second mask is marked after the first.
  if (extra_mask == mask) {
    row.dirty |= extra_dirty;
  } else {
    row.extra_mask = extra_mask;
    row.extra_dirty = extra_dirty;
  }
  return row;
}
// A native render row that leaves its merged shadow word in r4.
constexpr SetterRow NativeR4(std::string_view symbol, Writes writes, uint8_t mask, uint64_t dirty) {
  SetterRow row = Native(symbol, writes, mask, dirty);
  row.leaves_word_in_r4 = true;
  return row;
}
// A render row that calls the generated setter; its filter watches the words at `compared`.
template <typename... Words>
constexpr SetterRow Wrapper(std::string_view symbol, Words... compared) {
  return {.symbol = symbol, .form = SetterForm::kWrapper, .state = SetterState::kRender,
          .compared = {uint16_t(compared)...}, .compared_count = uint8_t(sizeof...(compared))};
}
// Texture and sampler rows: offsets count from fetch constant f (r4); its dword d is at 4d.
constexpr SetterRow Texture(std::string_view symbol, ShadowField write) {
  return {.symbol = symbol, .form = SetterForm::kNative, .state = SetterState::kTexture, .writes = {write}};
}
constexpr SetterRow TextureWrapper(std::string_view symbol) {
  return {.symbol = symbol, .form = SetterForm::kWrapper, .state = SetterState::kTexture};
}

}  // namespace cvn::hooks::setter_rows
