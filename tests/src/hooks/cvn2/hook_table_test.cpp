// The second game's hook table, its report over the program's own function table, and the
// switches it registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/recompiled_image.h"
#include "generated/cvn2/generated_functions.h"
#include "hooks/guest_hook_report.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"

namespace {

TEST(Cvn2HookTable, HasExactly128RowsWithWellFormedLabelsAndSymbols) {
  const auto table = cvn::ProgramGuestHookTable();
  ASSERT_EQ(table.size(), 128u);
  std::set<uint32_t> addresses;
  for (size_t row = 0; row < table.size(); ++row) {
    const cvn::GuestHookEntry& entry = table[row];
    EXPECT_TRUE(entry.label.starts_with("CVN_GUEST_") || entry.label.starts_with("CVN_TABLE_")) << row;
    const auto address = cvn::GuestSymbolAddress(entry.symbol);
    ASSERT_TRUE(address) << row << " " << entry.symbol;
    EXPECT_TRUE(addresses.insert(*address).second) << "one row per guest function: " << entry.symbol;
    EXPECT_EQ(entry.label == "CVN_TABLE_D3D_SETTER", row >= 32) << row;
  }
  EXPECT_EQ(table[0].symbol, "sub_829C6410");
  EXPECT_EQ(table[1].label, "CVN_GUEST_SWAP");
  EXPECT_EQ(table[31].symbol, "sub_829D8E58");
  EXPECT_EQ(table[32].symbol, "sub_829BC380");
  EXPECT_EQ(table[127].symbol, "sub_829BE5E8");
}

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
  CVN2_D3D_STATE_FUNCTIONS(CVN2_EXPECT_BOUND)
  CVN2_D3D_SETTER_FUNCTIONS(CVN2_EXPECT_BOUND)
#undef CVN2_EXPECT_BOUND
  for (size_t row = 22; row < 128; ++row) {
    EXPECT_EQ(functions.FindByGuest(*cvn::GuestSymbolAddress(table[row].symbol)), table[row].host) << row;
  }
  // Every other row's guest function is in the table, running as generated.
  for (const cvn::GuestHookEntry& entry : table) {
    EXPECT_NE(functions.FindByGuest(*cvn::GuestSymbolAddress(entry.symbol)), nullptr) << entry.symbol;
  }
  // Bound without a row.
  EXPECT_EQ(functions.FindByGuest(0x8239C3C8), sub_8239C3C8);
  EXPECT_EQ(functions.FindByGuest(0x828FCA38), sub_828FCA38);
  EXPECT_EQ(functions.FindByGuest(0x8260BA78), sub_8260BA78);
  EXPECT_EQ(functions.FindByGuest(0x82AD2AAC), __imp__VdSwap) << "the VdSwap import thunk";
}

TEST(Cvn2HookTable, TheProgramReportCountsEveryRowRegistered) {
  rex::testing::ScopedCapture capture("core");
  cvn::LogGuestHooks(cvn::GetRecompiledImage().image.func_mappings);
  const auto records = capture.records();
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
  ptrdiff_t last = -1;
  for (const char* name : order) {
    const auto at = std::find(flags.begin(), flags.end(), name);
    ASSERT_NE(at, flags.end()) << name;
    EXPECT_GT(at - flags.begin(), last) << name;
    last = at - flags.begin();
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(name);
    EXPECT_EQ(entry->kind, rex::cvar::kKindBool) << name;
    EXPECT_EQ(entry->category, "Corvane") << name;
    const bool on = std::string_view(name) != "cvn_skip_redundant_shader_constants";
    EXPECT_EQ(entry->default_text, on ? "true" : "false") << name;
    EXPECT_EQ(rex::cvar::GetFlagByName(name), on ? "true" : "false") << name;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_lockfree_refcount")->help,
            "Update engine reference counts without the recompiler's global interrupt lock");
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_native_memmove")->help,
            "Run the game's memmove as the host memmove where both ranges are flat guest memory");
}

}  // namespace
