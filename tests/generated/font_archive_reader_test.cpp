// The first game's own reader of its font archive, apart from the host's: what it takes from a
// sound archive, what it refuses, and that no broken byte makes it read outside its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../cvn1-common/font_archive_reader.h"
#include "fixtures/font_archive.h"
#include "fixtures/igb_builder.h"
#include "fixtures/xmlb_writer.h"
#include "fixtures/zip_writer.h"

namespace {

namespace fonts = cvn::generated::fonts;
using cvn::generated::frame::FontArchiveSeen;
using cvn::generated::frame::ReadFontArchiveContents;
using Bytes = std::vector<std::uint8_t>;

// Builds font archives in memory with the fixture writers and compares what the reader reports
// with the description each was built from. Sound input comes first, then single edits to an atlas
// or to the archive's description, each of which must be refused, the archive ones with an exact
// error text. The last tests go below the archive, handing documents straight to the font list,
// glyph table and atlas readers, with a record count that is too high and with bytes flipped or
// cut off.
TEST(StandInFontArchive, ReadsTheGamesArchiveWithDeflatedOrStoredAtlases) {
  // ZIP method 8 is deflate and 0 is stored, so both ways of holding an atlas must give the same
  // result.
  for (const std::uint16_t method : {8, 0}) {
    cvn::fixtures::FontArchiveDesc desc = cvn::fixtures::DefaultFontArchive();
    desc.atlas_method = method;
    const FontArchiveSeen seen = ReadFontArchiveContents(cvn::fixtures::BuildFontArchive(desc));
    EXPECT_EQ(seen.error, "") << "method " << method;
    ASSERT_EQ(seen.atlases.size(), desc.fonts.size()) << "method " << method;
    for (size_t i = 0; i < desc.fonts.size(); ++i) {
      // Painting the atlas again gives the expected glyph count, so it follows the description and
      // needs no constant here.
      const size_t glyphs = cvn::fixtures::PaintFontAtlas(desc.fonts[i]).glyphs.size();
      EXPECT_EQ(seen.atlases[i].texture, "textures/fonts/" + desc.fonts[i].texture + ".igb");
      EXPECT_EQ(seen.atlases[i].width, desc.fonts[i].width);
      EXPECT_EQ(seen.atlases[i].height, desc.fonts[i].height);
      EXPECT_EQ(seen.atlases[i].glyphs, glyphs);
      EXPECT_EQ(seen.atlases[i].drawn, glyphs);
    }
  }
}

// One edit to the bytes of a finished atlas file. The edits capture the test's locals by
// reference, so the cases must not outlive that test.
struct AtlasCase {
  const char* what;
  std::function<void(Bytes&)> breaks;
};

TEST(StandInFontArchive, TakesAnAtlasOnlyWhenEverySizeInItAddsUp) {
  using cvn::fixtures::GetLe32, cvn::fixtures::PutLe32;
  const cvn::fixtures::IgbDesc desc = cvn::fixtures::MakeAtlasIgbDesc({.width = 4, .height = 2});
  const cvn::fixtures::IgbBuilt built = cvn::fixtures::BuildIgb(desc);
  const std::uint64_t image_at = built.object_at[1];
  // Turns a field's slot into its byte position in the built file, so the edits below follow the
  // builder's layout.
  const auto field = [&](std::uint16_t slot) { return image_at + cvn::fixtures::IgbAtlasFieldOffset(desc, slot); };

  const std::optional<fonts::AtlasImage> sound = fonts::IgbAtlasReader(built.bytes).Image();
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->width, 4u);
  EXPECT_EQ(sound->height, 2u);
  // Four bytes a pixel: 4 * 4 = 16 bytes a row, and 16 * 2 rows = 32 bytes of image.
  EXPECT_EQ(sound->stride, 16u);
  EXPECT_EQ(sound->image_size, 32u);
  EXPECT_EQ(sound->pixels_at, built.memory_block_at[1]);

  // Each case upsets one thing and leaves the rest as built. A height of 3, for instance, needs 16
  // * 3 = 48 bytes while the image size still says 32.
  const AtlasCase cases[] = {
      {"a stride word left from another width", [&](Bytes& b) { PutLe32(b, field(19), 32); }},
      {"a width the stride does not match", [&](Bytes& b) { PutLe32(b, field(2), 8); }},
      {"a height the image size does not match", [&](Bytes& b) { PutLe32(b, field(3), 3); }},
      {"an image size the block does not have", [&](Bytes& b) { PutLe32(b, field(12), 48); }},
      {"a memory reference to an object entry", [&](Bytes& b) { PutLe32(b, field(13), 2); }},
      {"a memory reference past the order list", [&](Bytes& b) { PutLe32(b, field(13), 5); }},
      {"a pixel block longer than its directory entry says",
       [&](Bytes& b) { PutLe32(b, built.directory_entry_at[3] + 12, 33); }},
      {"a memory buffer length one byte long", [&](Bytes& b) { PutLe32(b, 24, GetLe32(b, 24) + 1); }},
      {"one byte after the last block", [&](Bytes& b) { b.push_back(0); }},
      {"the last byte cut", [&](Bytes& b) { b.pop_back(); }},
      {"another magic word", [&](Bytes& b) { PutLe32(b, 40, 0xFADB); }},
      {"a skipped section of length 3", [&](Bytes& b) { PutLe32(b, built.section_at[0], 3); }},
      {"an order list naming no entry", [&](Bytes& b) { b[built.order_list_at + 8] = 9; }},
      {"a second image", [&](Bytes& b) { PutLe32(b, built.object_at[0], GetLe32(b, image_at)); }},
  };
  for (const AtlasCase& c : cases) {
    // A fresh copy for each case, so that a refusal comes from this edit and not from an earlier
    // one.
    Bytes broken = built.bytes;
    c.breaks(broken);
    EXPECT_FALSE(fonts::IgbAtlasReader(broken).Image()) << c.what;
  }
}

// Unlike an atlas case, this edits the description before the ZIP is written, and it names the
// exact error the reader must give.
struct ArchiveCase {
  const char* what;
  std::function<void(cvn::fixtures::ZipDesc&)> breaks;
  std::string error;
};

TEST(StandInFontArchive, SaysWhichPartOfABrokenArchiveDoesNotRead) {
  // One text serves two faults, since a bad glyph table (entry 1) and a bad atlas (entry 2) are
  // reported alike.
  constexpr const char* kSmallAtlas = "textures/fonts/Font_Small.igb or its glyph table does not read";
  const auto table_with = [](std::string key, std::string value) {
    // Captured by value, because the returned function runs after the parameters are gone.
    return [key, value](cvn::fixtures::ZipDesc& zip) {
      // Sound as it stands: in the 128x64 atlas, 0.25 * 128 = 32 and 0.5 * 64 = 32 match the width
      // and height. An s2 of 1.5 would reach 192, past the right edge.
      cvn::fixtures::XmlbElement glyph{"glyph", {{"num", "65"}, {"s", "0"}, {"t", "0"}, {"s2", "0.25"},
                                                 {"t2", "0.5"}, {"width", "32"}, {"height", "32"}}, {}};
      // Only the named attribute changes; a key that is not in the list would leave the glyph
      // sound and the case without a fault.
      for (auto& [k, v] : glyph.attributes) v = k == key ? value : v;
      zip.entries[1].data = cvn::fixtures::WriteXmlb({"FONT_TABLE", {{"height", "32"}}, {glyph}});
    };
  };
  const ArchiveCase cases[] = {
      {"a font list whose CRC-32 does not match", [](auto& zip) { zip.entries[0].crc32 = 1; }, "no font list"},
      {"a font list one byte longer than its stream",
       [](auto& zip) { zip.entries[0].uncompressed_size = uint32_t(zip.entries[0].data.size() + 1); }, "no font list"},
      {"a font list one byte shorter than its stream",
       [](auto& zip) { zip.entries[0].uncompressed_size = uint32_t(zip.entries[0].data.size() - 1); }, "no font list"},
      {"an encrypted font list", [](auto& zip) { zip.entries[0].flags = 1; }, "no font list"},
      {"a stored font list whose two sizes differ",
       [](auto& zip) { zip.entries[0].method = 0, zip.entries[0].compressed_size = 10, zip.entries[0].uncompressed_size = 11; },
       "no font list"},
      {"a font without its texture",
       [](auto& zip) {
         zip.entries[0].data = cvn::fixtures::WriteXmlb({"FONTFILES", {}, {{"font", {{"data", "font_small"}}, {}}}});
       },
       "no font list"},
      {"an atlas of another method", [](auto& zip) { zip.entries[2].method = 12; }, kSmallAtlas},
      {"a glyph width with a plus sign", table_with("width", "+32"), kSmallAtlas},
      {"a glyph number below zero", table_with("num", "-1"), kSmallAtlas},
      {"a coordinate followed by a letter", table_with("s2", "0.25x"), kSmallAtlas},
      {"a glyph outside its atlas", table_with("s2", "1.5"), "glyph 65 of textures/fonts/Font_Small.igb lies outside its 128x64 atlas"},
  };
  for (const ArchiveCase& c : cases) {
    cvn::fixtures::ZipDesc zip = cvn::fixtures::FontArchiveZipDesc(cvn::fixtures::DefaultFontArchive());
    c.breaks(zip);
    EXPECT_EQ(ReadFontArchiveContents(cvn::fixtures::BuildZip(zip).bytes).error, c.error) << c.what;
  }
  // The end record of a ZIP directory takes at least 22 bytes, so 21 cannot hold one.
  EXPECT_EQ(ReadFontArchiveContents(Bytes(21, 0)).error, "no ZIP directory");
}

// A last element whose attribute records run past the document's end, while every record before
// them names a sound string: refused, without reading the missing record.
TEST(StandInFontArchive, RefusesAttributeRecordsPastTheDocumentsEnd) {
  // The count is only what the document claims; it holds one attribute record whatever is passed.
  const auto document = [](std::uint32_t count) {
    Bytes b(58);  // exactly: a read past the end leaves the allocation
    const auto put = [&](size_t at, std::uint32_t v) { cvn::fixtures::PutLe32(b, at, v); };
    put(0, 0x11B1);
    put(8, 24), put(12, 0xFFFFFFFF), put(16, 34), put(20, 0);  // the root, its one child at 34
    // Ten characters take in the closing zero, filling bytes 24 to 33 right up to the child at 34.
    std::copy_n("FONTFILES", 10, b.begin() + 24);
    put(34, 24), put(38, 0xFFFFFFFF), put(42, 0xFFFFFFFF), put(46, count);
    put(50, 24), put(54, 24);  // its one attribute record
    return b;
  };
  // With the true count the same bytes read, so the refusal below is due to the count alone: two
  // records of 8 bytes from 50 would end at 66, and the document ends at 58.
  EXPECT_TRUE(fonts::ReadFontList(document(1)));
  EXPECT_FALSE(fonts::ReadFontList(document(2)));
}

// Every byte of a small archive and of its documents flipped in turn, and every cut of them: the
// readers refuse or read, and never reach outside their input (the sanitizer passes see it).
TEST(StandInFontArchive, NoFlippedByteOrCutMakesItReadOutsideItsInput) {
  cvn::fixtures::FontArchiveDesc desc;
  // One small font keeps this affordable: each byte gives two variants and each variant is read
  // anew, so the work grows with the square of the size.
  desc.fonts = {{.data = "font_small", .texture = "Font_Small", .index = "small", .width = 64, .height = 32}};
  desc.atlas_method = 0;  // the documents deflated, the atlas stored: both ways of reading
  const cvn::fixtures::ZipDesc zip = cvn::fixtures::FontArchiveZipDesc(desc);
  const Bytes archive = cvn::fixtures::BuildZip(zip).bytes;
  const auto each_variant = [](const Bytes& bytes, const std::function<void(const Bytes&)>& read) {
    for (size_t at = 0; at < bytes.size(); ++at) {
      Bytes flipped = bytes;
      // Inverting all eight bits changes the byte whatever it held.
      flipped[at] ^= 0xFF;
      read(flipped);
      // The cuts run from empty input to one byte short of the whole. Each is a vector of its own,
      // so reading past the cut leaves its data.
      read(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(at)));
    }
  };
  // A flip may leave the archive readable, so the test only asks for no more atlases than the one
  // font described.
  each_variant(archive, [](const Bytes& b) { EXPECT_LE(ReadFontArchiveContents(b).atlases.size(), 1u); });
  // The entries hold the documents before packing, so these variants reach the parsers directly,
  // where a checksum mismatch in the archive could have stopped them.
  each_variant(zip.entries[0].data, [](const Bytes& b) { fonts::ReadFontList(b); });
  each_variant(zip.entries[1].data, [](const Bytes& b) { fonts::ReadGlyphTable(b); });
  each_variant(zip.entries[2].data, [](const Bytes& b) {
    if (const auto image = fonts::IgbAtlasReader(b).Image()) {
      // An atlas may still read after a flip, in a pixel for example; its pixel range must then
      // lie inside the bytes given.
      EXPECT_TRUE(fonts::Fits(b.size(), image->pixels_at, image->image_size));
    }
  });
}

}  // namespace
