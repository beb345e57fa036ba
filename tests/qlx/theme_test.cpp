/*
 * Checks theme palettes, accent derivation and alpha scaling against fixed numbers, then font
 * loading against real and broken files. The font loading tests build a temporary folder of faces,
 * open a fresh ImGui context, load, and compare which pointers the fallback shares. Those pointers
 * belong to the current context's atlas, so the context must be made before the load and outlive
 * the checks. Without the DejaVu font on the machine, the loading tests skip and the data check
 * runs only its rejections.
 */
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "imgui_harness.h"
#include "qlx/fonts.h"
#include "qlx/theme.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

void ExpectColour(const ImVec4& actual, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(actual.x, r);
  EXPECT_FLOAT_EQ(actual.y, g);
  EXPECT_FLOAT_EQ(actual.z, b);
  EXPECT_FLOAT_EQ(actual.w, a);
}

TEST(ThemeTest, PalettesHoldTheirSlotsInOrder) {
  const Theme def = DefaultTheme();
  ExpectColour(def.background, 0.027f, 0.039f, 0.086f, 1);
  ExpectColour(def.popup, 0.075f, 0.11f, 0.212f, 0.99f);
  ExpectColour(def.accent, 0.545f, 0.835f, 0.314f, 1);
  ExpectColour(def.attention_mark, 1, 0.7f, 0.3f, 1);
  ExpectColour(def.Slot(9), 0.95f, 0.97f, 1, 1);

  const Theme navy = NavyTheme();
  ExpectColour(navy.Slot(0), 0.035f, 0.1f, 0.2f, 1);
  ExpectColour(navy.Slot(6), 1, 0.79f, 0.24f, 1);
  ExpectColour(navy.Slot(12), 0.588f, 0.322f, 0.078f, 1);

  const Theme graphite = GraphiteTheme();
  ExpectColour(graphite.Slot(5), 0.12f, 0.1f, 0.104f, 0.99f);
  ExpectColour(graphite.Slot(8), 1, 1, 1, 1);
  ExpectColour(graphite.Slot(13), 0.55f, 0.95f, 0.7f, 1);

  for (const Theme& theme : {def, navy, graphite}) ExpectColour(theme.panel_border, 0, 0, 0, 0);
  // Sixteen slots of four floats, 16 × 16 bytes, leave no room for padding or another field, which
  // keeps access by slot index in step with the named fields.
  EXPECT_EQ(sizeof(Theme), 256u);
}

TEST(ThemeTest, AccentDerivationLightensAndPicksReadableText) {
  struct Case {
    ImVec4 accent;
    ImVec4 hovered;
    ImVec4 on_accent;
  };
  // Hovered moves each channel, alpha included, 18% of the way to 1: 0.8 + 0.2 × 0.18 = 0.836, and
  // alpha 0.5 becomes 0.59. Text alpha on a light accent moves 88% of the way: 0.5 + 0.5 × 0.88 =
  // 0.94. The 0.44 grey sits just under the luminance limit, so it pins the white side.
  const Case cases[] = {
      // Light accent (luminance above 0.45): dark text, RGB × 0.12 with alpha raised to 1.
      {ImVec4(1, 0.8f, 0.2f, 1), ImVec4(1, 0.836f, 0.344f, 1), ImVec4(0.12f, 0.096f, 0.024f, 1)},
      {ImVec4(0.5f, 0.9f, 0.5f, 0.5f), ImVec4(0.59f, 0.918f, 0.59f, 0.59f), ImVec4(0.06f, 0.108f, 0.06f, 0.94f)},
      // Dark accent: white text.
      {ImVec4(0.2f, 0.3f, 0.9f, 1), ImVec4(0.344f, 0.426f, 0.918f, 1), ImVec4(1, 1, 1, 1)},
      {ImVec4(0.44f, 0.44f, 0.44f, 1), ImVec4(0.5408f, 0.5408f, 0.5408f, 1), ImVec4(1, 1, 1, 1)},
  };
  const Theme base = NavyTheme();
  for (const Case& c : cases) {
    const Theme theme = ThemeWithAccent(base, c.accent);
    ExpectColour(theme.accent, c.accent.x, c.accent.y, c.accent.z, c.accent.w);
    EXPECT_NEAR(theme.accent_hovered.x, c.hovered.x, 1e-5);
    EXPECT_NEAR(theme.accent_hovered.y, c.hovered.y, 1e-5);
    EXPECT_NEAR(theme.accent_hovered.z, c.hovered.z, 1e-5);
    EXPECT_NEAR(theme.accent_hovered.w, c.hovered.w, 1e-5);
    EXPECT_NEAR(theme.on_accent.x, c.on_accent.x, 1e-5);
    EXPECT_NEAR(theme.on_accent.y, c.on_accent.y, 1e-5);
    EXPECT_NEAR(theme.on_accent.z, c.on_accent.z, 1e-5);
    EXPECT_NEAR(theme.on_accent.w, c.on_accent.w, 1e-5);
    // Every other slot is the base's.
    for (int slot : {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15}) {
      // The list leaves out slots 6, 7 and 8, the three the derivation may change. Comparing bytes
      // demands exact copies, with no float tolerance.
      EXPECT_EQ(std::memcmp(&theme.Slot(slot), &base.Slot(slot), sizeof(ImVec4)), 0) << slot;
    }
  }
}

TEST(ThemeTest, ColorWithAlphaScalesOnlyAlpha) {
  // 0.5 × 255 is 127.5, which must round up to 128 rather than truncate to 127.
  EXPECT_EQ(ColorWithAlpha(ImVec4(1, 0, 0, 1), 0.5f), IM_COL32(255, 0, 0, 128));
  EXPECT_EQ(ColorWithAlpha(ImVec4(0, 1, 0, 0.5f), 0.0f), IM_COL32(0, 255, 0, 0));
  EXPECT_EQ(ColorWithAlpha(ImVec4(0, 0, 1, 1), 2.0f), IM_COL32(0, 0, 255, 255));  // saturates
}

// ---- Fonts --------------------------------------------------------------------------------

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs; dir_ is then empty
    // and nothing is removed.
    if (!fs::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char name[] = "/tmp/qlx-fonts-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void AddFace(const std::string& name) const { fs::copy_file(kDejaVu, dir_ / name); }
  void AddGarbage(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  Fonts Load() const {
    // Needs a current ImGui context. The names are in the order regular, semibold, bold, and a
    // test leaves a face out simply by not adding its file.
    Fonts fonts = LoadFontsFromFolder(dir_.string(), SystemFontFiles{"ui.ttf", "ui-semibold.ttf", "ui-bold.ttf"}, 20);
    // The atlas must still build with whatever was added.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_NE(pixels, nullptr);
    return fonts;
  }
  ImFontAtlas& Atlas() { return *ImGui::GetIO().Fonts; }

  fs::path dir_;
};

// A context whose atlas starts empty, as the drawer's font callback sees it.
struct EmptyAtlasContext {
  // CreateContext leaves an already current context in place, so the new one is made current
  // explicitly.
  EmptyAtlasContext() : context(ImGui::CreateContext()) { ImGui::SetCurrentContext(context); }
  // Frees the context's own atlas too, so Fonts loaded under it must not be used afterwards.
  ~EmptyAtlasContext() { ImGui::DestroyContext(context); }
  ImGuiContext* context;
};

TEST_F(FontLoadTest, AllThreeFacesLoadAndRegularBecomesTheDefault) {
  EmptyAtlasContext context;
  AddFace("ui.ttf");
  AddFace("ui-semibold.ttf");
  AddFace("ui-bold.ttf");
  const Fonts fonts = Load();
  ASSERT_NE(fonts.regular, nullptr);
  EXPECT_NE(fonts.semibold, fonts.regular);
  EXPECT_NE(fonts.bold, fonts.semibold);
  EXPECT_EQ(Atlas().Fonts.Size, 3);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.regular);
  EXPECT_FLOAT_EQ(fonts.size, 20.0f);
  EXPECT_FLOAT_EQ(fonts.regular->FontSize, 20.0f);
}

TEST_F(FontLoadTest, MissingFacesFallBackInOrder) {
  {
    EmptyAtlasContext context;
    AddFace("ui.ttf");
    AddFace("ui-bold.ttf");
    const Fonts fonts = Load();
    EXPECT_NE(fonts.bold, fonts.regular);
    EXPECT_EQ(fonts.semibold, fonts.bold);  // no semibold: the bold face
    EXPECT_EQ(Atlas().Fonts.Size, 2);
  }
  {
    EmptyAtlasContext context;
    // The folder outlives the first block's context, so ui.ttf is still there and only the bold
    // face has to go.
    fs::remove(dir_ / "ui-bold.ttf");
    const Fonts fonts = Load();
    EXPECT_EQ(fonts.bold, fonts.regular);  // no bold: the regular face
    EXPECT_EQ(fonts.semibold, fonts.regular);
  }
}

TEST_F(FontLoadTest, NoFacesUseImGuisDefaultFontForAll) {
  EmptyAtlasContext context;
  const Fonts fonts = Load();
  ASSERT_NE(fonts.regular, nullptr);
  EXPECT_EQ(Atlas().Fonts.Size, 1);
  EXPECT_EQ(fonts.semibold, fonts.regular);
  EXPECT_EQ(fonts.bold, fonts.regular);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.regular);
}

TEST_F(FontLoadTest, BrokenFontFilesCountAsMissingAndTheAtlasStillBuilds) {
  EmptyAtlasContext context;
  AddGarbage("ui.ttf", "this is not a font at all, just text");
  // A table directory that claims tables past the end of the file.
  std::string lying("\x00\x01\x00\x00\x00\x01\x00\x10\x00\x00\x00\x00", 12);
  // The explicit lengths keep the zero bytes, which would otherwise end the string early.
  lying += std::string("glyf\0\0\0\0\x7f\xff\xff\xff\x00\x00\x10\x00", 16);
  AddGarbage("ui-semibold.ttf", lying);
  AddGarbage("ui-bold.ttf", "");
  const Fonts fonts = Load();
  EXPECT_EQ(Atlas().Fonts.Size, 1);  // only ImGui's default font
  EXPECT_EQ(fonts.bold, fonts.regular);
}

TEST(FontDataTest, UsableFontDataIsChecked) {
  EXPECT_FALSE(IsUsableFontData({}));
  EXPECT_FALSE(IsUsableFontData(std::vector<unsigned char>(11, 0)));
  if (fs::exists(kDejaVu)) {
    std::ifstream in(kDejaVu, std::ios::binary);
    // The empty braces are the end-of-stream iterator, so the whole file is read.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(IsUsableFontData(bytes));
    bytes.resize(bytes.size() / 2);  // cut short: tables now reach past the end
    EXPECT_FALSE(IsUsableFontData(bytes));
  }
}

TEST(FontPathTest, FolderAndNameJoin) {
  EXPECT_EQ(FontPath("/fonts", "a.ttf"), "/fonts/a.ttf");
  EXPECT_EQ(FontPath("/fonts/", "a.ttf"), "/fonts/a.ttf");
  EXPECT_EQ(FontPath("", "a.ttf"), "a.ttf");
}

// The environment is shared by the whole process, so the variable is unset before the last check
// and does not leak into later tests. An empty value counts as unset.
TEST(FontPathTest, FolderComesFromTheEnvironmentWhenSet) {
  ::setenv("QLX_FONTS_DIR", "/opt/fonts", 1);
  EXPECT_EQ(SystemFontFolder(), "/opt/fonts/");
  ::setenv("QLX_FONTS_DIR", "", 1);
  EXPECT_EQ(SystemFontFolder(), "/usr/share/fonts/truetype/dejavu/");
  ::unsetenv("QLX_FONTS_DIR");
  EXPECT_EQ(SystemFontFolder(), "/usr/share/fonts/truetype/dejavu/");
}

TEST(FontFillTest, FrameFillsMissingFaces) {
  // Only the addresses of these fonts matter; nothing is loaded into them.
  ImFont a, b;
  struct Case {
    Fonts in;
    ImFont* regular;
    ImFont* semibold;
    ImFont* bold;
  };
  const Case cases[] = {
      {Fonts{nullptr, nullptr, nullptr, 0}, &a, &a, &a},
      {Fonts{nullptr, nullptr, &b, 0}, &a, &b, &b},
      {Fonts{nullptr, &b, nullptr, 0}, &a, &b, &b},
      {Fonts{&b, nullptr, nullptr, 0}, &b, &b, &b},
  };
  for (const Case& c : cases) {
    Fonts fonts = c.in;
    // Fills the copy in place. A missing semibold takes bold and a missing bold takes semibold
    // before either falls back to regular; the frame's font replaces only a missing regular.
    FillMissingFonts(fonts, &a);
    EXPECT_EQ(fonts.regular, c.regular);
    EXPECT_EQ(fonts.semibold, c.semibold);
    EXPECT_EQ(fonts.bold, c.bold);
  }
}

}  // namespace
}  // namespace qlx
