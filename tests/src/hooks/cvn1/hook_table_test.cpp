// The edition's hook report table, its report over the program's own function table, the
// switches it registers and the build record shared families take their values from.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/recompiled_image.h"
#include "edition.h"
#include "hooks/cvn1/cvn1_build.h"
#include "hooks/guest_hook_report.h"
#include "rex/cvar.h"
#include "rex/testing/capture_sink.h"

namespace {

using cvn::testing::kExpect;
using cvn::testing::kGold;

// The report table of both builds as the game's layer defines it, written out here row by row:
// label, gold address, base address (0: the base build has no such row).
struct ExpectedRow {
  // The label is compared as the report table stores it, with the CVN_GUEST_ prefix still on. The
  // report text further down drops that prefix.
  std::string_view label;
  // A base address of 0 makes the test skip the row in the base build, so the rows after it move
  // up by one there. CVN_GUEST_MEMMOVE is row 18 in gold and row 17 in base, as the two numbers
  // beside each row show.
  uint32_t gold, base;
};
// The order of the rows matters, because the test compares by position and not by label. A row
// added to the program's table has to be inserted here at the same place, and the numbers in the
// row comments and the expected totals have to follow.
constexpr ExpectedRow kNamedRows[] = {
      {"CVN_GUEST_PRESENT_CALLBACK", 0x82497D00, 0x8248A0A0},  // 0, 0
      {"CVN_GUEST_SWAP", 0x82498340, 0x8248A2B8},  // 1, 1
      {"CVN_GUEST_WORLD_UPDATE", 0x821BAE40, 0x821AA278},  // 2, 2
      {"CVN_GUEST_OPTIONS_INIT", 0x821212A8, 0x82111298},  // 3, 3
      {"CVN_GUEST_FENCE_BEGIN", 0x824844C0, 0x8246C090},  // 4, 4
      {"CVN_GUEST_FENCE_POLL", 0x82484670, 0x8246C240},  // 5, 5
      {"CVN_GUEST_AUDIO_RENDER", 0x824AF110, 0x82494B40},  // 6, 6
      {"CVN_GUEST_MEMCPY", 0x828564E0, 0x82827120},  // 7, 7
      {"CVN_GUEST_MEMSET", 0x82857020, 0x82827C40},  // 8, 8
      {"CVN_GUEST_PROFILE_READ", 0x824CB818, 0x824B25C8},  // 9, 9
      {"CVN_GUEST_PROFILE_WRITE", 0x824CB880, 0x824B2630},  // 10, 10
      {"CVN_GUEST_CONTENT_CREATE", 0x8247EDF0, 0x82466A18},  // 11, 11
      {"CVN_GUEST_CONTENT_CLOSE", 0x8247EE58, 0x82466A80},  // 12, 12
      {"CVN_GUEST_CONTENT_ENUMERATE", 0x8247EE60, 0x82466A88},  // 13, 13
      {"CVN_GUEST_DEVICE_SELECTOR", 0x8247F6C8, 0x82467240},  // 14, 14
      {"CVN_GUEST_AUDIO_BARRIER", 0x824A6BA8, 0x8248C808},  // 15, 15
      {"CVN_GUEST_RESET_EVENT", 0x8282DE78, 0x8248C688},  // 16, 16
      {"CVN_GUEST_INDIRECT_TAIL_CALL", 0x82839360, 0},  // 17, no row
      {"CVN_GUEST_MEMMOVE", 0x82859500, 0x8282A150},  // 18, 17
      {"CVN_GUEST_ADD_REF", 0x82540AE0, 0x82525F58},  // 19, 18
      {"CVN_GUEST_RELEASE", 0x82563BB8, 0x82549140},  // 20, 19
      {"CVN_GUEST_ASSIGN_REF", 0x8256B0D0, 0x82550570},  // 21, 20
      {"CVN_GUEST_MATRIX_NEARLY_EQUAL", 0x825B3330, 0x82598D98},  // 22, 21
      {"CVN_GUEST_ASSIGN_ADOPTED_REF", 0x8256B170, 0x82550610},  // 23, 22
      {"CVN_GUEST_AND_MASKS", 0x823A2C20, 0x8238D848},  // 24, 23
      {"CVN_GUEST_INDEX_ALLOWED", 0x825027A8, 0x824E95F8},  // 25, 24
      {"CVN_GUEST_IS_OF_TYPE", 0x82541718, 0x82526B90},  // 26, 25
      {"CVN_GUEST_MATRIX_MULTIPLY", 0x825B9288, 0x8259EAC8},  // 27, 26
      {"CVN_GUEST_MATRIX_COPY", 0x825B35C8, 0x82599030},  // 28, 27
      {"CVN_GUEST_RELEASE_STRING", 0x82371918, 0x8235C6A8},  // 29, 28
      {"CVN_GUEST_ASSIGN_STRING", 0x82389FE0, 0x82374D50},  // 30, 29
      {"CVN_GUEST_RELEASE_RESOURCE", 0x82494898, 0x8247BB10},  // 31, 30
      {"CVN_GUEST_APPEND_REF", 0x82578180, 0x8255D6C0},  // 32, 31
      {"CVN_GUEST_SET_VERTEX_DECLARATION", 0x8248F378, 0x824766D8},  // 33, 32
      {"CVN_GUEST_SET_VERTEX_SHADER", 0x8248F160, 0x824764C8},  // 34, 33
      {"CVN_GUEST_SET_PIXEL_SHADER", 0x8248EE60, 0x824761C0},  // 35, 34
      {"CVN_GUEST_SET_STREAM_SOURCE", 0x82487220, 0x8246EF10},  // 36, 35
      {"CVN_GUEST_SET_TEXTURE", 0x8248A0A0, 0x824719D0},  // 37, 36
      {"CVN_GUEST_SET_VERTEX_SHADER_CONSTANTS", 0x8248EA90, 0x82475E00},  // 38, 37
      {"CVN_GUEST_SET_PIXEL_SHADER_CONSTANTS", 0x8248EB98, 0x82475F10},  // 39, 38
      {"CVN_GUEST_UPLOAD_REGISTERS", 0x8249FC30, 0x824864D0},  // 40, 39
      {"CVN_GUEST_UPLOAD_ALU_CONSTANTS", 0x8249FFD0, 0x82486870},  // 41, 40
      {"CVN_GUEST_UPLOAD_FETCH_CONSTANTS", 0x8249FE70, 0x82486710},  // 42, 41
};
// The 96 table-driven setters: gold address, base address.
constexpr uint32_t kSetterRows[][2] = {
      {0x82484E28, 0x8246C9F8}, {0x82484E58, 0x8246CA28}, {0x82484E88, 0x8246CA58}, {0x82484EC0, 0x8246CA98},  // 0
      {0x82484F50, 0x8246CB28}, {0x82484FE0, 0x8246CBB8}, {0x82485070, 0x8246CC48}, {0x82485100, 0x8246CCD8},  // 4
      {0x82485170, 0x8246CD48}, {0x824851E0, 0x8246CDB8}, {0x82485250, 0x8246CE28}, {0x824852E8, 0x8246CEC0},  // 8
      {0x82485350, 0x8246CF28}, {0x82485380, 0x8246CF58}, {0x82485548, 0x8246D070}, {0x82485588, 0x8246D0B8},  // 12
      {0x824855B8, 0x8246D0E8}, {0x824855F0, 0x8246D128}, {0x82485630, 0x8246D170}, {0x82485668, 0x8246D1B0},  // 16
      {0x82485698, 0x8246D1E0}, {0x824856D0, 0x8246D220}, {0x82485708, 0x8246D260}, {0x82485738, 0x8246D290},  // 20
      {0x82485768, 0x8246D2C0}, {0x824857A0, 0x8246D300}, {0x824857D8, 0x8246D340}, {0x82485808, 0x8246D370},  // 24
      {0x82485828, 0x8246D390}, {0x82485848, 0x8246D3B0}, {0x82485868, 0x8246D3D0}, {0x82485888, 0x8246D3F0},  // 28
      {0x824858A8, 0x8246D410}, {0x824858C8, 0x8246D430}, {0x82485920, 0x8246D488}, {0x824859E8, 0x8246D550},  // 32
      {0x82485A90, 0x8246D5F8}, {0x82485AC0, 0x8246D628}, {0x82485AE0, 0x8246D648}, {0x82485B20, 0x8246D680},  // 36
      {0x82485B60, 0x8246D6B8}, {0x82485BA0, 0x8246D6F0}, {0x82485D00, 0x8246D848}, {0x82485D20, 0x8246D870},  // 40
      {0x82485D48, 0x8246D8A0}, {0x82485D70, 0x8246D8D0}, {0x82485D98, 0x8246D900}, {0x82485DC0, 0x8246D930},  // 44
      {0x82485DE8, 0x8246D960}, {0x82485E10, 0x8246D990}, {0x82485E30, 0x8246D9B8}, {0x82485E50, 0x8246D9E0},  // 48
      {0x82485E78, 0x8246DA10}, {0x82485EA0, 0x8246DA40}, {0x82485EC8, 0x8246DA70}, {0x82485EF0, 0x8246DAA0},  // 52
      {0x82485F18, 0x8246DAD0}, {0x82485F40, 0x8246DB00}, {0x82486060, 0x8246DBC8}, {0x82486370, 0x8246DED8},  // 56
      {0x824863A8, 0x8246DF10}, {0x824863E0, 0x8246DF48}, {0x82486418, 0x8246DF80}, {0x82486450, 0x8246DFB8},  // 60
      {0x82486480, 0x8246DFE8}, {0x824864A8, 0x8246E008}, {0x824864D8, 0x8246E038}, {0x82486510, 0x8246E070},  // 64
      {0x82486540, 0x8246E0A0}, {0x82486570, 0x8246E0D0}, {0x82486598, 0x8246E0F8}, {0x824865C8, 0x8246E128},  // 68
      {0x82486660, 0x8246E160}, {0x82486690, 0x8246E190}, {0x824866C0, 0x8246E1C0}, {0x824866F0, 0x8246E1F0},  // 72
      {0x82486740, 0x8246E240}, {0x82486830, 0x8246E330}, {0x824868C8, 0x8246E3C8}, {0x824869B8, 0x8246E4B8},  // 76
      {0x82486A50, 0x8246E550}, {0x82486AA8, 0x8246E5A8}, {0x82486B40, 0x8246E640}, {0x82486BB8, 0x8246E6B8},  // 80
      {0x82486C60, 0x8246E760}, {0x82486D00, 0x8246E800}, {0x82486D80, 0x8246E880}, {0x82486E00, 0x8246E900},  // 84
      {0x82486E70, 0x8246E970}, {0x82486EC0, 0x8246E9C0}, {0x82486F10, 0x8246EA10}, {0x82486F60, 0x8246EA60},  // 88
      {0x82486FB8, 0x8246EAB8}, {0x82487010, 0x8246EB10}, {0x82487068, 0x8246EB68}, {0x824870C0, 0x8246EBC0},  // 92
};

// Flattens the two lists above into one expected table for the build under test, named rows first
// and setters after them, then compares it with the program's table row by row. Address and symbol
// are checked in both directions: the address is formatted into a symbol, and the symbol is parsed
// back into an address.
TEST(Cvn1HookTable, EveryRowHasTheLabelAddressAndSymbolOfItsPlaceInTheEdition) {
  std::vector<std::pair<std::string_view, uint32_t>> expected;
  for (const ExpectedRow& row : kNamedRows) {
    const uint32_t address = kGold ? row.gold : row.base;
    // Only CVN_GUEST_INDIRECT_TAIL_CALL has a zero, and only in the base column, so this drops one
    // row in base and none in gold.
    if (address != 0) expected.emplace_back(row.label, address);
  }
  // Column 0 is gold and column 1 is base. The setters share one label, so only the address tells
  // a wrong or swapped setter row from the right one.
  for (const auto& setter : kSetterRows) expected.emplace_back("CVN_TABLE_D3D_SETTER", setter[kGold ? 0 : 1]);
  // Gold has 43 named rows and 96 setters, which makes 139; base lacks the tail call row and has
  // 138. The literal totals catch a row lost from the lists above, which a comparison of two
  // equally short tables would not.
  ASSERT_EQ(expected.size(), kGold ? 139u : 138u);
  const auto table = cvn::ProgramGuestHookTable();
  // This has to be fatal, since the loop indexes expected with row numbers taken from table.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t row = 0; row < table.size(); ++row) {
    EXPECT_EQ(table[row].label, expected[row].first) << row;
    // The symbol is sub_ and eight upper case hexadecimal digits, so 0x82497D00 must appear as
    // sub_82497D00.
    EXPECT_EQ(table[row].symbol, fmt::format("sub_{:08X}", expected[row].second)) << row;
    EXPECT_EQ(cvn::GuestSymbolAddress(table[row].symbol), expected[row].second) << row;
  }
}

// Checks the table against the edition's kExpect record and a few fixed rows, without the full
// list above. It covers the general rules: known labels, symbols that parse, no address twice, and
// the setters as one block at the end.
TEST(Cvn1HookTable, RowCountLabelsAndSymbolsOfTheEdition) {
  const auto table = cvn::ProgramGuestHookTable();
  ASSERT_EQ(table.size(), kExpect.rows);
  std::set<uint32_t> addresses;
  for (size_t row = 0; row < table.size(); ++row) {
    const cvn::GuestHookEntry& entry = table[row];
    EXPECT_TRUE(entry.label.starts_with("CVN_GUEST_") || entry.label == "CVN_TABLE_D3D_SETTER") << row;
    const auto address = cvn::GuestSymbolAddress(entry.symbol);
    // A symbol that does not parse gives no address, and the next line dereferences the result, so
    // the test stops here in that case.
    ASSERT_TRUE(address) << row << " " << entry.symbol;
    // The insert reports false for an address already in the set, so two rows that name the same
    // guest function fail here even when their labels differ.
    EXPECT_TRUE(addresses.insert(*address).second) << "one row per guest function: " << entry.symbol;
    // Comparing the two conditions for equality checks both directions: no setter label stands
    // before first_setter_row, and no other label stands at or after it.
    EXPECT_EQ(entry.label == "CVN_TABLE_D3D_SETTER", row >= kExpect.first_setter_row) << row;
  }
  EXPECT_EQ(table[0].label, "CVN_GUEST_PRESENT_CALLBACK");
  EXPECT_EQ(table[0].symbol, kGold ? "sub_82497D00" : "sub_8248A0A0");
  EXPECT_EQ(table[kExpect.memmove_row].label, "CVN_GUEST_MEMMOVE");
  EXPECT_EQ(table[kExpect.first_setter_row].symbol, kExpect.first_setter);
  EXPECT_EQ(table.back().symbol, kExpect.last_setter);
  // The row just before the first setter is the last named one, row 42 in gold and row 41 in base.
  // Together with the check of the first setter's symbol it pins the border between the two blocks
  // from both sides.
  EXPECT_EQ(table[kExpect.first_setter_row - 1].label, "CVN_GUEST_UPLOAD_FETCH_CONSTANTS");
  const bool has_tail_call = std::any_of(table.begin(), table.end(), [](const cvn::GuestHookEntry& e) {
    return e.label == "CVN_GUEST_INDIRECT_TAIL_CALL";
  });
  EXPECT_EQ(has_tail_call, kGold);
  // Index 17 holds the tail call row in gold only. In base the same index is CVN_GUEST_MEMMOVE, so
  // these two checks cannot run for both builds.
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

// Compares two views of the same hooks: the host function a report row names, and the function the
// recompiled image's table gives for that guest address. A hook that is listed but not installed,
// or installed but listed with another host, shows up as a difference.
TEST(Cvn1HookTable, BoundRowsAreTheHooksTheFunctionTableHolds) {
  const auto table = cvn::ProgramGuestHookTable();
  const rex::FunctionTable functions(cvn::GetRecompiledImage().image.func_mappings);
  size_t bound = 0;
  for (size_t row = 0; row < table.size(); ++row) {
    const cvn::GuestHookEntry& entry = table[row];
    rex::PPCFunc* in_table = functions.FindByGuest(*cvn::GuestSymbolAddress(entry.symbol));
    // The guest function must be in the function table whether or not the row is bound. A null
    // host in the row only skips the comparison of the two pointers below.
    EXPECT_NE(in_table, nullptr) << entry.symbol;
    if (entry.host != nullptr) {
      ++bound;
      EXPECT_EQ(in_table, entry.host) << entry.symbol;
    }
  }
  // Counting the bound rows keeps the loop honest: if the hosts of all rows were null, the pointer
  // comparison above would never run and would report nothing.
  EXPECT_EQ(bound, kExpect.bound_rows);
  // Table hooks without a report row.
  for (const auto& hook : {cvn::generated::kPlayerName, cvn::generated::kExitGameItem, cvn::generated::kMenuCommand,
                           cvn::generated::kIntroTimer, cvn::generated::kIntroExtraSteps,
                           cvn::generated::kBootCommand, cvn::generated::kStartCommand}) {
    // These hooks do not appear in the report, so the function table is the only place where their
    // installation can be checked.
    EXPECT_EQ(functions.FindByGuest(hook.address), hook.host) << std::hex << hook.address;
  }
  EXPECT_EQ(cvn::generated::kPlayerName.address, kGold ? 0x821FB9F8u : 0x821EA3C8u);
  EXPECT_EQ(std::string(rex::CheckFuncMappings(cvn::GetRecompiledImage().image.func_mappings)), "");
}

// Every row of the edition is bound, the Direct3D rows included: the report is one line.
TEST(Cvn1HookTable, ReportCountsEveryRowOfTheProgramTableAsRegistered) {
  // The capture has to exist before LogGuestHooks runs, as it only holds what is logged to "core"
  // during its lifetime.
  rex::testing::ScopedCapture capture("core");
  cvn::LogGuestHooks(cvn::GetRecompiledImage().image.func_mappings);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // Both numbers are the full row count, so the gold build logs "Guest hooks: 139 of 139
  // registered" and the base build the same line with 138.
  EXPECT_EQ(records[0].text, fmt::format("Guest hooks: {} of {} registered", kExpect.rows, kExpect.rows));
}

// A complete table gives the information line alone; a missing or foreign entry is an item.
TEST(Cvn1HookTable, ReportOverACompleteTableAndOverMissingOrForeignEntries) {
  // Builds its own mapping list from the rows, so that the counting can be tried on a complete
  // table and then on one with two known faults, without touching the program's own table.
  const auto rows = cvn::ProgramGuestHookTable();
  std::vector<cvn::GuestHookEntry> complete(rows.begin(), rows.end());
  std::vector<rex::PPCFuncMapping> mappings;
  for (auto& entry : complete) {
    // A row without a host gets a borrowed function. Which one it is does not matter for the
    // complete case, because the same pointer goes into the row and into its mapping and the two
    // therefore match.
    if (entry.host == nullptr) entry.host = cvn::generated::kMemcpy.body;
    mappings.push_back({*cvn::GuestSymbolAddress(entry.symbol), entry.host});
  }
  // The report rows are not in address order (row 1 is 0x82498340 in gold and row 2 is
  // 0x821BAE40), so the mappings are sorted by guest address to form a function table.
  std::sort(mappings.begin(), mappings.end(), [](auto& a, auto& b) { return a.guest < b.guest; });
  // CountGuestHooks receives only a pointer, so the list needs the entry with guest address 0 as
  // its end mark. It is appended after the sort, because sorting would move a zero address to the
  // front and end the list before its first real entry.
  mappings.push_back({0, nullptr});
  cvn::GuestHookReport report = cvn::CountGuestHooks(mappings.data(), complete);
  EXPECT_EQ(report.registered, kExpect.rows);
  EXPECT_EQ(report.total, kExpect.rows);
  EXPECT_EQ(report.missing, "");

  for (auto& m : mappings) {
    // The foreign case: the address of row 0 stays in the table but leads to another function.
    // kMemset is used because kMemcpy may already be the host of row 0 from the filling step, and
    // the entry would then still match.
    if (m.guest == *cvn::GuestSymbolAddress(complete[0].symbol)) m.host = cvn::generated::kMemset.body;
    // The missing case: the entry moves to an address no row names, so a lookup of the memmove
    // address finds nothing.
    if (m.guest == *cvn::GuestSymbolAddress(complete[kExpect.memmove_row].symbol)) m.guest = 0x82000004;
  }
  // The changed address 0x82000004 is lower than those of the rows and has to move to the front.
  // The sort stops one short of the end to leave the end mark in the last place.
  std::sort(mappings.begin(), mappings.end() - 1, [](auto& a, auto& b) { return a.guest < b.guest; });
  report = cvn::CountGuestHooks(mappings.data(), complete);
  // Both faults count the same: neither the foreign nor the missing entry is registered, so gold
  // drops from 139 to 137, while the total remains the number of rows.
  EXPECT_EQ(report.registered, kExpect.rows - 2);
  // Each item is the label without CVN_GUEST_, an equals sign and the symbol without its four
  // characters sub_. For gold this reads "PRESENT_CALLBACK=82497D00 MEMMOVE=82859500".
  EXPECT_EQ(report.missing, fmt::format("PRESENT_CALLBACK={} MEMMOVE={}", complete[0].symbol.substr(4),
                                        complete[kExpect.memmove_row].symbol.substr(4)));
}

TEST(Cvn1HookSwitches, RegisteredInOrderWithTheirHelpTextsAndDefaults) {
  const struct {
    const char* name;
    // The default expected for the switch, compared further down with the registered text "true"
    // or "false".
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
  // Starting at -1 lets the first switch stand at index 0 of the flag list.
  ptrdiff_t last = -1;
  for (const auto& sw : order) {
    const auto at = std::find(flags.begin(), flags.end(), sw.name);
    // Fatal, because the entry looked up by this name is dereferenced below without a check of its
    // own.
    ASSERT_NE(at, flags.end()) << sw.name;
    // Only the relative order is required. Other flags may stand between two of these switches
    // without failing the test.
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
  // A reference to the live switch, so on() shows the value after each SetFlagByName. A copy taken
  // here could go on showing the old one.
  const auto& sw = cvn::cvn1::g_hook_switches.native_engine_matrix_and_type;
  const struct {
    const char* text;
    // The order of the cases matters: "True" follows "true", so the switch is on when the
    // unrecognised text arrives. The test thus shows that such a text turns the switch off and
    // does not leave it as it was.
    bool on;
  } cases[] = {{"1", true}, {"yes", true}, {"true", true}, {"True", false}, {"on", false}, {"", false}, {"0", false}};
  for (const auto& c : cases) {
    // Setting must succeed even for texts that do not turn the switch on. "True" and "on" are
    // accepted as values and read as off.
    ASSERT_TRUE(rex::cvar::SetFlagByName("cvn_native_engine_matrix_and_type", c.text));
    EXPECT_EQ(sw.on(), c.on) << '"' << c.text << '"';
  }
  // The switch is global to the process, so its default is restored for the tests that run after
  // this one.
  rex::cvar::ResetToDefault("cvn_native_engine_matrix_and_type");
  EXPECT_FALSE(sw.on());
}

// Pins the values of kBuild as literals per edition and compares some of them with the constants
// of the generated code as well. The literals catch a value taken from the wrong edition; the
// comparisons catch the two sources drifting apart.
TEST(Cvn1Build, ImageAndSharedFamilyValuesOfTheEdition) {
  const cvn::RecompiledImage& image = cvn::GetRecompiledImage();
  const auto& build = cvn::cvn1::kBuild;
  EXPECT_EQ(image.own_game, kGold ? cvn::GameId::Cvn1Gold : cvn::GameId::Cvn1);
  EXPECT_EQ(image.image.code_base, kGold ? 0x82120000u : 0x82110000u);
  EXPECT_EQ(image.image.code_size, kGold ? 0x760ECCu : 0x7418CCu);
  EXPECT_EQ(image.image.image_base, 0x82000000u);
  EXPECT_EQ(image.image.image_size, kGold ? 0xD00000u : 0xCB0000u);
  EXPECT_EQ(build.engine_math.indirect_calls.code_base, image.image.code_base);
  // The table starts where the image ends: 0x82000000 + 0xD00000 is 0x82D00000 in gold, and
  // 0x82000000 + 0xCB0000 is 0x82CB0000 in base.
  EXPECT_EQ(build.engine_math.indirect_calls.table_base, kGold ? 0x82D00000u : 0x82CB0000u);
  // The range is the code size plus 0xFFFF: 0x760ECC + 0xFFFF is 0x770ECB in gold, and 0x7418CC +
  // 0xFFFF is 0x7518CB in base. A changed code size therefore changes this value too.
  EXPECT_EQ(build.engine_math.indirect_calls.served_range, kGold ? 0x770ECBu : 0x7518CBu);
  EXPECT_EQ(build.frame_pacing.present_argument, kGold ? cvn::hooks::FramePacingBuild::PresentArgument::kClearBits0xF00
                                                       : cvn::hooks::FramePacingBuild::PresentArgument::kSet100);
  EXPECT_EQ(build.swap.uncounted_caller_link, kGold ? 0x8249EFE0u : 0x82484914u);
  EXPECT_EQ(build.fence_wait.stop_byte_offset, kGold ? 0x2A3Du : 0x2A39u);
  EXPECT_EQ(build.fence_wait.ring_base_offset, 0x2A10u);
  EXPECT_STREQ(build.fence_wait.kinds[1].name, "ring_space");
  EXPECT_EQ(build.fence_wait.kinds[1].word_offset, 0x3Cu);
  // The mask keeps the low 22 bits of a word.
  EXPECT_EQ(build.engine.count_mask, 0x3FFFFFu);
  EXPECT_EQ(build.engine.tolerance_address, kGold ? 0x8200B67Cu : 0x8200B8A4u);
  EXPECT_EQ(build.engine.tolerance_address, cvn::generated::kConstants.matrix_epsilon);
  EXPECT_EQ(build.engine.destroy, cvn::generated::kRoutines.object_destroy);
  // The game's own values, and the stand-in generated code uses the same.
  EXPECT_EQ(build.refcount.string_assign_first.link, kGold ? 0x8238A000u : 0x82374D70u);
  // These links lie at the same distance from the start of their function in both builds, which
  // helps when checking a new value. This one is CVN_GUEST_RELEASE_RESOURCE + 0x68: 0x82494898
  // gives 0x82494900, and 0x8247BB10 gives 0x8247BB78.
  EXPECT_EQ(build.refcount.resource_destroy.link, kGold ? 0x82494900u : 0x8247BB78u);
  EXPECT_EQ(build.refcount.list_grow.link, kGold ? 0x825781F8u : 0x8255D738u);
  EXPECT_EQ(build.engine_math.is_of_type_link, kGold ? 0x8254173Cu : 0x82526BB4u);
  EXPECT_EQ(build.dispatch.menu_vtable, kGold ? 0x8203E4CCu : 0x8203F634u);
  EXPECT_EQ(build.dispatch.option_name_word, kGold ? 0x828BE2E0u : 0x8288D5F8u);
  EXPECT_EQ(build.dispatch.option_name_marker, kGold ? 0x820034D8u : 0x820034A0u);
  EXPECT_EQ(build.intro_skip.v4_result_offset, kGold ? 0x5F0u : 0x5D0u);
  // The three profile links are CVN_GUEST_PROFILE_WRITE plus 8, 0x28 and 0x40 in both builds. In
  // gold, 0x824CB880 gives 0x824CB888, 0x824CB8A8 and 0x824CB8C0.
  EXPECT_EQ(build.profile_write.save_registers.link, kGold ? 0x824CB888u : 0x824B2638u);
  EXPECT_EQ(build.profile_write.xuid_link, kGold ? 0x824CB8A8u : 0x824B2658u);
  EXPECT_EQ(build.profile_write.write_link, kGold ? 0x824CB8C0u : 0x824B2670u);
  for (uint32_t kind = 0; kind < 3; ++kind) {
    // The position in these arrays is the kind number, so the second pair belongs to the kind
    // named "ring_space" above.
    const uint32_t gold[] = {0x8248AFB8, 0x8248A38C, 0x8248A2E8}, base[] = {0x824728EC, 0x82471C7C, 0x82471BD8};
    EXPECT_EQ(build.fence_wait.kinds[kind].return_address, kGold ? gold[kind] : base[kind]) << kind;
  }
  // The values below were already compared with literals. Comparing them with kConstants too ties
  // the hooks' build record to the addresses and offsets the generated code works with.
  EXPECT_EQ(build.refcount.string_assign_first.link, cvn::generated::kConstants.string_assign_first_link);
  EXPECT_EQ(build.refcount.list_grow.link, cvn::generated::kConstants.list_grow_link);
  EXPECT_EQ(build.engine_math.is_of_type_link, cvn::generated::kConstants.is_of_type_link);
  EXPECT_EQ(build.dispatch.menu_vtable, cvn::generated::kConstants.menu_vtable);
  EXPECT_EQ(build.intro_skip.v4_result_offset, cvn::generated::kConstants.v4_result_offset);
}

}  // namespace
