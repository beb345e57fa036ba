// The controller's face-button icons (A, B, X, Y on a round button) drawn anew at the enlarged
// size from signed distances, with the position, size and colours measured on the game's icon.
#pragma once

#include <cstdint>
#include <optional>

#include "hd_text/hd_text_resample.h"

namespace cvn::hd_text {

inline constexpr std::uint8_t kButtonLetterA = 0;
inline constexpr std::uint8_t kButtonLetterB = 1;
inline constexpr std::uint8_t kButtonLetterX = 2;
inline constexpr std::uint8_t kButtonLetterY = 3;

// Where the icon's button sits and how large it is; s is source pixels per drawing unit (the
// face has radius 9.3 units, the rim ends at 10.7).
struct ButtonMeasure {
  double area = 0;
  float cx = 0;
  float cy = 0;
  double radius = 0;
  float s = 0;
};

struct ButtonColours {
  float face[3] = {0, 0, 0};
  float letter[3] = {0, 0, 0};
};

// Empty for an empty rectangle or one whose coverage area is below 50 pixels.
std::optional<ButtonMeasure> MeasureButtonIcon(const AtlasImage& source, const GlyphRect& rect);
// Empty when fewer than 10 ring or 12 disc samples of alpha 251 or more are found.
std::optional<ButtonColours> SampleButtonColours(const AtlasImage& source, const GlyphRect& rect,
                                                 const ButtonMeasure& measure);

// Signed distance to the letter in units around the button centre, y downwards; negative
// inside. Letters 4 and above have none (a very large distance).
float ButtonLetterDistance(std::uint8_t letter, float x, float y);

// Draws the button into the enlarged rectangle of the target, or, when the icon cannot be
// measured, enlarges it with UpscaleColourGlyph.
void DrawButtonGlyph(const AtlasImage& source, AtlasImage& target, std::uint32_t factor, const GlyphRect& rect,
                     std::uint8_t letter);

}  // namespace cvn::hd_text
