/*
 * Checks which hook rows are present in a guest function table, the log lines made from that
 * count, and the reading of addresses out of symbol names. The hooks are empty and never called: a
 * row is matched by comparing function pointers. It counts when the first entry for its address
 * holds its own function, and rows that fail this are listed as missing, in row order.
 */
#include "hooks/guest_hook_report.h"

#include <gtest/gtest.h>

#include "rex/testing/capture_sink.h"

namespace {

PPC_FUNC(ReportHookSwap) {}
PPC_FUNC(ReportHookMemcpy) {}
PPC_FUNC(ReportGenerated) {}

// A missing row is listed by its name without CVN_GUEST_ and the digits of its symbol, so the
// first one reads SWAP=829C6A98.
constexpr cvn::GuestHookEntry kRows[] = {
    {"CVN_GUEST_SWAP", "sub_829C6A98", ReportHookSwap},
    {"CVN_GUEST_MEMCPY", "sub_82A616F0", ReportHookMemcpy},
};

struct ReportCase {
  const char* name;
  std::vector<rex::PPCFuncMapping> table;
  size_t registered;
  const char* missing;
};

TEST(GuestHookReport, CountsRowsWhoseFirstEntryHoldsTheirHook) {
  const ReportCase cases[] = {
      {"all registered", {{0x829C6A98, ReportHookSwap}, {0x82A616F0, ReportHookMemcpy}, {0, nullptr}}, 2, ""},
      {"an address missing", {{0x829C6A98, ReportHookSwap}, {0, nullptr}}, 1, "MEMCPY=82A616F0"},
      {"another function at the address",
       {{0x829C6A98, ReportGenerated}, {0x82A616F0, ReportHookMemcpy}, {0, nullptr}}, 1, "SWAP=829C6A98"},
      {"only the first entry of an address counts",
       {{0x829C6A98, ReportGenerated}, {0x829C6A98, ReportHookSwap}, {0x82A616F0, ReportHookMemcpy}, {0, nullptr}},
       1, "SWAP=829C6A98"},
      {"an entry with address 0 and a function is passed over",
       {{0, ReportGenerated}, {0x829C6A98, ReportHookSwap}, {0x82A616F0, ReportHookMemcpy}, {0, nullptr}}, 2, ""},
      {"the end marker ends the scan",
       {{0x829C6A98, ReportHookSwap}, {0, nullptr}, {0x82A616F0, ReportHookMemcpy}}, 1, "MEMCPY=82A616F0"},
      {"nothing registered, blank-separated", {{0, nullptr}}, 0, "SWAP=829C6A98 MEMCPY=82A616F0"},
  };
  for (const ReportCase& c : cases) {
    // Only a pointer to the table is passed, with no length, so every table needs its {0, nullptr}
    // entry to stop the scan.
    const cvn::GuestHookReport report = cvn::CountGuestHooks(c.table.data(), kRows);
    EXPECT_EQ(report.registered, c.registered) << c.name;
    EXPECT_EQ(report.total, 2u) << c.name;
    EXPECT_EQ(report.missing, c.missing) << c.name;
  }
}

TEST(GuestHookReport, ARowWithoutHostFunctionNeverCounts) {
  // The null hook equals the null function in the table, so comparing pointers alone would count
  // this row as registered.
  const cvn::GuestHookEntry rows[] = {{"CVN_GUEST_FENCE_POLL", "sub_829BB918", nullptr}};
  const rex::PPCFuncMapping table[] = {{0x829BB918, nullptr}, {0, nullptr}};
  const cvn::GuestHookReport report = cvn::CountGuestHooks(table, rows);
  EXPECT_EQ(report.registered, 0u);
  EXPECT_EQ(report.missing, "FENCE_POLL=829BB918");
  // A null table is accepted and registers nothing.
  EXPECT_EQ(cvn::CountGuestHooks(nullptr, kRows).registered, 0u);
}

TEST(GuestHookReport, LogsTheCountAndWarnsOnlyWhenRowsAreMissing) {
  const rex::PPCFuncMapping complete[] = {{0x829C6A98, ReportHookSwap}, {0x82A616F0, ReportHookMemcpy}, {0, nullptr}};
  {
    rex::testing::ScopedCapture capture("core");
    cvn::LogGuestHooks(complete, kRows);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Guest hooks: 2 of 2 registered");
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_TRUE(records[0].ComesFrom("src/hooks/guest_hook_report")) << records[0].file;
    EXPECT_GT(records[0].line, 1);
    EXPECT_EQ(records[0].function, "cvn::LogGuestHooks");
  }
  // With the swap row absent, the count still comes first at info level and the warning follows as
  // a second record.
  const rex::PPCFuncMapping partial[] = {{0x82A616F0, ReportHookMemcpy}, {0, nullptr}};
  rex::testing::ScopedCapture capture("core");
  cvn::LogGuestHooks(partial, kRows);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "Guest hooks: 1 of 2 registered");
  EXPECT_EQ(records[1].text, "Guest hooks NOT registered: SWAP=829C6A98");
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_EQ(records[1].function, "cvn::LogGuestHooks");
}

TEST(GuestHookReport, AProgramWithoutHooksHasAnEmptyTable) {
  EXPECT_TRUE(cvn::ProgramGuestHookTable().empty());
}

TEST(GuestSymbolAddress, ReadsEightUpperCaseDigitsAfterTheSubPrefix) {
  EXPECT_EQ(cvn::GuestSymbolAddress("sub_829C6410"), 0x829C6410u);
  // Zero is a valid address here, so a failed read has to be told by nullopt and not by 0.
  EXPECT_EQ(cvn::GuestSymbolAddress("sub_00000000"), 0u);
  // Each string breaks one rule: lower-case digits, seven digits, nine digits, another prefix,
  // nothing at all, and a letter outside hexadecimal in the last place but one, which a reader
  // that stops at the first bad digit would let through.
  for (const char* bad : {"sub_829c6410", "sub_829C641", "sub_829C64100", "fn_829C6410", "", "sub_829C64G0"}) {
    EXPECT_EQ(cvn::GuestSymbolAddress(bad), std::nullopt) << bad;
  }
}

}  // namespace
