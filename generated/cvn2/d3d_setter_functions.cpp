// Reference models of the second game's 96 table-driven state setters as the generator
// translates them: each reads and writes its shadow words through the guest address rule and
// raises its dirty bits on every call. The wrapper rows' setters do work the hooks do not model;
// their stand-ins write one of the words the hook compares (or a sampler byte) and mark.
#include <bit>

#include <xmmintrin.h>

#include "generated_functions.h"

namespace {

// Context registers are 64 bits wide, while guest addresses and state values here are 32, so
// whatever sits in a register's upper half is dropped before use.
uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t Device(const rex::PPCContext& ctx) { return Low32(ctx.r3); }
// The value: r4 for render states, r5 for texture states.
uint32_t V(const rex::PPCContext& ctx) { return Low32(ctx.r4); }
uint32_t TextureV(const rex::PPCContext& ctx) { return Low32(ctx.r5); }
// Each fetch constant takes 24 bytes, that is six 32-bit words, starting at device + 1152. Index 2
// in r4 gives device + 1200.
uint32_t FetchConstant(const rex::PPCContext& ctx) { return Device(ctx) + 1152 + 24 * Low32(ctx.r4); }

// The tested bits are the flush-to-zero (0x8000) and denormals-are-zero (0x0040) flags of MXCSR.
// Clearing them lets scalar floats keep denormals. The host register is written only when a flag
// was set, and 0x1F80 keeps the floating-point exceptions masked.
void ScalarMode(rex::PPCContext& ctx) {
  if ((ctx.fpscr & 0x8040) != 0) {
    ctx.fpscr &= ~0x8040u;
    _mm_setcsr(ctx.fpscr | 0x1F80);
  }
}

uint32_t BitsOf(uint32_t low, uint32_t high) {
  // Both ends are inclusive and low must not exceed high. BitsOf(3, 10) counts 8 bits, makes 0xFF
  // and shifts it to 0x7F8.
  const uint32_t count = high - low + 1;
  // A full word needs its own case, because shifting a 32-bit 1 by 32 is undefined in C++.
  return (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1) << low;
}

// Bits low..high of the word at `address` take `value`; returns the word stored.
uint32_t SetBitsAt(uint8_t* base, uint32_t address, uint32_t low, uint32_t high, uint32_t value) {
  // The shifted value is masked too, so excess bits cannot reach the neighbouring fields. With
  // field 3..10 and value 0x1FF, the shift gives 0xFF8 and the mask leaves 0x7F8.
  const uint32_t word = (rex::LoadBE32(base, address) & ~BitsOf(low, high)) | ((value << low) & BitsOf(low, high));
  rex::StoreBE32(base, address, word);
  return word;
}
// The result is the whole shadow word after the change, not the field. Some setters below put it
// into r4.
uint32_t SetBits(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint32_t low, uint32_t high, uint32_t value) {
  return SetBitsAt(base, Device(ctx) + offset, low, high, value);
}
// Cleared, then ORed in whole: high bits of v reach above the field.
void SetBitsUnmasked(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint32_t low, uint32_t high) {
  const uint32_t address = Device(ctx) + offset;
  // Only the field's own bits are cleared first, so a spill can set a neighbour's bits but cannot
  // clear them. With field 0..3 and v = 0x12, bit 1 lands in the field and bit 4 is set in the
  // next one. In a field that ends at bit 31 the excess is shifted out.
  rex::StoreBE32(base, address, (rex::LoadBE32(base, address) & ~BitsOf(low, high)) | (V(ctx) << low));
}
void SetWord(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint32_t value) {
  rex::StoreBE32(base, Device(ctx) + offset, value);
}
// Writes one byte and leaves the other three of its word alone. Guest words are big-endian, so
// offset 10499 is the lowest byte of the word at 10496.
void SetByte(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  rex::StoreBE8(base, Device(ctx) + offset, uint8_t(V(ctx) & 0xFF));
}
bool WordSet(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  return rex::LoadBE32(base, Device(ctx) + offset) != 0;
}
void Mark(rex::PPCContext& ctx, uint8_t* base, uint32_t offset, uint64_t bits) {
  // The new bits are ORed into the 64-bit mask, so marks raised by earlier setters stay pending.
  const uint64_t mask = rex::LoadBE64(base, Device(ctx) + offset) | bits;
  rex::StoreBE64(base, Device(ctx) + offset, mask);
  // The full mask stays in r11 as part of the register result. After two marks in a row, r11 holds
  // the second one's mask.
  ctx.r11 = mask;
}
// A float state: v goes through the stack slot at r1 + 28 into f0 and into the shadow word.
void PassFloat(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  ScalarMode(ctx);
  const uint32_t slot = Low32(ctx.r1) + 28;
  rex::StoreBE32(base, slot, V(ctx));
  // f0 gets the value of the bit pattern, not a conversion of the integer: v = 0x3F800000 loads
  // 1.0.
  ctx.f0 = rex::LoadBEFloat(base, slot);
  // The shadow word takes the original bits of v rather than f0 stored back, so every pattern, NaN
  // payloads included, arrives unchanged.
  SetWord(ctx, base, offset, V(ctx));
}
// The one conversion: v as a 64-bit integer through r1 - 16, times the image's constant.
void ScaleByImageConstant(rex::PPCContext& ctx, uint8_t* base, uint32_t offset) {
  ScalarMode(ctx);
  const uint32_t slot = Low32(ctx.r1) - 16;
  // v is zero-extended before the signed conversion, so 0xFFFFFFFF becomes 4294967295 and not -1.
  rex::StoreBE64(base, slot, uint64_t(V(ctx)));
  const double as_double = double(int64_t(rex::LoadBE64(base, slot)));
  // The integer is rounded to single precision before the multiplication, and the product is
  // rounded again below. Merging the two roundings could change the last bit of the result. With
  // round-to-nearest, 16777217 already becomes 16777216 here.
  ctx.f13 = double(float(as_double));
  ctx.f0 = double(float(ctx.f13 * double(rex::LoadBEFloat(base, 0x820B5C78))));
  rex::StoreBEFloat(base, Device(ctx) + offset, float(ctx.f0));
}

void MarkFetchConstant(rex::PPCContext& ctx, uint8_t* base) {
  // Seven bits of the shift count are kept, as in the PowerPC 64-bit shift. Indices 0 to 31 give
  // shifts 32 to 63, so index 0 marks bit 31, index 5 bit 26 and index 31 bit 0.
  const uint32_t shift = (Low32(ctx.r4) + 32) & 0x7F;
  // Counts from 64 to 127 yield no bit, and C++ leaves such a shift undefined, hence the test.
  // Mark still runs with 0, which rewrites the mask unchanged and loads r11.
  Mark(ctx, base, 24, shift >= 64 ? 0 : (uint64_t{1} << 63) >> shift);
}
// `word` counts the 32-bit words within one fetch constant, 0 to 5. For index 2 and word 3 the
// address is device + 1152 + 48 + 12 = device + 1212.
void SetFetchBits(rex::PPCContext& ctx, uint8_t* base, uint32_t word, uint32_t low, uint32_t high, uint32_t value) {
  SetBitsAt(base, FetchConstant(ctx) + 4 * word, low, high, value);
  MarkFetchConstant(ctx, base);
}

// Stand-in of a render wrapper row's setter: v into one compared word, marks in +16 and +32.
void RenderStandIn(rex::PPCContext& ctx, uint8_t* base, uint32_t row, std::initializer_list<uint32_t> compared) {
  // The row number picks the word, so the order of the list matters: row 36 with five words takes
  // entry 1, row 67 with three words also takes entry 1. The list must not be empty.
  SetWord(ctx, base, *(compared.begin() + row % compared.size()), V(ctx));
  Mark(ctx, base, 32, uint64_t{1} << (row % 64));
  // Multiplying by 7 spreads the rows over other bits than in the mask at +32: row 35 marks bit 35
  // there and 245 % 64 = 53 here. This mark comes last, so r11 ends with the mask at +16.
  Mark(ctx, base, 16, uint64_t{1} << ((row * 7) % 64));
}
// Stand-in of a texture wrapper row's setter: v into a fetch-constant word (even rows) or a
// sampler byte (odd rows) of f, then the fetch constant's mark.
void TextureStandIn(rex::PPCContext& ctx, uint8_t* base, uint32_t row) {
  const uint32_t f = Low32(ctx.r4);
  // Halving the even row first lets successive even rows step through the six words: row 108
  // writes word 0, row 110 word 1, row 114 word 3. An index of 32 or more writes nothing here.
  if (f < 32 && row % 2 == 0) rex::StoreBE32(base, FetchConstant(ctx) + 4 * ((row / 2) % 6), TextureV(ctx));
  // Four byte arrays that lie 26 bytes apart, one entry per sampler. The limit of 26 on f below
  // therefore keeps a write inside its own array: f = 25 in the first one is 11957, just before
  // 11958.
  const uint32_t arrays[4] = {11932, 11958, 11984, 12010};
  if (f < 26 && row % 2 == 1) rex::StoreBE8(base, Device(ctx) + arrays[(row / 2) % 4] + f, uint8_t(TextureV(ctx)));
  // The mark is made even when the index was too large for either write.
  MarkFetchConstant(ctx, base);
}

// The two lists differ only in their last word. Their order is part of the behaviour, since
// RenderStandIn indexes them by row.
constexpr std::initializer_list<uint32_t> kStencilWords11860 = {10552, 10584, 10588, 10592, 11860};
constexpr std::initializer_list<uint32_t> kStencilWords11856 = {10552, 10584, 10588, 10592, 11856};

}  // namespace

// Pastes the guest name after __imp__, so each SETTER defines the generated body and leaves the
// plain name free for the hook.
#define SETTER(name) PPC_FUNC_IMPL(__imp__##name)

// r4 leaves holding the whole updated word, not v: with 0x50 stored and v = 3, it becomes 0x53.
SETTER(sub_829BC380) { ctx.r4 = SetBits(ctx, base, 10568, 0, 2, V(ctx) & 7); Mark(ctx, base, 16, 0x40); }
SETTER(sub_829BC3B0) { SetBits(ctx, base, 10568, 3, 10, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x40); }
SETTER(sub_829BC3E0) { SetBits(ctx, base, 10556, 3, 3, V(ctx) & 1); Mark(ctx, base, 16, 0x200 | 0x40000); }
SETTER(sub_829BC418) { RenderStandIn(ctx, base, 35, kStencilWords11860); }
SETTER(sub_829BC4A8) { RenderStandIn(ctx, base, 36, kStencilWords11856); }
SETTER(sub_829BC538) { RenderStandIn(ctx, base, 37, kStencilWords11856); }
SETTER(sub_829BC5C8) { RenderStandIn(ctx, base, 38, kStencilWords11856); }
SETTER(sub_829BC658) { RenderStandIn(ctx, base, 39, kStencilWords11856); }
SETTER(sub_829BC6C8) { RenderStandIn(ctx, base, 40, kStencilWords11856); }
SETTER(sub_829BC738) { RenderStandIn(ctx, base, 41, kStencilWords11856); }
SETTER(sub_829BC7A8) { RenderStandIn(ctx, base, 42, kStencilWords11860); }
SETTER(sub_829BC840) { ScaleByImageConstant(ctx, base, 10500); Mark(ctx, base, 16, 0x8000000); }
SETTER(sub_829BC8A0) { ctx.r4 = SetBits(ctx, base, 10556, 0, 2, V(ctx) & 7); Mark(ctx, base, 16, 0x200); }
SETTER(sub_829BC8D0) { RenderStandIn(ctx, base, 45, {10464, 10468, 10472, 10476}); }
SETTER(sub_829BCAA8) {
  // The raw value is kept whatever the gate word at 12464 holds, so it is not lost while the gate
  // is 0. Only the packed bit below depends on the gate, and it is forced to 0 then.
  SetWord(ctx, base, 11884, V(ctx));
  SetBits(ctx, base, 10548, 1, 1, WordSet(ctx, base, 12464) ? V(ctx) & 1 : 0);
  Mark(ctx, base, 16, 0x800 | 0x20000);
}
SETTER(sub_829BCAE8) { SetBits(ctx, base, 10548, 2, 2, V(ctx) & 1); Mark(ctx, base, 16, 0x800); }
SETTER(sub_829BCB18) { SetBits(ctx, base, 10548, 4, 6, V(ctx) & 7); Mark(ctx, base, 16, 0x800 | 0x20000); }
SETTER(sub_829BCB50) {
  SetWord(ctx, base, 11888, V(ctx));
  SetBits(ctx, base, 10548, 0, 0, WordSet(ctx, base, 12464) ? V(ctx) & 1 : 0);
  Mark(ctx, base, 16, 0x800 | 0x20000);
}
SETTER(sub_829BCB90) { SetBits(ctx, base, 10548, 7, 7, V(ctx) & 1); Mark(ctx, base, 16, 0x800 | 0x20000); }
SETTER(sub_829BCBC8) { SetBits(ctx, base, 10548, 8, 10, V(ctx) & 7); Mark(ctx, base, 16, 0x800); }
SETTER(sub_829BCBF8) { SetBits(ctx, base, 10548, 11, 13, V(ctx) & 7); Mark(ctx, base, 16, 0x800 | 0x20000); }
SETTER(sub_829BCC30) { SetBits(ctx, base, 10548, 17, 19, V(ctx) & 7); Mark(ctx, base, 16, 0x800 | 0x20000); }
SETTER(sub_829BCC68) { SetBits(ctx, base, 10548, 14, 16, V(ctx) & 7); Mark(ctx, base, 16, 0x800); }
SETTER(sub_829BCC98) { SetBits(ctx, base, 10548, 20, 22, V(ctx) & 7); Mark(ctx, base, 16, 0x800); }
SETTER(sub_829BCCC8) { SetBits(ctx, base, 10548, 23, 25, V(ctx) & 7); Mark(ctx, base, 16, 0x800 | 0x20000); }
SETTER(sub_829BCD00) { SetBits(ctx, base, 10548, 29, 31, V(ctx) & 7); Mark(ctx, base, 16, 0x800 | 0x20000); }
SETTER(sub_829BCD38) { SetBits(ctx, base, 10548, 26, 28, V(ctx) & 7); Mark(ctx, base, 16, 0x800); }
SETTER(sub_829BCD68) { SetByte(ctx, base, 10499); Mark(ctx, base, 16, 0x10000000); }
SETTER(sub_829BCD88) { SetByte(ctx, base, 10498); Mark(ctx, base, 16, 0x10000000); }
SETTER(sub_829BCDA8) { SetByte(ctx, base, 10497); Mark(ctx, base, 16, 0x10000000); }
SETTER(sub_829BCDC8) { SetByte(ctx, base, 10495); Mark(ctx, base, 16, 0x20000000); }
SETTER(sub_829BCDE8) { SetByte(ctx, base, 10494); Mark(ctx, base, 16, 0x20000000); }
SETTER(sub_829BCE08) { SetByte(ctx, base, 10493); Mark(ctx, base, 16, 0x20000000); }
SETTER(sub_829BCE28) {
  // Any nonzero v becomes the same flag 0x1000, while the next step puts v itself into the other
  // word. That step does not mask: v = 0x41 sets bit 0 and also bit 6, beyond the field.
  SetWord(ctx, base, 10420, V(ctx) != 0 ? 0x1000 : 0);
  SetBitsUnmasked(ctx, base, 10564, 0, 5);
  Mark(ctx, base, 16, 0x80 | 0x100000000000);
}
SETTER(sub_829BCE88) { RenderStandIn(ctx, base, 66, {10568, 10832, 10840}); }
SETTER(sub_829BCF50) { RenderStandIn(ctx, base, 67, {10568, 10836, 10844}); }
SETTER(sub_829BCFF8) { SetBits(ctx, base, 10568, 15, 15, V(ctx) & 1); Mark(ctx, base, 16, 0x40); }
// The upper half of v is dropped, and the mark goes to the mask at +32 instead of +16.
SETTER(sub_829BD028) { SetWord(ctx, base, 10752, V(ctx) & 0xFFFF); Mark(ctx, base, 32, 0x80000); }
SETTER(sub_829BD048) {
  // This and the next three setters follow one pattern: the raw v goes to its own word, and its
  // low four bits go to its own nibble of 10460 if its own gate word, 12448 to 12460, is nonzero.
  // All four share one dirty bit.
  SetWord(ctx, base, 11868, V(ctx));
  SetBits(ctx, base, 10460, 0, 3, WordSet(ctx, base, 12448) ? V(ctx) & 0xF : 0);
  Mark(ctx, base, 16, 0x2000000000);
}
SETTER(sub_829BD088) {
  SetWord(ctx, base, 11872, V(ctx));
  SetBits(ctx, base, 10460, 4, 7, WordSet(ctx, base, 12452) ? V(ctx) & 0xF : 0);
  Mark(ctx, base, 16, 0x2000000000);
}
SETTER(sub_829BD0C8) {
  SetWord(ctx, base, 11876, V(ctx));
  SetBits(ctx, base, 10460, 8, 11, WordSet(ctx, base, 12456) ? V(ctx) & 0xF : 0);
  Mark(ctx, base, 16, 0x2000000000);
}
SETTER(sub_829BD108) {
  SetWord(ctx, base, 11880, V(ctx));
  SetBits(ctx, base, 10460, 12, 15, WordSet(ctx, base, 12460) ? V(ctx) & 0xF : 0);
  Mark(ctx, base, 16, 0x2000000000);
}
// Eight 4-bit fields fill the word at 10540, and the next eight setters do the same at 10544 with
// another dirty bit. A v above 15 sets bits of the following fields, so the order of calls can
// matter.
SETTER(sub_829BD250) { SetBitsUnmasked(ctx, base, 10540, 0, 3); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD270) { SetBitsUnmasked(ctx, base, 10540, 4, 7); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD298) { SetBitsUnmasked(ctx, base, 10540, 8, 11); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD2C0) { SetBitsUnmasked(ctx, base, 10540, 12, 15); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD2E8) { SetBitsUnmasked(ctx, base, 10540, 16, 19); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD310) { SetBitsUnmasked(ctx, base, 10540, 20, 23); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD338) { SetBitsUnmasked(ctx, base, 10540, 24, 27); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD360) { SetBitsUnmasked(ctx, base, 10540, 28, 31); Mark(ctx, base, 16, 0x2000); }
SETTER(sub_829BD380) { SetBitsUnmasked(ctx, base, 10544, 0, 3); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD3A0) { SetBitsUnmasked(ctx, base, 10544, 4, 7); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD3C8) { SetBitsUnmasked(ctx, base, 10544, 8, 11); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD3F0) { SetBitsUnmasked(ctx, base, 10544, 12, 15); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD418) { SetBitsUnmasked(ctx, base, 10544, 16, 19); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD440) { SetBitsUnmasked(ctx, base, 10544, 20, 23); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD468) { SetBitsUnmasked(ctx, base, 10544, 24, 27); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD490) { SetBitsUnmasked(ctx, base, 10544, 28, 31); Mark(ctx, base, 16, 0x1000); }
SETTER(sub_829BD5B0) {
  // Zero and nonzero are the only cases: 0 stores 0x400 and sets bit 16 of 10564, anything else
  // stores 0x43F and clears it. Two words change, hence two dirty bits.
  SetWord(ctx, base, 10572, V(ctx) == 0 ? 0x400 : 0x43F);
  SetBits(ctx, base, 10564, 16, 16, V(ctx) == 0 ? 1 : 0);
  Mark(ctx, base, 16, 0x20 | 0x80);
}
SETTER(sub_829BD860) { PassFloat(ctx, base, 10624); Mark(ctx, base, 24, 0x800000000000); }
SETTER(sub_829BD898) { PassFloat(ctx, base, 10620); Mark(ctx, base, 24, 0x1000000000000); }
SETTER(sub_829BD8D0) { ctx.r4 = SetBits(ctx, base, 10616, 0, 1, V(ctx) & 3); Mark(ctx, base, 24, 0x2000000000000); }
SETTER(sub_829BD908) { ctx.r4 = SetBits(ctx, base, 10688, 0, 0, V(ctx) & 1); Mark(ctx, base, 32, 0x800000000); }
SETTER(sub_829BD940) { SetBits(ctx, base, 10568, 21, 21, V(ctx) & 1); Mark(ctx, base, 16, 0x40); }
SETTER(sub_829BD970) { SetWord(ctx, base, 10456, V(ctx)); Mark(ctx, base, 16, 0x4000000000); }
SETTER(sub_829BD998) { SetBits(ctx, base, 10556, 4, 4, V(ctx) & 1); Mark(ctx, base, 16, 0x200); }
SETTER(sub_829BD9C8) { SetBits(ctx, base, 10556, 24, 31, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x200); }
SETTER(sub_829BD9F0) { PassFloat(ctx, base, 10700); Mark(ctx, base, 32, 0x100000000); }
SETTER(sub_829BDA20) { PassFloat(ctx, base, 10692); Mark(ctx, base, 32, 0x400000000); }
SETTER(sub_829BDA50) { PassFloat(ctx, base, 10704); Mark(ctx, base, 32, 0x80000000); }
SETTER(sub_829BDA78) { PassFloat(ctx, base, 10696); Mark(ctx, base, 32, 0x200000000); }
// The word at 11860 is also the last entry of kStencilWords11860, so this field shares a word that
// those rows' hooks compare.
SETTER(sub_829BDAA8) { SetBits(ctx, base, 11860, 20, 22, V(ctx) & 7); Mark(ctx, base, 16, 0x20000); }
SETTER(sub_829BDB40) { SetBits(ctx, base, 10560, 3, 3, V(ctx) & 1); Mark(ctx, base, 16, 0x100); }
SETTER(sub_829BDB70) { SetBits(ctx, base, 10560, 2, 2, V(ctx) & 1); Mark(ctx, base, 16, 0x100); }
SETTER(sub_829BDBA0) { SetBits(ctx, base, 10560, 5, 5, V(ctx) & 1); Mark(ctx, base, 16, 0x100); }
SETTER(sub_829BDBD0) { SetBits(ctx, base, 10560, 8, 15, V(ctx) & 0xFF); Mark(ctx, base, 16, 0x100); }

SETTER(sub_829BDC20) { TextureStandIn(ctx, base, 108); }
SETTER(sub_829BDD20) { TextureStandIn(ctx, base, 109); }
SETTER(sub_829BDDC8) { TextureStandIn(ctx, base, 110); }
SETTER(sub_829BDEC8) { TextureStandIn(ctx, base, 111); }
SETTER(sub_829BDF68) { SetFetchBits(ctx, base, 3, 23, 24, TextureV(ctx) & 3); }
SETTER(sub_829BDFC0) { TextureStandIn(ctx, base, 113); }
SETTER(sub_829BE068) { TextureStandIn(ctx, base, 114); }
SETTER(sub_829BE0E0) { TextureStandIn(ctx, base, 115); }
SETTER(sub_829BE188) { TextureStandIn(ctx, base, 116); }
SETTER(sub_829BE228) { TextureStandIn(ctx, base, 117); }
SETTER(sub_829BE2A8) { TextureStandIn(ctx, base, 118); }
// The test against 0 comes before packing, so a value of 2 stores 1, where masking with 1 would
// store 0.
SETTER(sub_829BE328) { SetFetchBits(ctx, base, 5, 0, 1, TextureV(ctx) != 0 ? 1 : 0); }
SETTER(sub_829BE398) { SetFetchBits(ctx, base, 0, 10, 12, TextureV(ctx) & 7); }
SETTER(sub_829BE3E8) { SetFetchBits(ctx, base, 0, 13, 15, TextureV(ctx) & 7); }
SETTER(sub_829BE438) { SetFetchBits(ctx, base, 0, 16, 18, TextureV(ctx) & 7); }
SETTER(sub_829BE488) { SetFetchBits(ctx, base, 5, 3, 4, TextureV(ctx) & 3); }
SETTER(sub_829BE4E0) { SetFetchBits(ctx, base, 4, 22, 26, TextureV(ctx) & 0x1F); }
SETTER(sub_829BE538) { SetFetchBits(ctx, base, 4, 27, 31, TextureV(ctx) & 0x1F); }
SETTER(sub_829BE590) { SetFetchBits(ctx, base, 5, 2, 2, TextureV(ctx) & 1); }
// The sense is inverted: 0 sets the bit and any other value clears it.
SETTER(sub_829BE5E8) { SetFetchBits(ctx, base, 1, 11, 11, TextureV(ctx) == 0 ? 1 : 0); }

#undef SETTER
