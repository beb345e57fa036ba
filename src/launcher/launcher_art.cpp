// Each game's look in the launcher: its accent colours and the header picture over a tinted
// gradient.
#include <cmath>
#include <fstream>
#include <iterator>

#include "launcher/launcher.h"
#include "rex/logging.h"
#include "rex/ui/immediate_drawer.h"

namespace cvn {

namespace {

ImU32 Opaque(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// Truncates instead of rounding: 1.0 at factor 0.22 is 56.1 and becomes 56. Nothing is clamped, so
// value times factor has to stay within 0 to 1 to fit a colour byte.
int ScaledComponent(float value, float factor) { return static_cast<int>(std::trunc(value * factor * 255.0f)); }

ImU32 ScaledAccent(const ImVec4& accent, float factor) {
  return Opaque(ScaledComponent(accent.x, factor), ScaledComponent(accent.y, factor),
                ScaledComponent(accent.z, factor));
}

// Nullopt means the file could not be opened; an empty file gives an empty vector, which Load
// still passes to the decoder.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

GameColours GameColoursFor(GameId id) {
  switch (id) {
    case GameId::Cvn1Gold:
      return {0xC89A2B, 0xD7AA3A, 0xB68922};
    case GameId::Cvn2:
      return {0x3B6FB6, 0x4A7DC3, 0x315F9C};
    default:
      return {0xD73A3A, 0xE14A4A, 0xC83232};
  }
}

// Each byte is shifted down, masked and divided by 255: 0x3B6FB6 becomes about 0.231, 0.435,
// 0.714. Alpha is always 1.
ImVec4 ColourFromRgb(uint32_t rgb) {
  return ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f);
}

qlx::Theme GameTheme(GameId id) {
  const GameColours colours = GameColoursFor(id);
  qlx::Theme theme = qlx::ThemeWithAccent(qlx::DefaultTheme(), ColourFromRgb(colours.accent));
  // Set after ThemeWithAccent, so the game's own shades replace whatever that call put in these
  // two fields.
  theme.accent_hovered = ColourFromRgb(colours.accent_hovered);
  theme.panel_border = ColourFromRgb(colours.panel_border);
  return theme;
}

HeaderGradient HeaderGradientFor(const ImVec4& accent) {
  // Only the right-hand corners take the accent; the left ones are fixed. For accent 0x3B6FB6 the
  // top right becomes 12, 24, 40.
  return {Opaque(14, 18, 30), ScaledAccent(accent, 0.22f), ScaledAccent(accent, 0.12f), Opaque(8, 10, 18)};
}

// Any id other than the two named takes the last file, just as GameColoursFor sends such ids to
// its default colours.
std::filesystem::path HeaderArtPath(const std::filesystem::path& exe_folder, GameId id) {
  const char* name = id == GameId::Cvn1Gold ? "header-art-cvn1-gold.png"
                     : id == GameId::Cvn2   ? "header-art-cvn2.png"
                                            : "header-art-cvn1.png";
  return exe_folder / "assets" / "launcher" / name;
}

std::function<void(const qlx::HeaderContext&)> LauncherHeader(ImTextureID texture, float aspect) {
  // The closure copies the texture id, not the texture, so the cache that owns the picture must
  // outlive the painter.
  return [texture, aspect](const qlx::HeaderContext& context) {
    if (context.draw_list == nullptr) return;
    const ImVec4 accent = context.theme != nullptr ? context.theme->accent : qlx::DefaultTheme().accent;
    const HeaderGradient gradient = HeaderGradientFor(accent);
    context.draw_list->AddRectFilledMultiColor(context.min, context.max, gradient.top_left, gradient.top_right,
                                               gradient.bottom_right, gradient.bottom_left);
    if (texture == nullptr) return;
    const float height = context.max.y - context.min.y;
    // The height fills the header and the width follows from the aspect: 90 high at aspect 4
    // starts 360 left of the right edge. It is drawn after the gradient so that it lies on top.
    context.draw_list->AddImage(texture, ImVec2(context.max.x - height * aspect, context.min.y), context.max);
  };
}

struct HeaderArtCache::Slot {
  // Means that a load was tried, not that it succeeded; a null texture beside it records a
  // failure.
  bool loaded = false;
  std::unique_ptr<rex::ui::ImmediateTexture> texture;
};

HeaderArtCache::HeaderArtCache(rex::ui::ImmediateDrawer* drawer, std::filesystem::path exe_folder, Decoder decoder)
    : drawer_(drawer), exe_folder_(std::move(exe_folder)), decoder_(std::move(decoder)) {
  if (!decoder_) decoder_ = rex::ui::DecodeImageRGBA;
  for (uint32_t i = 0; i < kGameCount; ++i) slots_.push_back(std::make_unique<Slot>());
}

// Defined here because destroying the slots needs the complete Slot type, which the header only
// declares.
HeaderArtCache::~HeaderArtCache() = default;

void HeaderArtCache::Load(GameId id, Slot& slot) {
  // Set before the early returns, so a missing file is not looked for again on each call.
  slot.loaded = true;
  if (drawer_ == nullptr) return;
  const std::filesystem::path path = HeaderArtPath(exe_folder_, id);
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return;
  int width = 0;
  int height = 0;
  // Counts decoder calls only; a null drawer or an unreadable file returns before this.
  ++decode_count_;
  const std::vector<uint8_t> pixels = decoder_(bytes->data(), bytes->size(), &width, &height);
  std::unique_ptr<rex::ui::ImmediateTexture> texture;
  // The texture is created from raw RGBA bytes, so the buffer must hold four per pixel: 800×90
  // needs 288000. Widening to size_t before multiplying keeps large dimensions from overflowing
  // int.
  if (width >= 1 && height >= 1 && !pixels.empty() &&
      pixels.size() >= static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    texture = drawer_->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                     rex::ui::ImmediateTextureFilter::kLinear, false, pixels.data());
  } else {
    REXLOG_IN("core", spdlog::level::warn, "cvn::(anonymous namespace)::LoadHeaderArt",
              "Launcher header art could not be decoded: {}", path.string());
  }
  slot.texture = std::move(texture);
}

std::function<void(const qlx::HeaderContext&)> HeaderArtCache::LoadHeaderArt(GameId id) {
  // An id out of range shares slot 0 instead of indexing past the vector.
  const uint32_t index = ToIndex(id) < kGameCount ? ToIndex(id) : 0;
  Slot& slot = *slots_[index];
  if (!slot.loaded) Load(id, slot);
  if (slot.texture == nullptr) return LauncherHeader(nullptr, kNoArtAspect);
  // Load creates textures only from a width and height of at least 1.
  const float aspect = static_cast<float>(slot.texture->width()) / static_cast<float>(slot.texture->height());
  return LauncherHeader(slot.texture->imgui_id(), aspect);
}

}  // namespace cvn
