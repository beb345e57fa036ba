// The second game's hook table, its report over the program's own function table, and the
// switches it registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/recompiled_image.h"
#include "generated/cvn2/generated_functions.h"
#include "hooks/guest_hook_report.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"

namespace {

// Checks the hook table in three ways: row by row against a list written out by hand, through the
// function table built from the recompiled image's mappings, and through the one log line that
// reports how many rows are registered. The list carries only a label and an address, and the
// expected symbol is formatted from the address. Row numbers are the link between the tests, so a
// row added or moved in the table has to be followed in the list, the bound rows, the loop limits
// and the reported count. The last test stands apart and checks the switches' registration order,
// defaults and two help texts.
struct ExpectedRow {
  std::string_view label;
  uint32_t address;
};

// The hook table as the game's layer defines it, written out here row by row.
std::vector<ExpectedRow> ExpectedRows() {
  // A row's number is its position in this vector; the trailing numbers only help the reader.
  // Inserting an entry shifts every later row, the setters appended below included.
  std::vector<ExpectedRow> rows = {
      {"CVN_GUEST_PRESENT_CALLBACK", 0x829C6410},  // 0
      {"CVN_GUEST_SWAP", 0x829C6A98},  // 1
      {"CVN_GUEST_WORLD_UPDATE", 0x826011D8},  // 2
      {"CVN_GUEST_OPTIONS_INIT", 0x82533548},  // 3
      {"CVN_GUEST_FENCE_BEGIN", 0x829BB820},  // 4
      {"CVN_GUEST_FENCE_POLL", 0x829BB918},  // 5
      {"CVN_GUEST_AUDIO_RENDER", 0x82A25E50},  // 6
      {"CVN_GUEST_MEMCPY", 0x82A616F0},  // 7
      {"CVN_GUEST_MEMSET", 0x82A61C20},  // 8
      {"CVN_GUEST_PROFILE_READ", 0x82A4EF08},  // 9
      {"CVN_GUEST_PROFILE_WRITE", 0x82A4EF70},  // 10
      {"CVN_GUEST_CONTENT_CREATE", 0x829AC488},  // 11
      {"CVN_GUEST_CONTENT_CLOSE", 0x829AC518},  // 12
      {"CVN_GUEST_CONTENT_ENUMERATE", 0x829AC528},  // 13
      {"CVN_GUEST_DEVICE_SELECTOR", 0x829ACA80},  // 14
      {"CVN_GUEST_MEMMOVE", 0x82A65700},  // 15
      {"CVN_GUEST_ADD_REF", 0x8228F700},  // 16
      {"CVN_GUEST_RELEASE", 0x8228F638},  // 17
      {"CVN_GUEST_ASSIGN_REF", 0x822163E8},  // 18
      {"CVN_GUEST_MATRIX_NEARLY_EQUAL", 0x82282660},  // 19
      {"CVN_GUEST_ADD_REF_IF_ANY", 0x8228F728},  // 20
      {"CVN_GUEST_SWAP_REF", 0x822911E0},  // 21
      {"CVN_GUEST_SET_VERTEX_DECLARATION", 0x829C1DB8},  // 22
      {"CVN_GUEST_SET_VERTEX_SHADER", 0x829C1BE8},  // 23
      {"CVN_GUEST_SET_PIXEL_SHADER", 0x829C1A28},  // 24
      {"CVN_GUEST_SET_STREAM_SOURCE", 0x829BE740},  // 25
      {"CVN_GUEST_SET_TEXTURE", 0x829C6108},  // 26
      {"CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", 0x829C16E0},  // 27
      {"CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", 0x829C17B8},  // 28
      {"CVN_GUEST_UPLOAD_REGISTERS", 0x829D8C18},  // 29
      {"CVN_GUEST_UPLOAD_ALU_CONSTANTS", 0x829D8FB0},  // 30
      {"CVN_GUEST_UPLOAD_FETCH_CONSTANTS", 0x829D8E58},  // 31
  };
  // Each trailing number is the row of the first address on its line: 16 lines of 6 make 96
  // setters, so they fill rows 32 to 127.
  const uint32_t setters[] = {
      0x829BC380, 0x829BC3B0, 0x829BC3E0, 0x829BC418, 0x829BC4A8, 0x829BC538,  // 32
      0x829BC5C8, 0x829BC658, 0x829BC6C8, 0x829BC738, 0x829BC7A8, 0x829BC840,  // 38
      0x829BC8A0, 0x829BC8D0, 0x829BCAA8, 0x829BCAE8, 0x829BCB18, 0x829BCB50,  // 44
      0x829BCB90, 0x829BCBC8, 0x829BCBF8, 0x829BCC30, 0x829BCC68, 0x829BCC98,  // 50
      0x829BCCC8, 0x829BCD00, 0x829BCD38, 0x829BCD68, 0x829BCD88, 0x829BCDA8,  // 56
      0x829BCDC8, 0x829BCDE8, 0x829BCE08, 0x829BCE28, 0x829BCE88, 0x829BCF50,  // 62
      0x829BCFF8, 0x829BD028, 0x829BD048, 0x829BD088, 0x829BD0C8, 0x829BD108,  // 68
      0x829BD250, 0x829BD270, 0x829BD298, 0x829BD2C0, 0x829BD2E8, 0x829BD310,  // 74
      0x829BD338, 0x829BD360, 0x829BD380, 0x829BD3A0, 0x829BD3C8, 0x829BD3F0,  // 80
      0x829BD418, 0x829BD440, 0x829BD468, 0x829BD490, 0x829BD5B0, 0x829BD860,  // 86
      0x829BD898, 0x829BD8D0, 0x829BD908, 0x829BD940, 0x829BD970, 0x829BD998,  // 92
      0x829BD9C8, 0x829BD9F0, 0x829BDA20, 0x829BDA50, 0x829BDA78, 0x829BDAA8,  // 98
      0x829BDB40, 0x829BDB70, 0x829BDBA0, 0x829BDBD0, 0x829BDC20, 0x829BDD20,  // 104
      0x829BDDC8, 0x829BDEC8, 0x829BDF68, 0x829BDFC0, 0x829BE068, 0x829BE0E0,  // 110
      0x829BE188, 0x829BE228, 0x829BE2A8, 0x829BE328, 0x829BE398, 0x829BE3E8,  // 116
      0x829BE438, 0x829BE488, 0x829BE4E0, 0x829BE538, 0x829BE590, 0x829BE5E8,  // 122
  };
  // The setters all share one label, so a swapped pair among them shows up only in the symbol and
  // address comparisons.
  for (const uint32_t address : setters) rows.push_back({"CVN_TABLE_D3D_SETTER", address});
  return rows;
}

TEST(Cvn2HookTable, EveryRowHasTheLabelAddressAndSymbolOfItsPlace) {
  const auto table = cvn::ProgramGuestHookTable();
  const std::vector<ExpectedRow> expected = ExpectedRows();
  // Guards the handwritten list itself: 32 named rows plus 96 setters. With the size check that
  // follows, it keeps expected[row] in range inside the loop.
  ASSERT_EQ(expected.size(), 128u);
  ASSERT_EQ(table.size(), expected.size());
  for (size_t row = 0; row < table.size(); ++row) {
    EXPECT_EQ(table[row].label, expected[row].label) << row;
    // Eight uppercase hex digits, so row 0 with 0x829C6410 must have the symbol "sub_829C6410".
    EXPECT_EQ(table[row].symbol, fmt::format("sub_{:08X}", expected[row].address)) << row;
    // Parses the symbol back into an address. A symbol that yields no address fails here as a
    // mismatch, whereas the next test dereferences the result directly.
    EXPECT_EQ(cvn::GuestSymbolAddress(table[row].symbol), expected[row].address) << row;
  }
}

// Follows each hook along two paths: the host pointer stored in the row, and the function found by
// turning the row's symbol into a guest address and looking that up. Both must give the same
// function, since a row could name a hook that the function table does not hold. Rows are indexed
// directly up to 127, so the table needs all 128.
TEST(Cvn2HookTable, BoundRowsHoldTheirHooksAndTheFunctionTableHoldsThemToo) {
  const struct {
    size_t row;
    rex::PPCFunc* hook;
  } bound[] = {{0, sub_829C6410},  {1, sub_829C6A98},  {2, sub_826011D8},  {3, sub_82533548},  {4, sub_829BB820},
               {5, sub_829BB918},  {6, sub_82A25E50},  {7, sub_82A616F0},  {8, sub_82A61C20},  {9, sub_82A4EF08},  {10, sub_82A4EF70},
               {11, sub_829AC488}, {12, sub_829AC518}, {13, sub_829AC528}, {14, sub_829ACA80}, {15, sub_82A65700},
               {16, sub_8228F700}, {17, sub_8228F638}, {18, sub_822163E8}, {19, sub_82282660}, {20, sub_8228F728},
               {21, sub_822911E0}};
  const auto table = cvn::ProgramGuestHookTable();
  const rex::FunctionTable functions(cvn::GetRecompiledImage().image.func_mappings);
  for (const auto& b : bound) {
    EXPECT_EQ(table[b.row].host, b.hook) << b.row;
    EXPECT_EQ(functions.FindByGuest(*cvn::GuestSymbolAddress(table[b.row].symbol)), b.hook) << b.row;
  }
  // The Direct3D rows 22 to 127 are all bound, each to the hook of its own symbol.
#define CVN2_EXPECT_BOUND(row, name) EXPECT_EQ(table[row].host, name) << row;
  // Each list macro applies CVN2_EXPECT_BOUND to its (row, name) pairs, so every pair becomes one
  // check that the row's host is the function of that name.
  CVN2_D3D_STATE_FUNCTIONS(CVN2_EXPECT_BOUND)
  CVN2_D3D_SETTER_FUNCTIONS(CVN2_EXPECT_BOUND)
#undef CVN2_EXPECT_BOUND
  for (size_t row = 22; row < 128; ++row) {
    // Ties the function table to the host pointers that the macros compared with names. Equality
    // alone would also accept null on both sides; the non-null loop below rules that out.
    EXPECT_EQ(functions.FindByGuest(*cvn::GuestSymbolAddress(table[row].symbol)), table[row].host) << row;
  }
  // Every other row's guest function is in the table, running as generated.
  for (const cvn::GuestHookEntry& entry : table) {
    // Goes over the whole table, bound rows included, and asks only that some function is present
    // at the address.
    EXPECT_NE(functions.FindByGuest(*cvn::GuestSymbolAddress(entry.symbol)), nullptr) << entry.symbol;
  }
  // Bound without a row.
  EXPECT_EQ(functions.FindByGuest(0x8239C3C8), sub_8239C3C8);
  EXPECT_EQ(functions.FindByGuest(0x828FCA38), sub_828FCA38);
  EXPECT_EQ(functions.FindByGuest(0x8260BA78), sub_8260BA78);
  // The expected function is the import itself, not a sub_ function named after the address.
  EXPECT_EQ(functions.FindByGuest(0x82AD2AAC), __imp__VdSwap) << "the VdSwap import thunk";
}

TEST(Cvn2HookTable, TheProgramReportCountsEveryRowRegistered) {
  // Must exist before the report is logged, or the record would not be captured.
  rex::testing::ScopedCapture capture("core");
  cvn::LogGuestHooks(cvn::GetRecompiledImage().image.func_mappings);
  const auto records = capture.records();
  // Stops the test unless there is exactly one record, which also keeps records[0] valid.
  ASSERT_EQ(records.size(), 1u) << "no row may be reported as not registered";
  EXPECT_EQ(records[0].text, "Guest hooks: 128 of 128 registered");
}

TEST(Cvn2HookSwitches, RegisteredInOrderWithTheirDefaults) {
  const char* order[] = {"cvn_lockfree_refcount",
                         "cvn_native_engine_helpers",
                         "cvn_native_memmove",
                         "cvn_skip_redundant_vertex_declaration",
                         "cvn_skip_redundant_vertex_shader",
                         "cvn_skip_redundant_pixel_shader",
                         "cvn_skip_redundant_stream_source",
                         "cvn_skip_redundant_render_state",
                         "cvn_skip_redundant_texture_state",
                         "cvn_skip_redundant_shader_constants",
                         "cvn_native_register_upload"};
  const std::vector<std::string> flags = rex::cvar::ListFlags();
  // Starts below the first index, so a switch at position 0 still passes the strict comparison.
  ptrdiff_t last = -1;
  for (const char* name : order) {
    const auto at = std::find(flags.begin(), flags.end(), name);
    ASSERT_NE(at, flags.end()) << name;
    // Only the relative order counts, and other flags may stand between these. Positions 4, 7, 9
    // would pass; 4, 3 would fail.
    EXPECT_GT(at - flags.begin(), last) << name;
    last = at - flags.begin();
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(name);
    EXPECT_EQ(entry->kind, rex::cvar::kKindBool) << name;
    EXPECT_EQ(entry->category, "Corvane") << name;
    // The shader constant switch is the one in this list that starts off; the other ten start on.
    const bool on = std::string_view(name) != "cvn_skip_redundant_shader_constants";
    EXPECT_EQ(entry->default_text, on ? "true" : "false") << name;
    // Reads the current value, not the default, so a test in the same process that changes one of
    // these switches has to reset it afterwards.
    EXPECT_EQ(rex::cvar::GetFlagByName(name), on ? "true" : "false") << name;
  }
  // Help texts are compared in full, so rewording one at its registration means changing it here
  // too.
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_lockfree_refcount")->help,
            "Update engine reference counts without the recompiler's global interrupt lock");
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_native_memmove")->help,
            "Run the game's memmove as the host memmove where both ranges are flat guest memory");
}

}  // namespace
