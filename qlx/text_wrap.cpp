// Text wrapped at blanks, never inside a word.
#include "qlx/text_wrap.h"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

namespace qlx {
namespace {

// Bytes of the UTF-8 character that starts at `at` (1 for a stray continuation byte).
size_t CharLength(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length: 0xE2 starts a three-byte character. The clamp below keeps a
  // character cut off at the end of the text inside it.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - at);
}

// Appends one paragraph greedily, each line taking as many words as fit. At one unit per character
// and width 7, "aaa bbb ccc" breaks at the blank at 7 and gives "aaa bbb" and "ccc".
void WrapParagraph(std::string_view text, float width, const TextMeasure& measure, std::string& out) {
  size_t start = 0;
  while (start < text.size() && measure(text.substr(start)) > width) {
    size_t line_end = std::string_view::npos;
    // Starts past the line's first byte, so a break found here always moves the text forward.
    for (size_t blank = text.find(' ', start + 1); blank != std::string_view::npos; blank = text.find(' ', blank + 1)) {
      if (measure(text.substr(start, blank - start)) > width) break;
      line_end = blank;
    }
    size_t next = 0;
    if (line_end != std::string_view::npos) {
      next = line_end;
      while (next < text.size() && text[next] == ' ') ++next;
      while (line_end > start && text[line_end - 1] == ' ') --line_end;
    } else {
      // Not even the first word fits: it is cut, at least one character to a line.
      line_end = start + CharLength(text, start);
      // With width 3, "abcdefgh" becomes "abc", "def" and "gh".
      while (line_end < text.size() && text[line_end] != ' ' &&
             measure(text.substr(start, line_end + CharLength(text, line_end) - start)) <= width) {
        line_end += CharLength(text, line_end);
      }
      next = line_end;
      while (next < text.size() && text[next] == ' ') ++next;
    }
    out.append(text.substr(start, line_end - start));
    // Only blanks were left, so no empty line is added for them.
    if (next >= text.size()) return;
    out.push_back('\n');
    start = next;
  }
  out.append(text.substr(start));
}

}  // namespace

std::string WrapAtBlanks(std::string_view text, float width, const TextMeasure& measure) {
  // Written as a negation so that NaN is caught along with zero and negative widths.
  if (!(width > 0.0f)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t start = 0;
  while (true) {
    // Line breaks already in the text stay, and each paragraph between them is wrapped alone; an
    // empty one gives an empty line.
    const size_t end = text.find('\n', start);
    WrapParagraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), width,
                  measure, out);
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    start = end + 1;
  }
}

void TextWrappedAtBlanks(const char* text, float wrap_pos_x) {
  if (text == nullptr) text = "";
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos_x);
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const std::string wrapped = WrapAtBlanks(text, width, [&](std::string_view part) {
    // A wrap width of 0 measures the part as one unwrapped line.
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, part.data(), part.data() + part.size()).x;
  });
  // A negative position turns off ImGui's own wrapping, which could otherwise break the finished
  // lines again.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(wrapped.c_str(), wrapped.c_str() + wrapped.size());
  ImGui::PopTextWrapPos();
}

// A screen x as the window-local position ImGui's text wrapping expects.
float WrapPosFromScreenX(float screen_x) {
  // Kept at 1 or more because ImGui reads 0 as the window's edge and a negative value as no
  // wrapping. Screen x 500 in a window at 100 scrolled by 20 gives 420.
  return std::max(screen_x - ImGui::GetWindowPos().x + ImGui::GetScrollX(), 1.0f);
}

}  // namespace qlx
