// Checks an edition's image record and guest function table, whichever edition this binary
// links.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "core/recompiled_image.h"
#include "generated_functions.h"
#include "hooks/guest_hook_report.h"
#include "rex/function_table.h"

namespace {

// Holds the one image record this program links to the values expected for its edition, then puts
// that record's function table to use. The record's own_game picks the row of expected values, so
// the same tests serve each listed edition. Later tests walk the table, look up the symbol names
// of its host functions, call the first one, and compare the table's bindings with the separate
// list of generated bodies.
struct EditionValues {
  cvn::GameId game;
  uint32_t code_base, code_size, image_base, image_size;
};

// The test below indexes this array by the numeric value of GameId, so the rows must stay in that
// order; comparing the game field catches a row out of place.
constexpr EditionValues kEditions[] = {
    {cvn::GameId::Cvn1, 0x82110000, 0x7418CC, 0x82000000, 0xCB0000},
    {cvn::GameId::Cvn1Gold, 0x82120000, 0x760ECC, 0x82000000, 0xD00000},
    {cvn::GameId::Cvn2, 0x821F0000, 0x8F2B70, 0x82000000, 0x1420000},
};

TEST(EditionImage, CarriesTheEditionsValuesAndItsTable) {
  const cvn::RecompiledImage& image = cvn::GetRecompiledImage();
  EXPECT_EQ(&image, &cvn::GetRecompiledImage()) << "one record per program";
  ASSERT_TRUE(image.own_game);
  const EditionValues& values = kEditions[uint32_t(*image.own_game)];
  EXPECT_EQ(values.game, *image.own_game);
  EXPECT_EQ(image.has_generated_code, 1);
  EXPECT_EQ(image.image.code_base, values.code_base);
  EXPECT_EQ(image.image.code_size, values.code_size);
  EXPECT_EQ(image.image.image_base, values.image_base);
  EXPECT_EQ(image.image.image_size, values.image_size);
  EXPECT_EQ(image.image.func_mappings, cvn::generated::kGuestFunctionTable);
  EXPECT_EQ(image.image.guest_crt_heap, 0u);
  EXPECT_EQ(image.image.reserved0, 0u);
  EXPECT_EQ(image.image.reserved1, 0u);
}

TEST(EditionImage, TableIsSortedEndedAndInsideTheCode) {
  const cvn::RecompiledImage& image = cvn::GetRecompiledImage();
  const rex::PPCFuncMapping* table = image.image.func_mappings;
  EXPECT_EQ(rex::CheckFuncMappings(table), "");
  const size_t count = rex::CountFuncMappings(table);
  ASSERT_GE(count, 2u);
  // The count leaves out the closing entry, so this index is the terminator itself.
  EXPECT_EQ(table[count].guest, 0u);
  EXPECT_EQ(table[count].host, nullptr);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_GE(table[i].guest, image.image.code_base);
    // The end is exclusive and summed in 64 bits so that it cannot wrap; for the first row it is
    // 0x82110000 + 0x7418CC = 0x828518CC.
    EXPECT_LT(table[i].guest, uint64_t(image.image.code_base) + image.image.code_size);
    EXPECT_NE(table[i].host, nullptr);
  }
}

TEST(EditionImage, GeneratedNamesResolveThroughTheSymbolTable) {
  const rex::PPCFuncMapping* table = cvn::GetRecompiledImage().image.func_mappings;
  for (size_t i = 0; i < rex::CountFuncMappings(table); ++i) {
    Dl_info info{};
    // dladdr can succeed with a null symbol name when it finds the object but no matching symbol,
    // so both are checked before the name is used.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(table[i].host), &info), 0);
    ASSERT_NE(info.dli_sname, nullptr) << "the program must be linked with -rdynamic";
    // A guest import thunk holds the host's import (__imp__VdSwap); every other entry its sub_.
    const std::string name = info.dli_sname;
    if (!name.starts_with("__imp__")) {
      EXPECT_EQ(name, fmt::format("sub_{:08X}", uint32_t(table[i].guest)));
    }
  }
}

TEST(EditionImage, TableEntriesCallTheirFunctions) {
  const rex::FunctionTable table(cvn::GetRecompiledImage().image.func_mappings);
  const rex::PPCFuncMapping& first = cvn::GetRecompiledImage().image.func_mappings[0];
  rex::PPCFunc* func = table.FindByGuest(uint32_t(first.guest));
  ASSERT_EQ(func, first.host);
  const uint32_t before = cvn::generated::g_placeholder_calls.load();
  rex::PPCContext ctx;
  // Not zero, so that the zero expected below can only come from the call.
  ctx.r3 = 99;
  func(ctx, nullptr);
  EXPECT_EQ(ctx.r3, 0u);
  EXPECT_EQ(cvn::generated::g_placeholder_calls.load(), before + 1);
}

// A run without hooks binds these bodies: each must be the body of a hooked guest function of
// the table, and every hook row but the import thunks (whose hooks call the kernel) has one.
TEST(EditionImage, GeneratedBodiesStandBesideTheHooksOfTheTable) {
  const cvn::RecompiledImage& image = cvn::GetRecompiledImage();
  ASSERT_NE(image.generated_bodies, nullptr);
  const rex::FunctionTable table(image.image.func_mappings);
  std::set<uint32_t> with_body;
  for (const rex::PPCFuncMapping* body = image.generated_bodies; body->guest != 0; ++body) {
    rex::PPCFunc* bound = table.FindByGuest(uint32_t(body->guest));
    EXPECT_NE(bound, nullptr) << fmt::format("{:08X}", uint32_t(body->guest));
    // A null lookup would pass this comparison too, which is why the line above checks for it.
    EXPECT_NE(bound, body->host) << fmt::format("{:08X} is bound to its own body", uint32_t(body->guest));
    with_body.insert(uint32_t(body->guest));
  }
  size_t rows_without = 0;
  for (const cvn::GuestHookEntry& row : cvn::ProgramGuestHookTable()) {
    // A symbol without an address becomes 0, which is never in the set because the loop above
    // stops at guest 0, so its row counts as having no body.
    if (!with_body.count(cvn::GuestSymbolAddress(row.symbol).value_or(0))) ++rows_without;
  }
  EXPECT_LE(rows_without, 3u) << "only the content close, enumerate and device selector thunks have none";
  ASSERT_TRUE(cvn::StandInGuestEntry().has_value());
  EXPECT_NE(table.FindByGuest(*cvn::StandInGuestEntry()), nullptr);
}

}  // namespace
