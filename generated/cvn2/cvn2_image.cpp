// Stand-in generated code of the second game: its image record, its guest function table and
// the placeholder functions. The reference models of hooked functions are beside this file.
#include <atomic>

#include "../common/stand_in_world.h"
#include "core/recompiled_image.h"
#include "generated_functions.h"

namespace cvn::generated {
// Calls of the placeholder functions, so tests can see the table reach them.
std::atomic<uint32_t> g_placeholder_calls{0};
}  // namespace cvn::generated

// Produces one complete placeholder from a function name. The count uses relaxed order because it
// protects no other data, and zero in r3 is the result the guest caller sees, replacing its first
// argument. Guest memory and the other registers stay untouched.
#define CVN2_DEFINE_PLACEHOLDER(name)                                              \
  PPC_FUNC(name) {                                                                 \
    cvn::generated::g_placeholder_calls.fetch_add(1, std::memory_order_relaxed);  \
    ctx.r3 = 0;                                                                    \
  }
// The list macro applies the definition to each name it holds, so one edit to the body above
// changes all of these functions together. A name added to the list gets a function but no table
// row; the row has to be written by hand below.
CVN2_PLACEHOLDER_FUNCTIONS(CVN2_DEFINE_PLACEHOLDER)
#undef CVN2_DEFINE_PLACEHOLDER

namespace cvn::generated {
// Rows rise by guest address and end with a zero and null row, which is the only end mark because
// no count is passed on. Most rows name the plain sub_ function, while the last real one points
// straight at an __imp__ symbol. That row, 0x82AD2AAC, still lies inside the code range of the
// image record, which ends at 0x82AE2B70.
const rex::PPCFuncMapping kGuestFunctionTable[] = {
    {0x821F0000, sub_821F0000},
    {0x821F0040, sub_821F0040},
    {0x821F0100, sub_821F0100},  // the stand-in main loop step
    {0x821F01F8, sub_821F01F8},
    {0x822163E8, sub_822163E8},
    {0x82261A00, sub_82261A00},
    {0x82271DF8, sub_82271DF8},  // the device creation
    {0x82282660, sub_82282660},
    {0x82286D78, sub_82286D78},
    {0x8228F440, sub_8228F440},
    {0x8228F638, sub_8228F638},
    {0x8228F700, sub_8228F700},
    {0x8228F728, sub_8228F728},
    {0x822911E0, sub_822911E0},
    {0x8239C3C8, sub_8239C3C8},
    {0x8252D400, sub_8252D400},  // the back-buffer set-up
    {0x82533548, sub_82533548},
    {0x826011D8, sub_826011D8},
    {0x8260BA78, sub_8260BA78},
    {0x828FCA38, sub_828FCA38},
    {0x82919468, sub_82919468},  // the player record set-up
    {0x829AC488, sub_829AC488},
    {0x829AC518, sub_829AC518},
    {0x829AC528, sub_829AC528},
    {0x829ACA80, sub_829ACA80},
    {0x829BB820, sub_829BB820},
    {0x829BB918, sub_829BB918},
    {0x829BC380, sub_829BC380},
    {0x829BC3B0, sub_829BC3B0},
    {0x829BC3E0, sub_829BC3E0},
    {0x829BC418, sub_829BC418},
    {0x829BC4A8, sub_829BC4A8},
    {0x829BC538, sub_829BC538},
    {0x829BC5C8, sub_829BC5C8},
    {0x829BC658, sub_829BC658},
    {0x829BC6C8, sub_829BC6C8},
    {0x829BC738, sub_829BC738},
    {0x829BC7A8, sub_829BC7A8},
    {0x829BC840, sub_829BC840},
    {0x829BC8A0, sub_829BC8A0},
    {0x829BC8D0, sub_829BC8D0},
    {0x829BCAA8, sub_829BCAA8},
    {0x829BCAE8, sub_829BCAE8},
    {0x829BCB18, sub_829BCB18},
    {0x829BCB50, sub_829BCB50},
    {0x829BCB90, sub_829BCB90},
    {0x829BCBC8, sub_829BCBC8},
    {0x829BCBF8, sub_829BCBF8},
    {0x829BCC30, sub_829BCC30},
    {0x829BCC68, sub_829BCC68},
    {0x829BCC98, sub_829BCC98},
    {0x829BCCC8, sub_829BCCC8},
    {0x829BCD00, sub_829BCD00},
    {0x829BCD38, sub_829BCD38},
    {0x829BCD68, sub_829BCD68},
    {0x829BCD88, sub_829BCD88},
    {0x829BCDA8, sub_829BCDA8},
    {0x829BCDC8, sub_829BCDC8},
    {0x829BCDE8, sub_829BCDE8},
    {0x829BCE08, sub_829BCE08},
    {0x829BCE28, sub_829BCE28},
    {0x829BCE88, sub_829BCE88},
    {0x829BCF50, sub_829BCF50},
    {0x829BCFF8, sub_829BCFF8},
    {0x829BD028, sub_829BD028},
    {0x829BD048, sub_829BD048},
    {0x829BD088, sub_829BD088},
    {0x829BD0C8, sub_829BD0C8},
    {0x829BD108, sub_829BD108},
    {0x829BD250, sub_829BD250},
    {0x829BD270, sub_829BD270},
    {0x829BD298, sub_829BD298},
    {0x829BD2C0, sub_829BD2C0},
    {0x829BD2E8, sub_829BD2E8},
    {0x829BD310, sub_829BD310},
    {0x829BD338, sub_829BD338},
    {0x829BD360, sub_829BD360},
    {0x829BD380, sub_829BD380},
    {0x829BD3A0, sub_829BD3A0},
    {0x829BD3C8, sub_829BD3C8},
    {0x829BD3F0, sub_829BD3F0},
    {0x829BD418, sub_829BD418},
    {0x829BD440, sub_829BD440},
    {0x829BD468, sub_829BD468},
    {0x829BD490, sub_829BD490},
    {0x829BD5B0, sub_829BD5B0},
    {0x829BD860, sub_829BD860},
    {0x829BD898, sub_829BD898},
    {0x829BD8D0, sub_829BD8D0},
    {0x829BD908, sub_829BD908},
    {0x829BD940, sub_829BD940},
    {0x829BD970, sub_829BD970},
    {0x829BD998, sub_829BD998},
    {0x829BD9C8, sub_829BD9C8},
    {0x829BD9F0, sub_829BD9F0},
    {0x829BDA20, sub_829BDA20},
    {0x829BDA50, sub_829BDA50},
    {0x829BDA78, sub_829BDA78},
    {0x829BDAA8, sub_829BDAA8},
    {0x829BDB40, sub_829BDB40},
    {0x829BDB70, sub_829BDB70},
    {0x829BDBA0, sub_829BDBA0},
    {0x829BDBD0, sub_829BDBD0},
    {0x829BDC20, sub_829BDC20},
    {0x829BDD20, sub_829BDD20},
    {0x829BDDC8, sub_829BDDC8},
    {0x829BDEC8, sub_829BDEC8},
    {0x829BDF68, sub_829BDF68},
    {0x829BDFC0, sub_829BDFC0},
    {0x829BE068, sub_829BE068},
    {0x829BE0E0, sub_829BE0E0},
    {0x829BE188, sub_829BE188},
    {0x829BE228, sub_829BE228},
    {0x829BE2A8, sub_829BE2A8},
    {0x829BE328, sub_829BE328},
    {0x829BE398, sub_829BE398},
    {0x829BE3E8, sub_829BE3E8},
    {0x829BE438, sub_829BE438},
    {0x829BE488, sub_829BE488},
    {0x829BE4E0, sub_829BE4E0},
    {0x829BE538, sub_829BE538},
    {0x829BE590, sub_829BE590},
    {0x829BE5E8, sub_829BE5E8},
    {0x829BE740, sub_829BE740},
    {0x829C16E0, sub_829C16E0},
    {0x829C17B8, sub_829C17B8},
    {0x829C1A28, sub_829C1A28},
    {0x829C1BE8, sub_829C1BE8},
    {0x829C1DB8, sub_829C1DB8},
    {0x829C3A20, sub_829C3A20},
    {0x829C6108, sub_829C6108},
    {0x829C6410, sub_829C6410},
    {0x829C6A98, sub_829C6A98},
    {0x829D85D0, sub_829D85D0},
    {0x829D8C18, sub_829D8C18},
    {0x829D8E58, sub_829D8E58},
    {0x829D8FB0, sub_829D8FB0},
    {0x82A25E50, sub_82A25E50},
    {0x82A4EF08, sub_82A4EF08},
    {0x82A4EF70, sub_82A4EF70},
    {0x82A616F0, sub_82A616F0},
    {0x82A61C20, sub_82A61C20},
    {0x82A65700, sub_82A65700},
    {0x82AD2AAC, __imp__VdSwap},  // the import thunk of VdSwap: the host defines the import
    {0, nullptr},
};

// Builds a row from a name alone: the address comes from the text of the name, and the function is
// that name with __imp__ put in front. For sub_829C1DB8 the function is __imp__sub_829C1DB8. The
// first parameter is unused but must be there because the lists pass two arguments. The trailing
// comma lets the expanded rows follow each other.
#define CVN2_GENERATED_BODY(row, name) {cvn::stand_in::AddressOf(#name), __imp__##name},
// A second table over guest addresses, leading to the __imp__ functions instead of the plain ones.
// For 0x8228F700 the table above gives sub_8228F700 and this one gives __imp__sub_8228F700. The
// written rows are not sorted, so a lookup has to walk from the start to the null row and cannot
// search by halves.
const rex::PPCFuncMapping kGeneratedBodies[] = {
    {0x829C6410, __imp__sub_829C6410},
    {0x829C6A98, __imp__sub_829C6A98},
    {0x826011D8, __imp__sub_826011D8},
    {0x82533548, __imp__sub_82533548},
    {0x829BB820, __imp__sub_829BB820},
    {0x829BB918, __imp__sub_829BB918},
    {0x82A25E50, __imp__sub_82A25E50},
    {0x82A616F0, __imp__sub_82A616F0},
    {0x82A61C20, __imp__sub_82A61C20},
    {0x82A4EF08, __imp__sub_82A4EF08},
    {0x82A4EF70, __imp__sub_82A4EF70},
    {0x829AC488, __imp__sub_829AC488},
    {0x82A65700, __imp__sub_82A65700},
    {0x8228F700, __imp__sub_8228F700},
    {0x8228F638, __imp__sub_8228F638},
    {0x822163E8, __imp__sub_822163E8},
    {0x82282660, __imp__sub_82282660},
    {0x8228F728, __imp__sub_8228F728},
    {0x822911E0, __imp__sub_822911E0},
    {0x8239C3C8, __imp__sub_8239C3C8},
    {0x8260BA78, __imp__sub_8260BA78},
    CVN2_D3D_STATE_FUNCTIONS(CVN2_GENERATED_BODY)
    CVN2_D3D_SETTER_FUNCTIONS(CVN2_GENERATED_BODY)
    {0, nullptr},
};
#undef CVN2_GENERATED_BODY

}  // namespace cvn::generated

namespace cvn {

// The record is shared and read-only and lives until the program ends, so callers can hold on to
// the reference.
const RecompiledImage& GetRecompiledImage() {
  // Built once, on the first call, even when threads race. The fourth member hands over the table
  // of __imp__ functions, so a holder of the record can reach both functions of an address. The
  // second pair of numbers spans 0x82000000 up to 0x83420000 and encloses the code range.
  static const RecompiledImage image{
      rex::PPCImageInfo{0x821F0000, 0x8F2B70, 0x82000000, 0x1420000, generated::kGuestFunctionTable, 0, 0, 0},
      1,
      GameId::Cvn2,
      generated::kGeneratedBodies,
  };
  return image;
}

// The entry is 0x100 bytes above the code start 0x821F0000 and has a row in kGuestFunctionTable.
// If the address changes, that row has to change with it, or the entry can no longer be found
// through the table.
std::optional<uint32_t> StandInGuestEntry() { return 0x821F0100; }

}  // namespace cvn
