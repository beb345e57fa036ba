/*
 * Checks lookups between guest addresses and host functions over small tables that end with a zero
 * address and a null function. Most tests share one sorted table holding the awkward rows: address
 * 0, a repeated address and a function used twice. The last test installs a table for the whole
 * program and calls a function found through it, so it has to uninstall that table before leaving.
 */
#include "rex/function_table.h"

#include <gtest/gtest.h>

namespace {

// Each function leaves its own number in r3, so a call shows which one ran. Different bodies also
// keep a linker that merges identical functions from giving two of them one address.
void FuncA(rex::PPCContext& ctx, uint8_t*) { ctx.r3 = 1; }
void FuncB(rex::PPCContext& ctx, uint8_t*) { ctx.r3 = 2; }
void FuncC(rex::PPCContext& ctx, uint8_t*) { ctx.r3 = 3; }

const rex::PPCFuncMapping kTable[] = {
    {0x00000000, FuncC},  // address 0 with a function: passed over by scans, still a row
    {0x82000000, FuncA},
    {0x82000010, FuncB},
    {0x82000010, FuncC},  // a later row of the same address
    {0x82000020, FuncB},  // FuncB serves two guest addresses
    {0, nullptr},
};

TEST(FuncMappings, CountStopsAtTheEndMarker) {
  // The row with address 0 counts, because it has a function. Only a zero address with a null
  // function ends the table.
  EXPECT_EQ(rex::CountFuncMappings(kTable), 5u);
  EXPECT_EQ(rex::CountFuncMappings(nullptr), 0u);
  const rex::PPCFuncMapping empty[] = {{0, nullptr}};
  EXPECT_EQ(rex::CountFuncMappings(empty), 0u);
}

TEST(FuncMappings, CheckNamesTheFirstUnsortedEntry) {
  // Equal neighbours, such as the two rows at 0x82000010, still count as sorted.
  EXPECT_EQ(rex::CheckFuncMappings(kTable), "");
  EXPECT_EQ(rex::CheckFuncMappings(nullptr), "");
  const rex::PPCFuncMapping unsorted[] = {{0x82000010, FuncA}, {0x82000000, FuncB}, {0, nullptr}};
  const std::string problem = rex::CheckFuncMappings(unsorted);
  EXPECT_NE(problem.find("82000000"), std::string::npos) << problem;
}

TEST(FunctionTable, FindsByGuestAddress) {
  const rex::FunctionTable table(kTable);
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.FindByGuest(0x82000000), &FuncA);
  EXPECT_EQ(table.FindByGuest(0x82000010), &FuncB) << "the first row of an address wins";
  EXPECT_EQ(table.FindByGuest(0x82000020), &FuncB);
  // Lookup is exact: an address between two rows finds nothing, not the row below.
  EXPECT_EQ(table.FindByGuest(0x82000004), nullptr);
  EXPECT_EQ(table.FindByGuest(0x81FFFFFF), nullptr);
  EXPECT_EQ(table.FindByGuest(0xFFFFFFFF), nullptr);
}

TEST(FunctionTable, FindsByHostOnlyWhenOneGuestFunctionStartsThere) {
  const rex::FunctionTable table(kTable);
  const auto a = table.FindByHostStart(reinterpret_cast<const void*>(&FuncA));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->guest_address, 0x82000000u);
  EXPECT_FALSE(table.FindByHostStart(reinterpret_cast<const void*>(&FuncB))) << "shared by two addresses";
  EXPECT_FALSE(table.FindByHostStart(nullptr));

  // An exact start counts as its own nearest one.
  const auto at_a = table.FindNearestHostBelow(reinterpret_cast<const void*>(&FuncA));
  ASSERT_TRUE(at_a);
  EXPECT_EQ(at_a->guest_address, 0x82000000u);
  EXPECT_FALSE(table.FindNearestHostBelow(reinterpret_cast<const void*>(1)));
}

TEST(FunctionTable, SortsAnUnsortedTableForItsLookups) {
  const rex::PPCFuncMapping unsorted[] = {{0x82000010, FuncB}, {0x82000000, FuncA}, {0, nullptr}};
  const rex::FunctionTable table(unsorted);
  EXPECT_EQ(table.FindByGuest(0x82000000), &FuncA);
  EXPECT_EQ(table.FindByGuest(0x82000010), &FuncB);
}

TEST(ResolveIndirectFunction, UsesTheInstalledTable) {
  const rex::FunctionTable table(kTable);
  // Clears whatever was installed before, so that the null result is this test's own.
  rex::runtime::InstallFunctionTable(nullptr);
  EXPECT_EQ(rex::runtime::ResolveIndirectFunction(0x82000000), nullptr);
  rex::runtime::InstallFunctionTable(&table);
  rex::PPCFunc* func = rex::runtime::ResolveIndirectFunction(0x82000000);
  ASSERT_NE(func, nullptr);
  rex::PPCContext ctx;
  func(ctx, nullptr);
  EXPECT_EQ(ctx.r3, 1u);
  // The installed pointer refers to a local table, which is destroyed when the test ends.
  rex::runtime::InstallFunctionTable(nullptr);
}

}  // namespace
