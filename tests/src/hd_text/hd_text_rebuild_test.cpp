/*
 * Builds small font archives in memory, reshapes or damages single entries, and checks what
 * RebuildAtlases answers: an overlay with figures for each atlas, or an error text. A test edits
 * the archive's description first, since BuildZip then turns it into bytes, and Rebuild passes
 * those bytes on. Where the result itself is examined, Served joins the front of the archive to
 * the overlay, so that the outcome can be read again as an ordinary zip. Error texts are compared
 * whole, so a change of wording in the rebuild has to be made here too.
 */
#include "hd_text/hd_text_rebuild.h"

#include <gtest/gtest.h>

#include "fixtures/font_archive.h"
#include "fixtures/igb_builder.h"
#include "fixtures/zip_writer.h"
#include "hd_text/hd_text_igb.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using cvn::fixtures::AtlasIgb;
using cvn::fixtures::BuildFontArchive;
using cvn::fixtures::BuildZip;
using cvn::fixtures::DefaultFontArchive;
using cvn::fixtures::FixtureFont;
using cvn::fixtures::FontArchiveDesc;
using cvn::fixtures::FontArchiveZipDesc;
using cvn::fixtures::FontListXmlb;
using cvn::fixtures::kFontListEntry;
using cvn::fixtures::ZipDesc;
using cvn::fixtures::ZipEntryDesc;
using cvn::hd_text::ParseIgbImage;
using cvn::hd_text::RebuildAtlases;
using cvn::hd_text::RebuildResult;
using cvn::zip::MemoryRangeReader;

RebuildResult Rebuild(const std::vector<std::uint8_t>& archive, unsigned factor,
                      std::string_view list = kFontListEntry) {
  return RebuildAtlases(MemoryRangeReader(archive), archive.size(), list, factor);
}

// The built bytes are a temporary that is gone once this returns. Tests that need the archive
// afterwards, to pass it to Served, build it themselves and call the overload above.
RebuildResult Rebuild(const ZipDesc& desc, unsigned factor) { return Rebuild(BuildZip(desc).bytes, factor); }

// Bytes below overlay.base come from the archive and all later ones from the overlay, so a base of
// 1000 and an overlay of 300 bytes give 1300 bytes however long the archive was. The base must not
// lie beyond the archive's end.
std::vector<std::uint8_t> Served(const std::vector<std::uint8_t>& archive, const cvn::zip::Overlay& overlay) {
  std::vector<std::uint8_t> served(archive.begin(), archive.begin() + std::ptrdiff_t(overlay.base));
  served.resize(served.size() + overlay.size());
  // Read counts its offset from the overlay's own start, so offset 0 pairs with the span that
  // begins at the base.
  overlay.Read(0, std::span<std::uint8_t>(served).subspan(std::size_t(overlay.base)));
  return served;
}

// Compares names exactly, case included, and returns the first match or null. The pointer leads
// into desc.entries, so adding or erasing entries can invalidate it.
ZipEntryDesc* FindEntry(ZipDesc& desc, std::string_view name) {
  for (auto& e : desc.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// An archive of one font whose atlas is a width x height picture of one opaque colour.
ZipDesc OneFontArchive(std::uint32_t width, std::uint32_t height, std::string index = "small") {
  // The font is declared as 32 x 32 whatever size is asked for; only the contents of its atlas
  // entry follow the parameters.
  FontArchiveDesc desc{{FixtureFont{.data = "f", .texture = "T", .index = std::move(index), .width = 32, .height = 32}}};
  ZipDesc zip = FontArchiveZipDesc(desc);
  FindEntry(zip, "textures/fonts/T.igb")->data =
      AtlasIgb(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200));
  return zip;
}

TEST(RebuildAtlases, RebuildsEveryAtlasOfTheFixtureArchive) {
  const std::vector<std::uint8_t> archive = BuildFontArchive(DefaultFontArchive());
  for (unsigned factor : {2u, 4u}) {
    const RebuildResult result = Rebuild(archive, factor);
    ASSERT_TRUE(result.overlay) << result.error;
    EXPECT_EQ(result.error, "");
    // One replacement for each of the three fonts; the atlases below come in the order of the font
    // list.
    EXPECT_EQ(result.overlay->replaced, 3u);
    ASSERT_EQ(result.atlases.size(), 3u);
    EXPECT_EQ(result.atlases[0].texture, "Font_Small");
    EXPECT_EQ(result.atlases[1].width, 256 * factor);
    EXPECT_EQ(result.atlases[2].height, 128 * factor);
    EXPECT_EQ(result.atlases[1].factor, factor);
    EXPECT_EQ(result.atlases[1].stats.button_glyphs, 4u);  // only "medium" has icons
    EXPECT_EQ(result.atlases[0].stats.button_glyphs + result.atlases[2].stats.icon_glyphs, 0u);

    const std::vector<std::uint8_t> served = Served(archive, *result.overlay);
    const auto reader = MemoryRangeReader(served);
    const auto directory = cvn::zip::ReadCentralDirectory(reader, served.size());
    ASSERT_TRUE(directory);
    // The name is given in lower case while the archive has Font_Large.igb, so this lookup also
    // depends on the zip reader's FindEntry ignoring case.
    const auto atlas = cvn::zip::ReadEntry(reader, *cvn::zip::FindEntry(directory->entries, "textures/fonts/font_large.igb"));
    ASSERT_TRUE(atlas);
    const auto layout = ParseIgbImage(*atlas);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, 256 * factor);
    EXPECT_EQ(layout->height, 128 * factor);
    // An entry that was not replaced must still be reachable through the directory the overlay
    // supplies.
    const auto readme = cvn::zip::ReadEntry(reader, *cvn::zip::FindEntry(directory->entries, "ui/readme.txt"));
    ASSERT_TRUE(readme);
    EXPECT_EQ(std::string(readme->begin(), readme->end()), "not a font\n");
  }
}

TEST(RebuildAtlases, ErrorTexts) {
  const std::vector<std::uint8_t> good = BuildFontArchive(DefaultFontArchive());
  // Refuses every read. With factors 1 and 0 the answer is still the one about the resolution,
  // which shows that the factor is judged before the archive is touched.
  const cvn::zip::RangeReader failing = [](std::uint64_t, std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(RebuildAtlases(failing, 1000, kFontListEntry, 1).error, "render resolution 1x needs no rebuilt atlases");
  EXPECT_EQ(RebuildAtlases(failing, 1000, kFontListEntry, 0).error, "render resolution 1x needs no rebuilt atlases");
  EXPECT_EQ(RebuildAtlases(failing, 1000, kFontListEntry, 2).error, "the archive's central directory could not be read");
  EXPECT_EQ(Rebuild(std::vector<std::uint8_t>(500, 7), 2).error, "the archive's central directory could not be read");
  EXPECT_EQ(Rebuild(good, 2, "ui/fonts/other.xmlb").error, "no font list in ui/fonts/other.xmlb");

  ZipDesc empty_list = FontArchiveZipDesc(DefaultFontArchive());
  FindEntry(empty_list, kFontListEntry)->data = FontListXmlb({});
  // A list without fonts, a list that does not parse and a missing list all end in the same text.
  EXPECT_EQ(Rebuild(empty_list, 2).error, std::string("no font list in ") + kFontListEntry);
  ZipDesc bad_list = FontArchiveZipDesc(DefaultFontArchive());
  FindEntry(bad_list, kFontListEntry)->data = {1, 2, 3};
  EXPECT_EQ(Rebuild(bad_list, 2).error, std::string("no font list in ") + kFontListEntry);

  // The table of the second font is missing: the message names its texture, not the table.
  ZipDesc no_table = FontArchiveZipDesc(DefaultFontArchive());
  std::erase_if(no_table.entries, [](const ZipEntryDesc& e) { return e.name == "ui/fonts/font_medium.xmlb"; });
  RebuildResult r = Rebuild(no_table, 2);
  EXPECT_EQ(r.error, "font Font_Medium is not a single RGBA atlas with a font table");
  EXPECT_FALSE(r.overlay);

  ZipDesc three_bytes = FontArchiveZipDesc(DefaultFontArchive());
  // Three bytes per pixel make a well-formed image that is still not RGBA.
  auto desc = cvn::fixtures::MakeAtlasIgbDesc({.width = 8, .height = 8, .bytes_per_pixel = 3});
  FindEntry(three_bytes, "textures/fonts/Font_Large.igb")->data = cvn::fixtures::BuildIgb(desc).bytes;
  EXPECT_EQ(Rebuild(three_bytes, 2).error, "font Font_Large is not a single RGBA atlas with a font table");

  ZipDesc not_igb = FontArchiveZipDesc(DefaultFontArchive());
  FindEntry(not_igb, "textures/fonts/Font_Small.igb")->data = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(Rebuild(not_igb, 4).error, "font Font_Small is not a single RGBA atlas with a font table");

  ZipDesc corrupt = FontArchiveZipDesc(DefaultFontArchive());
  // The contents stay intact but no longer agree with the recorded checksum, so reading the entry
  // fails and the font is reported like one with a wrong format.
  FindEntry(corrupt, "textures/fonts/Font_Small.igb")->crc32 = 0x12345678;
  EXPECT_EQ(Rebuild(corrupt, 4).error, "font Font_Small is not a single RGBA atlas with a font table");

  // One colour everywhere: no two tones. An earlier font's failure comes before a later one's.
  EXPECT_EQ(Rebuild(OneFontArchive(16, 16), 2).error, "font T has no two-tone text glyphs");
  ZipDesc two = OneFontArchive(16, 16);
  // Entry 0 is the font list. Its second font has no atlas in the archive, which would be an error
  // of its own if the first font did not fail before it.
  two.entries[0].data = FontListXmlb({FixtureFont{.data = "f", .texture = "T"}, FixtureFont{.data = "f", .texture = "missing"}});
  r = Rebuild(two, 2);
  EXPECT_EQ(r.error, "font T has no two-tone text glyphs");
  EXPECT_TRUE(r.atlases.empty());
}

// Width and height are tried separately on both sides of the limit: 4096 x 2 and 2048 x 4 give
// exactly 8192 and pass, while 4097 x 2 = 8194 and 2049 x 4 = 8196 are refused.
TEST(RebuildAtlases, TheSizeLimitIsEightThousandOneHundredNinetyTwoPixels) {
  const struct {
    std::uint32_t width, height;
    unsigned factor;
    bool too_large;
  } cases[] = {{4096, 1, 2, false}, {4097, 1, 2, true}, {2048, 1, 4, false}, {2049, 1, 4, true},
               {1, 4096, 2, false}, {1, 4097, 2, true}, {1, 2048, 4, false}, {1, 2049, 4, true}};
  for (const auto& c : cases) {
    const RebuildResult r = Rebuild(OneFontArchive(c.width, c.height), c.factor);
    // A one-pixel-high atlas has no interior pixel, so one within the limit fails later.
    EXPECT_EQ(r.error, c.too_large ? "font T would exceed the texture size limit" : "font T has no two-tone text glyphs")
        << c.width << "x" << c.height << " at x" << c.factor;
  }
}

// The archive entry limit leaves the largest atlas (8192 x 8192 at x4) the room of its IGB
// archive's other bytes; an archive needing more, or a stored atlas over the limit, is refused
// with that reason before anything is enlarged.
TEST(RebuildAtlases, AnAtlasArchiveOverTheEntryLimitIsRefusedAsSuch) {
  // Enlarged four times, this side lands exactly on the texture limit, so that check passes and
  // the entry size is left as the reason for the refusal.
  constexpr std::uint32_t kSide = cvn::hd_text::kMaxAtlasSide / 4;
  const std::uint64_t room = cvn::hd_text::kAtlasArchiveRoom;
  auto igb = cvn::fixtures::MakeAtlasIgbDesc({.width = kSide, .height = kSide});
  igb.memory_blocks[2].assign(room, 0x99);  // the palette block takes all the room on its own
  // The directory entry has to state the same size as the block filled above, or the image would
  // fail to parse before its size is weighed.
  igb.directory[4].body = cvn::fixtures::IgbMemoryDirEntryBody(static_cast<std::uint32_t>(room));
  ZipDesc crowded = OneFontArchive(16, 16);
  ZipEntryDesc* atlas = FindEntry(crowded, "textures/fonts/T.igb");
  atlas->data = cvn::fixtures::BuildIgb(igb).bytes;
  // Method 0 stores the entry without compression.
  atlas->method = 0;
  EXPECT_EQ(Rebuild(crowded, 4).error, "font T would exceed the archive's entry size limit");

  ZipDesc declared = OneFontArchive(16, 16);
  constexpr auto kOverLimit = static_cast<std::uint32_t>(cvn::zip::kMaxEntryBytes + 1);
  // Only the declared size is raised, to one byte over the limit; the data stays small. The
  // refusal therefore rests on the header's number, and its text says "is over" where the enlarged
  // case says "would exceed".
  FindEntry(declared, "textures/fonts/T.igb")->uncompressed_size = kOverLimit;
  EXPECT_EQ(Rebuild(declared, 2).error, "font T is over the archive's entry size limit");
}

// Four listed fonts lead to two atlases. The result reports the texture as the first font spells
// it, while the served directory keeps the archive's own spelling.
TEST(RebuildAtlases, FontsSharingATextureRebuildItOnceUnderTheDirectorySpelling) {
  FontArchiveDesc desc = DefaultFontArchive();
  ZipDesc zip = FontArchiveZipDesc(desc);
  // Upper case and backslashes differ from the path built out of the list, so the match must
  // ignore both differences.
  FindEntry(zip, "textures/fonts/Font_Small.igb")->name = "TEXTURES\\Fonts\\FONT_SMALL.igb";
  // The second and third names reach the same atlas; their tables do not exist and are never read.
  zip.entries[0].data = FontListXmlb({desc.fonts[0], FixtureFont{.data = "absent", .texture = "font_small"},
                                      FixtureFont{.data = "absent2", .texture = "FONT_SMALL"}, desc.fonts[1]});
  const std::vector<std::uint8_t> archive = BuildZip(zip).bytes;
  const RebuildResult r = Rebuild(archive, 2);
  ASSERT_TRUE(r.overlay) << r.error;
  EXPECT_EQ(r.overlay->replaced, 2u);
  ASSERT_EQ(r.atlases.size(), 2u);
  EXPECT_EQ(r.atlases[0].texture, "Font_Small");
  EXPECT_EQ(r.atlases[1].texture, "Font_Medium");
  const std::vector<std::uint8_t> served = Served(archive, *r.overlay);
  const auto directory = cvn::zip::ReadCentralDirectory(MemoryRangeReader(served), served.size());
  ASSERT_TRUE(directory);
  EXPECT_TRUE(std::any_of(directory->entries.begin(), directory->entries.end(),
                          [](const auto& e) { return e.name == "TEXTURES\\Fonts\\FONT_SMALL.igb"; }));
}

TEST(RebuildAtlases, OnlyTheIndexMediumGetsTheIcons) {
  // The index must equal "medium" exactly: another case, a trailing space or a missing letter
  // gives no icons.
  for (const auto& [index, buttons] : {std::pair{"medium", 4u}, std::pair{"Medium", 0u}, std::pair{"medium ", 0u},
                                       std::pair{"mediu", 0u}}) {
    // The fixture draws icons for every index, so a count of 0 comes from the index and not from
    // an atlas without icons.
    FontArchiveDesc desc{{FixtureFont{.data = "m", .texture = "M", .index = index, .width = 256, .height = 64,
                                      .icons = true}}};
    const RebuildResult r = Rebuild(BuildFontArchive(desc), 2);
    // Without the icons the atlas is still rebuilt; a different index is no error.
    ASSERT_EQ(r.atlases.size(), 1u) << index << ": " << r.error;
    EXPECT_EQ(r.atlases[0].stats.button_glyphs, buttons) << index;
    EXPECT_EQ(r.atlases[0].stats.icon_glyphs, buttons ? 1u : 0u) << index;
  }
}

}  // namespace
