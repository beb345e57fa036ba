// Writes seed inputs for the three fuzz targets from the test fixture generators.
// Usage: hd_text_fuzz_seeds OUTPUT_FOLDER   (makes igb/, xmlb/, zip/ and rebuild/ inside it)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/font_archive.h"
#include "fixtures/igb_builder.h"
#include "fixtures/xmlb_writer.h"
#include "fixtures/zip_writer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using namespace cvn::fixtures;

// Each seed is built in memory by a fixture generator and written to a folder named after the
// reader it feeds. The folders are made on demand, so the seeds need no setup. The XML trees and
// the archive descriptions are filled in step by step, and the font description is reused from one
// seed to the next, so the order of its changes decides what each file holds.
void Write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  Write(out / "igb" / "atlas_2x2", BuildIgb(MakeAtlasIgbDesc({.width = 2, .height = 2})).bytes);
  Write(out / "igb" / "atlas_3x1_bpp1", BuildIgb(MakeAtlasIgbDesc({.width = 3, .height = 1, .bytes_per_pixel = 1})).bytes);

  XmlbElement list{"FONTFILES", {}, {}};
  list.children.push_back({"font", {{"data", "f"}, {"texture", "t"}, {"index", "0"}, {"language", "en"}}, {}});
  // A font below another element and without most attributes, so the list reader meets one that is
  // neither a direct child nor complete.
  list.children.push_back({"other", {{"x", "y"}}, {{"font", {{"data", "g"}}, {}}}});
  Write(out / "xmlb" / "font_list", WriteXmlb(list));
  XmlbElement table{"FONT_TABLE", {{"height", "24"}}, {}};
  table.children.push_back({"glyph", {{"num", "65"}, {"s", "0.25"}, {"t", "0"}, {"s2", "0.5"},
                                      {"t2", "1e-1"}, {"width", "10"}, {"height", "12"}}, {}});
  // Number spellings at the edges: infinity, a signed NaN, no digit before the point, a zero width
  // and a negative height.
  table.children.push_back({"glyph", {{"num", "66"}, {"s", "inf"}, {"t", "-nan"}, {"s2", ".5"},
                                      {"t2", "1"}, {"width", "0"}, {"height", "-1"}}, {}});
  Write(out / "xmlb" / "font_table", WriteXmlb(table));

  ZipDesc zip;
  zip.entries.push_back({.name = "a.txt", .data = BytesOf("hello hello hello"), .method = 8});
  // One entry is deflated (method 8) and one stored (method 0). The extra field moves the stored
  // data two bytes further from its header.
  zip.entries.push_back({.name = "B/c.bin", .data = BytesOf("stored"), .method = 0, .extra = "XY"});
  // With a comment, the end record's fixed fields no longer sit at the end of the file, so a
  // reader has to search for them.
  zip.comment = "comment";
  zip.trailing = "tail";
  Write(out / "zip" / "two_entries", BuildZip(zip).bytes);
  Write(out / "zip" / "empty", BytesOf(ZipEndRecord(0, 0, 0, 0)));

  // Small font archives: one atlas of two cells, stored and deflated.
  FontArchiveDesc fonts{{FixtureFont{.data = "f", .texture = "t", .index = "medium", .width = 64, .height = 32}}};
  fonts.atlas_method = 0;
  Write(out / "rebuild" / "one_font_stored", BuildFontArchive(fonts));
  fonts.atlas_method = 8;
  // The texture differs from the first font's "t" only in case. This font stays in the description
  // for the last seed too.
  fonts.fonts.push_back({.data = "g", .texture = "T", .index = "x", .width = 32, .height = 32});
  Write(out / "rebuild" / "two_fonts_shared", BuildFontArchive(fonts));
  // Its last entry's data, counted from its own local header, runs into the directory.
  Write(out / "rebuild" / "last_entry_into_directory", cvn::fixtures::BuildFontArchiveOverlappingItsDirectory(fonts));
  return 0;
}
