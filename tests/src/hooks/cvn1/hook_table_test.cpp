// The edition's hook report table, its report over the program's own function table, the
// switches it registers and the build record shared families take their values from.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/recompiled_image.h"
#include "edition.h"
#include "hooks/cvn1/cvn1_build.h"
#include "hooks/guest_hook_report.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"

namespace {

using cvn::testing::kExpect;
using cvn::testing::kGold;

TEST(Cvn1HookTable, RowCountLabelsAndSymbolsOfTheEdition) {
  const auto table = cvn::ProgramGuestHookTable();
  ASSERT_EQ(table.size(), kExpect.rows);
  std::set<uint32_t> addresses;
  for (size_t row = 0; row < table.size(); ++row) {
    const cvn::GuestHookEntry& entry = table[row];
    EXPECT_TRUE(entry.label.starts_with("CVN_GUEST_") || entry.label == "CVN_TABLE_D3D_SETTER") << row;
    const auto address = cvn::GuestSymbolAddress(entry.symbol);
    ASSERT_TRUE(address) << row << " " << entry.symbol;
    EXPECT_TRUE(addresses.insert(*address).second) << "one row per guest function: " << entry.symbol;
    EXPECT_EQ(entry.label == "CVN_TABLE_D3D_SETTER", row >= kExpect.first_setter_row) << row;
  }
  EXPECT_EQ(table[0].label, "CVN_GUEST_PRESENT_CALLBACK");
  EXPECT_EQ(table[0].symbol, kGold ? "sub_82497D00" : "sub_8248A0A0");
  EXPECT_EQ(table[kExpect.memmove_row].label, "CVN_GUEST_MEMMOVE");
  EXPECT_EQ(table[kExpect.first_setter_row].symbol, kExpect.first_setter);
  EXPECT_EQ(table.back().symbol, kExpect.last_setter);
  EXPECT_EQ(table[kExpect.first_setter_row - 1].label, "CVN_GUEST_UPLOAD_FETCH_CONSTANTS");
  const bool has_tail_call = std::any_of(table.begin(), table.end(), [](const cvn::GuestHookEntry& e) {
    return e.label == "CVN_GUEST_INDIRECT_TAIL_CALL";
  });
  EXPECT_EQ(has_tail_call, kGold);
  if (kGold) {
    EXPECT_EQ(table[17].label, "CVN_GUEST_INDIRECT_TAIL_CALL");
    EXPECT_EQ(table[17].symbol, "sub_82839360");
  }
  // The second game's own rows are not the first game's.
  for (const auto& entry : table) {
    EXPECT_NE(entry.label, "CVN_GUEST_ADD_REF_IF_ANY");
    EXPECT_NE(entry.label, "CVN_GUEST_SWAP_REF");
  }
}

TEST(Cvn1HookTable, BoundRowsAreTheHooksTheFunctionTableHolds) {
  const auto table = cvn::ProgramGuestHookTable();
  const rex::FunctionTable functions(cvn::GetRecompiledImage().image.func_mappings);
  size_t bound = 0;
  for (size_t row = 0; row < table.size(); ++row) {
    const cvn::GuestHookEntry& entry = table[row];
    rex::PPCFunc* in_table = functions.FindByGuest(*cvn::GuestSymbolAddress(entry.symbol));
    EXPECT_NE(in_table, nullptr) << entry.symbol;
    if (entry.host != nullptr) {
      ++bound;
      EXPECT_EQ(in_table, entry.host) << entry.symbol;
    }
  }
  EXPECT_EQ(bound, kExpect.bound_rows);
  // Table hooks without a report row.
  for (const auto& hook : {cvn::generated::kPlayerName, cvn::generated::kExitGameItem, cvn::generated::kMenuCommand,
                           cvn::generated::kIntroTimer, cvn::generated::kIntroExtraSteps,
                           cvn::generated::kBootCommand, cvn::generated::kStartCommand}) {
    EXPECT_EQ(functions.FindByGuest(hook.address), hook.host) << std::hex << hook.address;
  }
  EXPECT_EQ(cvn::generated::kPlayerName.address, kGold ? 0x821FB9F8u : 0x821EA3C8u);
  EXPECT_EQ(std::string(rex::CheckFuncMappings(cvn::GetRecompiledImage().image.func_mappings)), "");
}

// Every row of the edition is bound, the Direct3D rows included: the report is one line.
TEST(Cvn1HookTable, ReportCountsEveryRowOfTheProgramTableAsRegistered) {
  rex::testing::ScopedCapture capture("core");
  cvn::LogGuestHooks(cvn::GetRecompiledImage().image.func_mappings);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, fmt::format("Guest hooks: {} of {} registered", kExpect.rows, kExpect.rows));
}

// A complete table gives the information line alone; a missing or foreign entry is an item.
TEST(Cvn1HookTable, ReportOverACompleteTableAndOverMissingOrForeignEntries) {
  const auto rows = cvn::ProgramGuestHookTable();
  std::vector<cvn::GuestHookEntry> complete(rows.begin(), rows.end());
  std::vector<rex::PPCFuncMapping> mappings;
  for (auto& entry : complete) {
    if (entry.host == nullptr) entry.host = cvn::generated::kMemcpy.body;
    mappings.push_back({*cvn::GuestSymbolAddress(entry.symbol), entry.host});
  }
  std::sort(mappings.begin(), mappings.end(), [](auto& a, auto& b) { return a.guest < b.guest; });
  mappings.push_back({0, nullptr});
  cvn::GuestHookReport report = cvn::CountGuestHooks(mappings.data(), complete);
  EXPECT_EQ(report.registered, kExpect.rows);
  EXPECT_EQ(report.total, kExpect.rows);
  EXPECT_EQ(report.missing, "");

  for (auto& m : mappings) {
    if (m.guest == *cvn::GuestSymbolAddress(complete[0].symbol)) m.host = cvn::generated::kMemset.body;
    if (m.guest == *cvn::GuestSymbolAddress(complete[kExpect.memmove_row].symbol)) m.guest = 0x82000004;
  }
  std::sort(mappings.begin(), mappings.end() - 1, [](auto& a, auto& b) { return a.guest < b.guest; });
  report = cvn::CountGuestHooks(mappings.data(), complete);
  EXPECT_EQ(report.registered, kExpect.rows - 2);
  EXPECT_EQ(report.missing, fmt::format("PRESENT_CALLBACK={} MEMMOVE={}", complete[0].symbol.substr(4),
                                        complete[kExpect.memmove_row].symbol.substr(4)));
}

TEST(Cvn1HookSwitches, RegisteredInOrderWithTheirHelpTextsAndDefaults) {
  const struct {
    const char* name;
    bool on;
  } order[] = {{"cvn_lockfree_refcount", true},
               {"cvn_native_engine_helpers", true},
               {"cvn_native_engine_matrix_and_type", false},
               {"cvn_lockfree_string_and_resource_refs", false},
               {"cvn_native_memmove", true},
               {"cvn_skip_redundant_vertex_declaration", true},
               {"cvn_skip_redundant_render_state", true},
               {"cvn_skip_redundant_shader_constants", false},
               {"cvn_native_register_upload", true}};
  const std::vector<std::string> flags = rex::cvar::ListFlags();
  ptrdiff_t last = -1;
  for (const auto& sw : order) {
    const auto at = std::find(flags.begin(), flags.end(), sw.name);
    ASSERT_NE(at, flags.end()) << sw.name;
    EXPECT_GT(at - flags.begin(), last) << sw.name;
    last = at - flags.begin();
    const rex::cvar::FlagEntry* entry = rex::cvar::GetFlagInfo(sw.name);
    EXPECT_EQ(entry->kind, rex::cvar::kKindBool) << sw.name;
    EXPECT_EQ(entry->category, "Corvane") << sw.name;
    EXPECT_EQ(entry->default_text, sw.on ? "true" : "false") << sw.name;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_lockfree_refcount")->help,
            "Update engine reference counts without the recompiler's global interrupt lock");
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_native_engine_helpers")->help,
            "Run small engine matrix compare, mask and index helpers natively");
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_native_engine_matrix_and_type")->help,
            "Run the engine matrix multiply, matrix copy and type check natively");
  EXPECT_EQ(rex::cvar::GetFlagInfo("cvn_lockfree_string_and_resource_refs")->help,
            "Update engine string, D3D resource and object list reference counts without the global lock");
}

TEST(Cvn1HookSwitches, OnlyExactTextsTurnASwitchOn) {
  const auto& sw = cvn::cvn1::g_hook_switches.native_engine_matrix_and_type;
  const struct {
    const char* text;
    bool on;
  } cases[] = {{"1", true}, {"yes", true}, {"true", true}, {"True", false}, {"on", false}, {"", false}, {"0", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("cvn_native_engine_matrix_and_type", c.text));
    EXPECT_EQ(sw.on(), c.on) << '"' << c.text << '"';
  }
  rex::cvar::ResetToDefault("cvn_native_engine_matrix_and_type");
  EXPECT_FALSE(sw.on());
}

TEST(Cvn1Build, ImageAndSharedFamilyValuesOfTheEdition) {
  const cvn::RecompiledImage& image = cvn::GetRecompiledImage();
  const auto& build = cvn::cvn1::kBuild;
  EXPECT_EQ(image.own_game, kGold ? cvn::GameId::Cvn1Gold : cvn::GameId::Cvn1);
  EXPECT_EQ(image.image.code_base, kGold ? 0x82120000u : 0x82110000u);
  EXPECT_EQ(image.image.code_size, kGold ? 0x760ECCu : 0x7418CCu);
  EXPECT_EQ(image.image.image_base, 0x82000000u);
  EXPECT_EQ(image.image.image_size, kGold ? 0xD00000u : 0xCB0000u);
  EXPECT_EQ(build.engine_math.indirect_calls.code_base, image.image.code_base);
  EXPECT_EQ(build.engine_math.indirect_calls.table_base, kGold ? 0x82D00000u : 0x82CB0000u);
  EXPECT_EQ(build.engine_math.indirect_calls.served_range, kGold ? 0x770ECBu : 0x7518CBu);
  EXPECT_EQ(build.frame_pacing.present_argument, kGold ? cvn::hooks::FramePacingBuild::PresentArgument::kClearBits0xF00
                                                       : cvn::hooks::FramePacingBuild::PresentArgument::kSet100);
  EXPECT_EQ(build.swap.uncounted_caller_link, kGold ? 0x8249EFE0u : 0x82484914u);
  EXPECT_EQ(build.fence_wait.stop_byte_offset, kGold ? 0x2A3Du : 0x2A39u);
  EXPECT_EQ(build.fence_wait.ring_base_offset, 0x2A10u);
  EXPECT_STREQ(build.fence_wait.kinds[1].name, "ring_space");
  EXPECT_EQ(build.fence_wait.kinds[1].word_offset, 0x3Cu);
  EXPECT_EQ(build.engine.count_mask, 0x3FFFFFu);
  EXPECT_EQ(build.engine.tolerance_address, cvn::generated::kConstants.matrix_epsilon);
  EXPECT_EQ(build.engine.destroy, cvn::generated::kRoutines.object_destroy);
  // The build record and the stand-in generated code agree on the values both use.
  EXPECT_EQ(build.refcount.string_assign_first.link, cvn::generated::kConstants.string_assign_first_link);
  EXPECT_EQ(build.refcount.list_grow.link, cvn::generated::kConstants.list_grow_link);
  EXPECT_EQ(build.engine_math.is_of_type_link, cvn::generated::kConstants.is_of_type_link);
  EXPECT_EQ(build.dispatch.menu_vtable, cvn::generated::kConstants.menu_vtable);
  EXPECT_EQ(build.intro_skip.v4_result_offset, cvn::generated::kConstants.v4_result_offset);
}

}  // namespace
