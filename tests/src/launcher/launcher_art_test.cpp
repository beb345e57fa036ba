#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "launcher/launcher.h"
#include "rex/testing/capture_sink.h"
#include "rex/ui/immediate_drawer.h"

namespace {

namespace fs = std::filesystem;
using cvn::GameId;

// Packs an opaque colour with red in the lowest byte, the layout that the & 0xFF checks on the
// gradient rely on.
ImU32 Rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

TEST(LauncherGameColours, EachGameHasItsFamily) {
  struct Case {
    GameId id;
    uint32_t accent, hover, border;
  };
  // The last row is a value outside the named games and must get the same red family as Cvn1.
  const Case cases[] = {
      {GameId::Cvn1Gold, 0xC89A2B, 0xD7AA3A, 0xB68922},
      {GameId::Cvn2, 0x3B6FB6, 0x4A7DC3, 0x315F9C},
      {GameId::Cvn1, 0xD73A3A, 0xE14A4A, 0xC83232},
      {static_cast<GameId>(7), 0xD73A3A, 0xE14A4A, 0xC83232},
  };
  for (const Case& c : cases) {
    const qlx::Theme theme = cvn::GameTheme(c.id);
    // The table has no column for on_accent, so its expected value comes from the kit's own
    // derivation from the accent. Hover and border are compared with the table instead.
    const qlx::Theme expected_base = qlx::ThemeWithAccent(qlx::DefaultTheme(), cvn::ColourFromRgb(c.accent));
    // Colours are compared after packing to 8 bits a channel, so tiny float differences do not
    // matter.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(theme.accent), ImGui::ColorConvertFloat4ToU32(expected_base.accent));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(theme.on_accent), ImGui::ColorConvertFloat4ToU32(expected_base.on_accent));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(theme.accent_hovered),
              ImGui::ColorConvertFloat4ToU32(cvn::ColourFromRgb(c.hover)));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(theme.panel_border),
              ImGui::ColorConvertFloat4ToU32(cvn::ColourFromRgb(c.border)));
    EXPECT_EQ(theme.panel_border.w, 1.0f);
  }
}

TEST(LauncherHeaderGradient, TintsTheRightCornersWithTheAccent) {
  // White makes the arithmetic easy to follow: 255 * 0.22 = 56.1 gives 56, and 255 * 0.12 = 30.6
  // gives 30, where rounding would give 31.
  const cvn::HeaderGradient white = cvn::HeaderGradientFor(ImVec4(1, 1, 1, 1));
  EXPECT_EQ(white.top_left, Rgb(14, 18, 30));
  EXPECT_EQ(white.top_right, Rgb(56, 56, 56));
  EXPECT_EQ(white.bottom_right, Rgb(30, 30, 30));
  EXPECT_EQ(white.bottom_left, Rgb(8, 10, 18));
  // 0xD7 = 215: 215 * 0.22 = 47.3, 215 * 0.12 = 25.8 (truncated).
  const cvn::HeaderGradient red = cvn::HeaderGradientFor(cvn::ColourFromRgb(0xD73A3A));
  EXPECT_EQ(red.top_right & 0xFF, 47u);
  EXPECT_EQ(red.bottom_right & 0xFF, 25u);
}

TEST(LauncherHeaderArt, FilesFollowTheGame) {
  // Only paths are compared, so this folder need not exist.
  const fs::path exe = "/opt/corvane";
  EXPECT_EQ(cvn::HeaderArtPath(exe, GameId::Cvn1), exe / "assets/launcher/header-art-cvn1.png");
  EXPECT_EQ(cvn::HeaderArtPath(exe, GameId::Cvn1Gold), exe / "assets/launcher/header-art-cvn1-gold.png");
  EXPECT_EQ(cvn::HeaderArtPath(exe, GameId::Cvn2), exe / "assets/launcher/header-art-cvn2.png");
}

// Gives each test its own folder with the assets/launcher layout that HeaderArtPath expects, and a
// decoder whose calls are counted in decodes_.
class HeaderArtFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "cvn_header_art_XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "assets/launcher");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // cache looks for them.
  void Put(GameId id, const std::string& bytes) { std::ofstream(cvn::HeaderArtPath(root_, id)) << bytes; }

  // Decodes "good" as a 4 x 2 picture and everything else as nothing.
  cvn::HeaderArtCache::Decoder CountingDecoder() {
    // The count goes up before the bytes are judged, so a rejected file counts as well. The lambda
    // holds this, so it must not outlive the fixture.
    return [this](const uint8_t* bytes, size_t size, int* w, int* h) {
      ++decodes_;
      if (std::string(reinterpret_cast<const char*>(bytes), size) != "good") return std::vector<uint8_t>();
      *w = 4;
      *h = 2;
      // 4 x 2 pixels at four bytes each make 32 bytes; an empty vector is how a failed decode is
      // reported.
      return std::vector<uint8_t>(4 * 2 * 4, 0xFF);
    };
  }

  fs::path root_;
  int decodes_ = 0;
  rex::ui::ImmediateDrawer drawer_;
};

TEST_F(HeaderArtFolder, EachSlotLoadsOnceWhetherItWorkedOrNot) {
  Put(GameId::Cvn1, "good");
  Put(GameId::Cvn2, "broken");
  rex::testing::ScopedCapture capture("core");
  cvn::HeaderArtCache cache(&drawer_, root_, CountingDecoder());
  for (int i = 0; i < 3; ++i) {
    cache.LoadHeaderArt(GameId::Cvn1);
    cache.LoadHeaderArt(GameId::Cvn2);
    cache.LoadHeaderArt(GameId::Cvn1Gold);  // no file: nothing decoded, nothing logged
  }
  // Nine loads lead to two decodes, one for the good file and one for the broken one. Retrying the
  // broken file in each round would make four.
  EXPECT_EQ(decodes_, 2);
  int warnings = 0;
  for (const auto& record : capture.records()) {
    if (record.text.find("Launcher header art could not be decoded: ") == 0) {
      ++warnings;
      EXPECT_NE(record.text.find("header-art-cvn2.png"), std::string::npos);
      EXPECT_EQ(record.level, spdlog::level::warn);
      EXPECT_TRUE(record.ComesFrom("src/launcher")) << record.file;
      EXPECT_GT(record.line, 1);
    }
  }
  EXPECT_EQ(warnings, 1);
}

TEST_F(HeaderArtFolder, NoDrawerMeansNoPicture) {
  Put(GameId::Cvn1, "good");
  // The file is good, so only the null drawer can explain that the decoder is not called.
  cvn::HeaderArtCache cache(nullptr, root_, CountingDecoder());
  cache.LoadHeaderArt(GameId::Cvn1);
  EXPECT_EQ(decodes_, 0);
}

// The painter draws the gradient and the picture right-aligned, as tall as the header.
TEST_F(HeaderArtFolder, PainterPutsThePictureAtTheRight) {
  Put(GameId::Cvn1, "good");
  cvn::HeaderArtCache cache(&drawer_, root_, CountingDecoder());
  const auto painter = cache.LoadHeaderArt(GameId::Cvn1);
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Fetching the pixels builds the font atlas, which NewFrame() needs when no renderer has done
  // it. The pixels themselves are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const qlx::Theme theme = cvn::GameTheme(GameId::Cvn1);
  qlx::HeaderContext header;
  header.draw_list = list;
  header.min = ImVec2(0, 0);
  header.max = ImVec2(800, 92);
  header.theme = &theme;
  // The painter appends to the list, so its vertices are found by their offset from this size.
  const int before = list->VtxBuffer.Size;
  painter(header);
  // Four vertices of the gradient, four of the picture.
  ASSERT_EQ(list->VtxBuffer.Size - before, 8);
  // The first vertex of the picture is its top left corner. A height of 92 at aspect 2 makes it
  // 184 wide, so it starts at 800 - 184 = 616.
  const ImDrawVert& picture_min = list->VtxBuffer[before + 4];
  EXPECT_FLOAT_EQ(picture_min.pos.x, 800 - 92 * 2.0f);  // aspect 4 / 2
  EXPECT_FLOAT_EQ(picture_min.pos.y, 0);
  ImGui::EndFrame();
  ImGui::DestroyContext(context);
}

}  // namespace
