/*
 * Builds the launcher's colour sets and works out single colours from them. Three functions each
 * return a complete Theme by value, and ThemeWithAccent takes such a Theme and recolours its
 * accent slots. Nothing here keeps state, so the functions can be called in any order.
 */
#include "qlx/theme.h"

namespace qlx {
namespace {

const ImVec4 kClear(0.0f, 0.0f, 0.0f, 0.0f);

// Linear blend of all four channels, alpha included: `t` 0 gives `from`, 1 gives `to`. `t` is not
// clamped.
ImVec4 Mix(const ImVec4& from, const ImVec4& to, float t) {
  return ImVec4(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, from.z + (to.z - from.z) * t,
                from.w + (to.w - from.w) * t);
}

}  // namespace

Theme DefaultTheme() {
  // The values fill the slots by position, in the order Theme declares them, so a slot moved in
  // the header silently recolours every theme here. The last one is `panel_border`.
  return Theme{
      ImVec4(0.027f, 0.039f, 0.086f, 1.0f), ImVec4(0.055f, 0.082f, 0.165f, 1.0f),
      ImVec4(0.09f, 0.129f, 0.247f, 1.0f),  ImVec4(0.125f, 0.176f, 0.325f, 1.0f),
      ImVec4(0.153f, 0.212f, 0.384f, 1.0f), ImVec4(0.075f, 0.11f, 0.212f, 0.99f),
      ImVec4(0.545f, 0.835f, 0.314f, 1.0f), ImVec4(0.651f, 0.91f, 0.416f, 1.0f),
      ImVec4(0.035f, 0.09f, 0.031f, 1.0f),  ImVec4(0.95f, 0.97f, 1.0f, 1.0f),
      ImVec4(0.58f, 0.659f, 0.8f, 1.0f),    ImVec4(0.118f, 0.42f, 0.239f, 1.0f),
      ImVec4(0.49f, 0.318f, 0.09f, 1.0f),   ImVec4(0.55f, 0.95f, 0.7f, 1.0f),
      ImVec4(1.0f, 0.7f, 0.3f, 1.0f),       kClear,
  };
}

Theme NavyTheme() {
  return Theme{
      ImVec4(0.035f, 0.1f, 0.2f, 1.0f),    ImVec4(0.07f, 0.17f, 0.32f, 1.0f),
      ImVec4(0.12f, 0.27f, 0.49f, 1.0f),   ImVec4(0.18f, 0.37f, 0.64f, 1.0f),
      ImVec4(0.22f, 0.43f, 0.72f, 1.0f),   ImVec4(0.08f, 0.19f, 0.36f, 0.98f),
      ImVec4(1.0f, 0.79f, 0.24f, 1.0f),    ImVec4(1.0f, 0.62f, 0.2f, 1.0f),
      ImVec4(0.08f, 0.12f, 0.22f, 1.0f),   ImVec4(1.0f, 1.0f, 1.0f, 1.0f),
      ImVec4(0.66f, 0.76f, 0.91f, 1.0f),   ImVec4(0.11f, 0.431f, 0.282f, 1.0f),
      ImVec4(0.588f, 0.322f, 0.078f, 1.0f), ImVec4(0.47f, 0.9f, 0.63f, 1.0f),
      ImVec4(1.0f, 0.78f, 0.35f, 1.0f),    kClear,
  };
}

Theme GraphiteTheme() {
  return Theme{
      ImVec4(0.055f, 0.047f, 0.051f, 1.0f), ImVec4(0.098f, 0.082f, 0.086f, 1.0f),
      ImVec4(0.157f, 0.129f, 0.133f, 1.0f), ImVec4(0.212f, 0.173f, 0.176f, 1.0f),
      ImVec4(0.255f, 0.204f, 0.208f, 1.0f), ImVec4(0.12f, 0.1f, 0.104f, 0.99f),
      ImVec4(0.91f, 0.3f, 0.24f, 1.0f),     ImVec4(0.97f, 0.42f, 0.34f, 1.0f),
      ImVec4(1.0f, 1.0f, 1.0f, 1.0f),       ImVec4(0.97f, 0.95f, 0.94f, 1.0f),
      ImVec4(0.7f, 0.63f, 0.62f, 1.0f),     ImVec4(0.118f, 0.4f, 0.239f, 1.0f),
      ImVec4(0.52f, 0.3f, 0.08f, 1.0f),     ImVec4(0.55f, 0.95f, 0.7f, 1.0f),
      ImVec4(1.0f, 0.7f, 0.3f, 1.0f),       kClear,
  };
}

// The weights add up to 1, so white gives 1; alpha plays no part. The default accent gives about
// 0.74 and gets dark text, the graphite one about 0.43 and gets white.
float Luminance(const ImVec4& colour) { return 0.2126f * colour.x + 0.7152f * colour.y + 0.0722f * colour.z; }

Theme ThemeWithAccent(const Theme& base, const ImVec4& accent) {
  Theme theme = base;
  theme.accent = accent;
  // 18% of the way to white: a channel of 0.5 becomes 0.59.
  theme.accent_hovered = Mix(accent, ImVec4(1.0f, 1.0f, 1.0f, 1.0f), 0.18f);
  // Text on a light accent must be dark to stay readable; on a dark one, white.
  theme.on_accent = Luminance(accent) > 0.45f ? Mix(accent, ImVec4(0.0f, 0.0f, 0.0f, 1.0f), 0.88f)
                                               : ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
  return theme;
}

ImU32 ColorWithAlpha(const ImVec4& colour, float factor) {
  // The conversion clamps each channel to 0..1, so a large factor ends at opaque.
  return ImGui::ColorConvertFloat4ToU32(ImVec4(colour.x, colour.y, colour.z, colour.w * factor));
}

}  // namespace qlx
