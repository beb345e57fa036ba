// Text wrapped at blanks, never inside a word.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qlx {

// `text` with a line break in place of the blank where each line ends, so that no line is wider
// than `width` as `measure` takes it. Lines break at blanks only, never inside a word (a file
// name such as "corvane.toml" stays whole); a word wider than a whole line is cut where the line
// ends. Blanks at a break go; line breaks already in the text stay.
using TextMeasure = std::function<float(std::string_view)>;
std::string WrapAtBlanks(std::string_view text, float width, const TextMeasure& measure);

// Text wrapped at blanks (WrapAtBlanks) in the current font at the window-local x `wrap_pos_x`,
// which is read as ImGui::PushTextWrapPos reads it (0: the edge of the content region).
void TextWrappedAtBlanks(const char* text, float wrap_pos_x);

// A screen x as the window-local position ImGui's text wrapping expects.
float WrapPosFromScreenX(float screen_x);

}  // namespace qlx
