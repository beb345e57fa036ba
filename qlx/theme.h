#pragma once

#include <imgui.h>

namespace qlx {

// The launcher's sixteen colour slots (RGBA floats in 0..1). Slot order is part of the
// interface: launcher configurations build themes slot by slot.
struct Theme {
  ImVec4 background;
  ImVec4 panel;
  ImVec4 control;
  ImVec4 control_hovered;
  ImVec4 control_active;
  ImVec4 popup;
  ImVec4 accent;
  ImVec4 accent_hovered;
  ImVec4 on_accent;
  ImVec4 text;
  ImVec4 text_muted;
  ImVec4 ready_fill;
  ImVec4 attention_fill;
  ImVec4 ready_mark;
  ImVec4 attention_mark;
  ImVec4 panel_border;  // no border while its alpha is 0

  static constexpr int kSlotCount = 16;
  ImVec4& Slot(int index) { return (&background)[index]; }
  const ImVec4& Slot(int index) const { return (&background)[index]; }
};
static_assert(sizeof(Theme) == Theme::kSlotCount * sizeof(ImVec4), "slots must be packed");

Theme DefaultTheme();
Theme NavyTheme();
Theme GraphiteTheme();

// `base` with the accent slots (accent, accent_hovered, on_accent) derived from one colour.
Theme ThemeWithAccent(const Theme& base, const ImVec4& accent);

// Relative luminance of the colour's RGB (Rec. 709 weights).
float Luminance(const ImVec4& colour);

// The colour with its alpha multiplied by `factor`, packed as ImGui packs colours.
ImU32 ColorWithAlpha(const ImVec4& colour, float factor);

}  // namespace qlx
