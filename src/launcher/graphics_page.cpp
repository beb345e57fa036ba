// The Graphics page: the graphics card, the render resolution, FSR 1 upscaling, anti-aliasing,
// multisampling, texture filtering and the first game's HD text.
#include <climits>

#include "launcher/settings_pages.h"
#include "qlx/settings_store.h"
#include "rex/cvar.h"
#include "settings/settings.h"

namespace cvn {

namespace {

constexpr const char* kDash = " \xE2\x80\x94 ";  // blank, U+2014, blank

// The picture width at scale 1; callers multiply it by the resolution scale.
uint32_t PictureWidth(uint32_t aspect) { return RenderWidth(AspectRatioRow(aspect)); }

}  // namespace

// Accepts an optional minus followed by digits and nothing else: empty text, "-", "+5", " 7" and
// "12a" all give no value.
std::optional<int32_t> ParseWholeNumber(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    // Stopping inside the loop keeps a long run of digits from overflowing the 64-bit value. The
    // limit is one above INT32_MAX so that "-2147483648" still gets through; the same digits
    // without the minus are refused by the range check after the loop.
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Matches the stored number against each adapter's own index, not its position in the list. Text
// that is no number, a negative number or an unlisted index selects the first adapter: "5" with
// adapters 0 and 1 listed in that order gives 0. Only an empty list gives -1.
int32_t ResolveAdapterChoice(std::string_view stored, const std::vector<GraphicsAdapter>& adapters) {
  if (adapters.empty()) return -1;
  const std::optional<int32_t> number = ParseWholeNumber(stored);
  if (number && *number >= 0) {
    for (const GraphicsAdapter& adapter : adapters) {
      if (adapter.index == static_cast<uint32_t>(*number)) return *number;
    }
  }
  return static_cast<int32_t>(adapters.front().index);
}

std::vector<qlx::ChoiceOption> AdapterOptions(const std::vector<GraphicsAdapter>& adapters) {
  std::vector<qlx::ChoiceOption> options;
  for (const GraphicsAdapter& adapter : adapters) {
    bool shared = false;
    // Comparing addresses keeps an adapter from matching itself. Two adapters with the same name
    // get their index appended, as in "Name (0)" and "Name (1)", so they can be told apart.
    for (const GraphicsAdapter& other : adapters) shared |= &other != &adapter && other.name == adapter.name;
    const std::string index = std::to_string(adapter.index);
    options.push_back({index, shared ? adapter.name + " (" + index + ")" : adapter.name});
  }
  return options;
}

std::string RenderResolutionLabel(int32_t scale, uint32_t aspect) {
  std::string label = scale == 1 ? std::string("Original") : std::to_string(scale) + "x";
  label += kDash + FormatResolution(PackResolution(PictureWidth(aspect) * scale, kRenderHeight * scale));
  // The hint belongs to one combination only, scale 2 with aspect row 0.
  if (scale == 2 && aspect == 0) label += std::string(kDash) + "Recommended for 1440p";
  return label;
}

// Returns one label per quality row, in table order, which DrawUpscalingRows relies on. The
// quality factor is applied to the unscaled picture and the result is then multiplied by the
// resolution scale, with scales below 2 counting as 1. A source of 640 by 360 at scale 2 is thus
// shown as 1280 by 720, with 640 by 360 in the brackets.
std::vector<std::string> UpscaleQualityLabels(uint32_t aspect, int32_t resolution_scale) {
  const uint32_t s = resolution_scale < 2 ? 1 : static_cast<uint32_t>(resolution_scale);
  std::vector<std::string> labels;
  for (const UpscaleQualityInfo& row : UpscaleQualityChoice) {
    const RenderSize game = UpscalerSourceSize(PictureWidth(aspect), UpscaleQualityRow(row.id).scale);
    std::string label = std::string(row.label) + kDash + FormatResolution(PackResolution(game.width * s, game.height * s));
    if (row.id != 0) label += " (game " + FormatResolution(PackResolution(game.width, game.height)) + ")";
    labels.push_back(std::move(label));
  }
  return labels;
}

// The answer is kept per adapter text, so the two callbacks run again only when that text changes;
// a different adapter list or render target path alone does not refresh it. The computed flag
// tells an unfilled cache from one filled for an empty text.
bool ShowMultisampling(MultisamplingCache& cache, std::string_view adapter_text,
                       const std::vector<GraphicsAdapter>& adapters, const std::function<bool(int32_t)>& supports_rov,
                       const std::function<std::string()>& render_target_path) {
  if (cache.computed && cache.adapter_text == adapter_text) return cache.show;
  cache.computed = true;
  cache.adapter_text = std::string(adapter_text);
  const int32_t index = ResolveAdapterChoice(adapter_text, adapters);
  const bool rov = supports_rov ? supports_rov(index) : false;
  const std::string path = render_target_path ? render_target_path() : std::string();
  // Hidden only if the path is "rov" and the adapter supports it. A missing callback counts as no
  // support or an empty path, so the row is shown.
  cache.show = !(path == "rov" && rov);
  return cache.show;
}

void SettingsPages::DrawGraphics(qlx::Ui& ui) {
  qlx::SettingsStore* store = ui.Settings();
  // DrawAdapterRow and DrawUpscalingRows use the store without testing it, so this check has to
  // stay ahead of them.
  if (store == nullptr) return;
  // Comes first because it may rewrite the stored adapter, which the multisampling test below
  // reads.
  DrawAdapterRow(ui);
  const uint32_t aspect = StoredAspectRatio(*store);
  std::vector<qlx::ChoiceOption> scales;
  for (int32_t s = 1; s <= 4; ++s) scales.push_back({std::to_string(s), RenderResolutionLabel(s, aspect)});
  ui.ChoiceCombo("Render resolution",
                 "Draws the game at a multiple of its own picture, then scales it to the window. Higher is sharper "
                 "and costs more GPU time. Window size is separate.",
                 keys::kResolutionScale, scales);
  DrawUpscalingRows(ui);
  ui.Choice("Anti-aliasing", "Smooths jagged edges after the frame is drawn. Extreme is softer but cleaner.",
            keys::kSwapPostEffect, {{"none", "Off"}, {"fxaa", "FXAA"}, {"fxaa_extreme", "FXAA Extreme"}}, 4);
  // A callback supplied in sources_ takes precedence; otherwise the adapter itself is queried. The
  // render target path is chosen the same way, with the flag as its fallback.
  const std::function<bool(int32_t)> rov =
      sources_.supports_rov ? sources_.supports_rov
                            : std::function<bool(int32_t)>([](int32_t index) { return AdapterSupportsRasterizerOrderedViews(index); });
  const std::function<std::string()> path =
      sources_.render_target_path ? sources_.render_target_path
                                  : std::function<std::string()>([] { return rex::cvar::GetFlagByName(keys::kRenderTargetPath); });
  if (ShowMultisampling(multisampling, store->Get(keys::kGraphicsAdapter, ""), sources_.adapters, rov, path)) {
    ui.Toggle("Multisampling",
              "Use 2\xC3\x97 MSAA for best performance. Try 4\xC3\x97 only if you see graphics problems with 2\xC3\x97.",
              keys::kMsaaCompatibility, "2\xC3\x97 MSAA", "4\xC3\x97 MSAA (Compatibility)");
  }
  // From 2 upwards a stored value v means 2 to the power of v - 1, so 3 is 4× and 5 is 16×. The
  // list goes from 0 straight to 2.
  ui.Choice("Texture filtering",
            "Anisotropic filtering keeps textures sharp at oblique angles. Game leaves it to the game.",
            keys::kAnisotropicOverride,
            {{"-1", "Game"}, {"0", "Off"}, {"2", "2\xC3\x97"}, {"3", "4\xC3\x97"}, {"4", "8\xC3\x97"}, {"5", "16\xC3\x97"}},
            6);
  // Without a game source the page assumes Cvn1Gold, so the HD Text row is shown.
  const GameId game = sources_.game ? sources_.game().id : GameId::Cvn1Gold;
  if (game == GameId::Cvn1 || game == GameId::Cvn1Gold) {
    ui.Toggle("HD Text",
              "Rebuilds in-game text and controller icons at higher resolution. Uses additional memory at higher "
              "render resolutions.",
              keys::kHdText, "Off", "On");
  }
  ui.EndRows();
}

// The stored choice is made concrete as soon as the page is shown, so what is saved names a
// listed adapter.
void SettingsPages::DrawAdapterRow(qlx::Ui& ui) {
  // With no adapters listed the stored choice stays untouched, and the -1 of ResolveAdapterChoice
  // is not saved.
  if (sources_.adapters.empty()) return;
  qlx::SettingsStore* store = ui.Settings();
  const std::string resolved = std::to_string(ResolveAdapterChoice(store->Get(keys::kGraphicsAdapter, ""), sources_.adapters));
  // Writes only on a difference, so drawing the page does not set the value again each frame.
  if (store->Get(keys::kGraphicsAdapter, "") != resolved) store->Set(keys::kGraphicsAdapter, resolved);
  ui.ChoiceCombo("Graphics card", "Selects which GPU renders the game and restarts the game window.",
                 keys::kGraphicsAdapter, resolved, AdapterOptions(sources_.adapters));
}

void SettingsPages::DrawUpscalingRows(qlx::Ui& ui) {
  ui.Choice("Upscaling",
            "AMD FSR 1 scales the game's picture to the window with sharper edges than plain scaling. Quality, "
            "Balanced and Performance draw the game at a lower resolution than the Render resolution, which costs "
            "less GPU time, and FSR 1 scales it up to the window.",
            keys::kUpscaler, {{"off", "Off"}, {"fsr", "AMD FSR 1"}}, 4);
  qlx::SettingsStore* store = ui.Settings();
  if (store->Value(keys::kUpscaler) != "fsr") return;
  const std::vector<std::string> labels = UpscaleQualityLabels(StoredAspectRatio(*store), store->Value(keys::kResolutionScale));
  std::vector<qlx::ChoiceOption> options;
  for (size_t i = 0; i < UpscaleQualityChoice.size(); ++i) {
    // Pairs key and label by position, so both must follow the order of UpscaleQualityChoice.
    options.push_back({std::string(UpscaleQualityChoice[i].key), labels[i]});
  }
  ui.ChoiceCombo("Upscaling quality",
                 "How far below the Render resolution the game draws before FSR 1 scales it to the window. Lower is "
                 "faster and softer, including the menus and HUD.",
                 keys::kUpscaleQuality, options);
}

}  // namespace cvn
