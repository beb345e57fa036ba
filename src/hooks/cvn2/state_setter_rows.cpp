// The second game's 96 table-driven state setters, rows 32 to 127 of the hook table: render
// states (rows 32 to 107) and texture and sampler states (rows 108 to 127).
#include <array>

#include "generated/cvn2/generated_functions.h"
#include "hooks/cvn2/cvn2_hooks.h"
#include "hooks/cvn2/d3d_state_hooks.h"
#include "hooks/state_setter_engine.h"
#include "hooks/state_setter_rows.h"

namespace cvn::cvn2 {
namespace {

using namespace hooks::setter_rows;

// Describes each setter as a constant record and defines one guest function per record, which runs
// the shared engine on it with this game's device layout. The hooks pick their record by position,
// row minus 32, so row 90 uses element 58; a misplaced record still compiles but gives a hook
// another setter's work. Many records share a word: rows 46 to 58 all name 10548 with bit ranges
// that do not overlap, and a changed range must keep clear of the others. The last argument needs
// 64 bits, as row 93 passes 0x2000000000000, which is bit 49.
constexpr std::array<hooks::SetterRow, 96> kRows{{
    NativeR4("sub_829BC380", {Bits(10568, 0, 2)}, k16, 0x40),  // 32
    Native("sub_829BC3B0", {Bits(10568, 3, 10)}, k16, 0x40),
    Native("sub_829BC3E0", {Bits(10556, 3, 3)}, k16, 0x200 | 0x40000),
    Wrapper("sub_829BC418", 10552, 10584, 10588, 10592, 11860),  // 35
    Wrapper("sub_829BC4A8", 10552, 10584, 10588, 10592, 11856),
    Wrapper("sub_829BC538", 10552, 10584, 10588, 10592, 11856),
    Wrapper("sub_829BC5C8", 10552, 10584, 10588, 10592, 11856),
    Wrapper("sub_829BC658", 10552, 10584, 10588, 10592, 11856),
    Wrapper("sub_829BC6C8", 10552, 10584, 10588, 10592, 11856),  // 40
    Wrapper("sub_829BC738", 10552, 10584, 10588, 10592, 11856),
    Wrapper("sub_829BC7A8", 10552, 10584, 10588, 10592, 11860),
    Native("sub_829BC840", {ScaledFloat(10500)}, k16, 0x8000000),
    NativeR4("sub_829BC8A0", {Bits(10556, 0, 2)}, k16, 0x200),
    Wrapper("sub_829BC8D0", 10464, 10468, 10472, 10476),  // 45
    Native("sub_829BCAA8", {Word(11884), BitsIf(10548, 1, 1, 12464)}, k16, 0x800 | 0x20000),
    Native("sub_829BCAE8", {Bits(10548, 2, 2)}, k16, 0x800),
    Native("sub_829BCB18", {Bits(10548, 4, 6)}, k16, 0x800 | 0x20000),
    Native("sub_829BCB50", {Word(11888), BitsIf(10548, 0, 0, 12464)}, k16, 0x800 | 0x20000),
    Native("sub_829BCB90", {Bits(10548, 7, 7)}, k16, 0x800 | 0x20000),  // 50
    Native("sub_829BCBC8", {Bits(10548, 8, 10)}, k16, 0x800),
    Native("sub_829BCBF8", {Bits(10548, 11, 13)}, k16, 0x800 | 0x20000),
    Native("sub_829BCC30", {Bits(10548, 17, 19)}, k16, 0x800 | 0x20000),
    Native("sub_829BCC68", {Bits(10548, 14, 16)}, k16, 0x800),
    Native("sub_829BCC98", {Bits(10548, 20, 22)}, k16, 0x800),  // 55
    Native("sub_829BCCC8", {Bits(10548, 23, 25)}, k16, 0x800 | 0x20000),
    Native("sub_829BCD00", {Bits(10548, 29, 31)}, k16, 0x800 | 0x20000),
    Native("sub_829BCD38", {Bits(10548, 26, 28)}, k16, 0x800),
    Native("sub_829BCD68", {Byte(10499)}, k16, 0x10000000),
    Native("sub_829BCD88", {Byte(10498)}, k16, 0x10000000),  // 60
    Native("sub_829BCDA8", {Byte(10497)}, k16, 0x10000000),
    Native("sub_829BCDC8", {Byte(10495)}, k16, 0x20000000),
    Native("sub_829BCDE8", {Byte(10494)}, k16, 0x20000000),
    Native("sub_829BCE08", {Byte(10493)}, k16, 0x20000000),
    Native("sub_829BCE28", {Choice(10420, 0, 31, 0, 0x1000), Unmasked(10564, 0, 5)}, k16, 0x80 | 0x100000000000),
    Wrapper("sub_829BCE88", 10568, 10832, 10840),
    Wrapper("sub_829BCF50", 10568, 10836, 10844),
    Native("sub_829BCFF8", {Bits(10568, 15, 15)}, k16, 0x40),
    Native("sub_829BD028", {Word(10752, 16)}, k32, 0x80000),
    Native("sub_829BD048", {Word(11868), BitsIf(10460, 0, 3, 12448)}, k16, 0x2000000000),  // 70
    Native("sub_829BD088", {Word(11872), BitsIf(10460, 4, 7, 12452)}, k16, 0x2000000000),
    Native("sub_829BD0C8", {Word(11876), BitsIf(10460, 8, 11, 12456)}, k16, 0x2000000000),
    Native("sub_829BD108", {Word(11880), BitsIf(10460, 12, 15, 12460)}, k16, 0x2000000000),
    Native("sub_829BD250", {Unmasked(10540, 0, 3)}, k16, 0x2000),
    Native("sub_829BD270", {Unmasked(10540, 4, 7)}, k16, 0x2000),  // 75
    Native("sub_829BD298", {Unmasked(10540, 8, 11)}, k16, 0x2000),
    Native("sub_829BD2C0", {Unmasked(10540, 12, 15)}, k16, 0x2000),
    Native("sub_829BD2E8", {Unmasked(10540, 16, 19)}, k16, 0x2000),
    Native("sub_829BD310", {Unmasked(10540, 20, 23)}, k16, 0x2000),
    Native("sub_829BD338", {Unmasked(10540, 24, 27)}, k16, 0x2000),  // 80
    Native("sub_829BD360", {Unmasked(10540, 28, 31)}, k16, 0x2000),
    Native("sub_829BD380", {Unmasked(10544, 0, 3)}, k16, 0x1000),
    Native("sub_829BD3A0", {Unmasked(10544, 4, 7)}, k16, 0x1000),
    Native("sub_829BD3C8", {Unmasked(10544, 8, 11)}, k16, 0x1000),
    Native("sub_829BD3F0", {Unmasked(10544, 12, 15)}, k16, 0x1000),  // 85
    Native("sub_829BD418", {Unmasked(10544, 16, 19)}, k16, 0x1000),
    Native("sub_829BD440", {Unmasked(10544, 20, 23)}, k16, 0x1000),
    Native("sub_829BD468", {Unmasked(10544, 24, 27)}, k16, 0x1000),
    Native("sub_829BD490", {Unmasked(10544, 28, 31)}, k16, 0x1000),
    Native("sub_829BD5B0", {Choice(10572, 0, 31, 0x400, 0x43F), Choice(10564, 16, 16, 1, 0)}, k16, 0x20 | 0x80),  // 90
    Native("sub_829BD860", {FloatBits(10624)}, k24, 0x800000000000),
    Native("sub_829BD898", {FloatBits(10620)}, k24, 0x1000000000000),
    NativeR4("sub_829BD8D0", {Bits(10616, 0, 1)}, k24, 0x2000000000000),
    NativeR4("sub_829BD908", {Bits(10688, 0, 0)}, k32, 0x800000000),
    Native("sub_829BD940", {Bits(10568, 21, 21)}, k16, 0x40),  // 95
    Native("sub_829BD970", {Word(10456)}, k16, 0x4000000000),
    Native("sub_829BD998", {Bits(10556, 4, 4)}, k16, 0x200),
    Native("sub_829BD9C8", {Bits(10556, 24, 31)}, k16, 0x200),
    Native("sub_829BD9F0", {FloatBits(10700)}, k32, 0x100000000),
    Native("sub_829BDA20", {FloatBits(10692)}, k32, 0x400000000),  // 100
    Native("sub_829BDA50", {FloatBits(10704)}, k32, 0x80000000),
    Native("sub_829BDA78", {FloatBits(10696)}, k32, 0x200000000),
    Native("sub_829BDAA8", {Bits(11860, 20, 22)}, k16, 0x20000),
    Native("sub_829BDB40", {Bits(10560, 3, 3)}, k16, 0x100),
    Native("sub_829BDB70", {Bits(10560, 2, 2)}, k16, 0x100),  // 105
    Native("sub_829BDBA0", {Bits(10560, 5, 5)}, k16, 0x100),
    Native("sub_829BDBD0", {Bits(10560, 8, 15)}, k16, 0x100),
    TextureWrapper("sub_829BDC20"),  // 108
    TextureWrapper("sub_829BDD20"),
    TextureWrapper("sub_829BDDC8"),  // 110
    TextureWrapper("sub_829BDEC8"),
    Texture("sub_829BDF68", Bits(12, 23, 24)),
    TextureWrapper("sub_829BDFC0"),
    TextureWrapper("sub_829BE068"),
    TextureWrapper("sub_829BE0E0"),  // 115
    TextureWrapper("sub_829BE188"),
    TextureWrapper("sub_829BE228"),
    TextureWrapper("sub_829BE2A8"),
    Texture("sub_829BE328", Choice(20, 0, 1, 0, 1)),
    Texture("sub_829BE398", Bits(0, 10, 12)),  // 120
    Texture("sub_829BE3E8", Bits(0, 13, 15)),
    Texture("sub_829BE438", Bits(0, 16, 18)),
    Texture("sub_829BE488", Bits(20, 3, 4)),
    Texture("sub_829BE4E0", Bits(16, 22, 26)),
    Texture("sub_829BE538", Bits(16, 27, 31)),  // 125
    Texture("sub_829BE590", Bits(20, 2, 2)),
    Texture("sub_829BE5E8", Choice(4, 11, 11, 1, 0)),
}};

}  // namespace

// The one device description that all the setter hooks share; what differs between setters is in
// the rows. The four sampler_bytes offsets lie 26 apart, the same number as filtered_samplers:
// 11932 + 26 = 11958, then 11984 and 12010. Change one of these values and the others have to
// follow, or the blocks overlap. A const object at namespace scope is private to its unit by
// default; the extern declaration in d3d_state_hooks.h makes this one visible to others, so that
// include has to stay. The switches are held by pointer, so the record refers to the shared object
// and not to a copy.
const hooks::StateSetterBuild kStateSetterBuild{
    .switches = &g_hook_switches.d3d,
    .device =
        {
            .masks = {16, 24, 32},
            .fetch_constants = 1152,
            .sampler_mask = 24,
            .sampler_bytes = {11932, 11958, 11984, 12010},
            .filtered_samplers = 26,
            .scale_constant = 0x820B5C78,
        },
};

// Gives other units a view of the table, which is itself private to this one. The rows are
// constant and have static storage, so the view can be kept. Its indexes start at 0 while hook
// table rows start at 32: element 10 is row 42, sub_829BC7A8. A caller that starts from a hook row
// has to subtract kFirstSetterRow, as the hooks below do.
std::span<const hooks::SetterRow> StateSetterRows() { return kRows; }

}  // namespace cvn::cvn2

// Each hook runs the engine inline on its own constant row.
#define CVN2_DEFINE_SETTER_HOOK(row, name)                                                             \
  PPC_FUNC(name) {                                                                                     \
    cvn::hooks::RunStateSetterInline(ctx, base, cvn::cvn2::kStateSetterBuild,                          \
                                     cvn::cvn2::kRows[row - cvn::cvn2::kFirstSetterRow], __imp__##name); \
  }
// Expands the list into one function definition per (row, name) pair. For row 32 and sub_829BC380
// it defines that function, reads element 0 and passes __imp__sub_829BC380 as the generated body.
// The row must lie in 32 to 127: the subtraction is unsigned, so 31 would wrap to a huge index,
// and 128 would be one past the end. The name must be the plain symbol, since it is pasted onto
// the prefix as written. The expansion has to stay in this unit, because kRows is not visible
// outside it.
CVN2_D3D_SETTER_FUNCTIONS(CVN2_DEFINE_SETTER_HOOK)
#undef CVN2_DEFINE_SETTER_HOOK
