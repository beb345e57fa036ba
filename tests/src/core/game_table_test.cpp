/*
 * Pins the game table's contents and the lookups built on it. A game id doubles as its row's
 * index, so the order of the rows is part of the contract, and lookups by key, profile or index
 * lead to an id that then finds the row. Unknown text or an index past the end gives no id,
 * whereas the row lookup always needs a row to return and falls back to the first. Titles and
 * folders are derived from a row's fields.
 */
#include "core/game_table.h"

#include <gtest/gtest.h>

namespace cvn {
namespace {

TEST(GameTable, RowsInIdOrder) {
  ASSERT_EQ(kGameDefinitions.size(), 3u);
  for (uint32_t i = 0; i < kGameDefinitions.size(); ++i) {
    EXPECT_EQ(ToIndex(kGameDefinitions[i].id), i);
    // Compares addresses, not contents: the lookup must return the table's own row.
    EXPECT_EQ(&FindGameDefinition(kGameDefinitions[i].id), &kGameDefinitions[i]);
    EXPECT_EQ(kGameDefinitions[i].runtime_supported, 1u);
    EXPECT_EQ(kGameDefinitions[i].launcher_pages, 0x7Fu);
    EXPECT_EQ(kGameDefinitions[i].native_frame_rate, 30u);
  }
  const GameDefinition& gold = FindGameDefinition(GameId::Cvn1Gold);
  EXPECT_EQ(gold.key, "cvn1-gold");
  EXPECT_EQ(gold.title, "Corvane Gold Edition");
  EXPECT_EQ(gold.profile_id, "cvn-gold-x360");
  EXPECT_EQ(gold.extra_folder, "extracted");
  EXPECT_EQ(gold.folder_token, "cvn1_gold");
  EXPECT_EQ(gold.program_file, "corvane_cvn1_gold.exe");
  const GameDefinition& second = FindGameDefinition(GameId::Cvn2);
  EXPECT_EQ(second.title, "Corvane 2");
  EXPECT_EQ(second.native_interval_rate, 61u);
  EXPECT_EQ(second.host_frame_limiter, 1u);
  EXPECT_EQ(FindGameDefinition(GameId::Cvn1).native_interval_rate, 31u);
  EXPECT_EQ(FindGameDefinition(GameId::Cvn1).host_frame_limiter, 0u);
  EXPECT_TRUE(FindGameDefinition(GameId::Cvn1).extra_folder.empty());
}

TEST(GameTable, LookupsByKeyProfileAndIndex) {
  EXPECT_EQ(FindGameByKey("cvn1"), GameId::Cvn1);
  EXPECT_EQ(FindGameByKey("cvn1-gold"), GameId::Cvn1Gold);
  EXPECT_EQ(FindGameByKey("cvn2"), GameId::Cvn2);
  // Keys match exactly, including case.
  EXPECT_EQ(FindGameByKey("CVN2"), std::nullopt);
  EXPECT_EQ(FindGameByKey("cvn3"), std::nullopt);
  EXPECT_EQ(FindGameByKey(""), std::nullopt);
  EXPECT_EQ(FindGameByProfileId("cvn2-x360"), GameId::Cvn2);
  EXPECT_EQ(FindGameByProfileId("cvn-x360"), GameId::Cvn1);
  EXPECT_EQ(FindGameByProfileId("cvn3-x360"), std::nullopt);
  EXPECT_EQ(GameIdFromIndex(1), GameId::Cvn1Gold);
  // With three rows, 3 is the first index outside the table.
  EXPECT_EQ(GameIdFromIndex(3), std::nullopt);
  // An id outside the table never reads past it.
  EXPECT_EQ(&FindGameDefinition(static_cast<GameId>(7)), &kGameDefinitions[0]);
}

TEST(GameTable, TitlesFoldersAndVersion) {
  EXPECT_EQ(RecompiledTitle(FindGameDefinition(GameId::Cvn2)), "Corvane 2 Recompiled");
  // The folder uses the row's folder_token with an underscore, not its key "cvn1-gold". The
  // overload below takes the base path first.
  EXPECT_EQ(GameFolder(FindGameDefinition(GameId::Cvn1Gold), "/data/user"),
            std::filesystem::path("/data/user/cvn1_gold"));
  EXPECT_EQ(GameFolder(std::filesystem::path("/cache"), FindGameDefinition(GameId::Cvn2)),
            std::filesystem::path("/cache/cvn2"));
  EXPECT_EQ(PortVersion(), "0.1.0");
  // Both calls must return a reference to the same string, not to a temporary.
  EXPECT_EQ(&PortVersion(), &PortVersion());
}

}  // namespace
}  // namespace cvn
