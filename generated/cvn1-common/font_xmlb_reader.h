// The game's own reader of its XMLB font documents: the font list and a font's glyph table. Strict
// as the game is: anything malformed makes the whole document unusable. Bounded in depth and in
// the number of elements, so a looping sibling chain ends.
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <locale.h>

#include "font_zip_reader.h"

namespace cvn::generated::fonts {

struct XmlbElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlbElement> children;

  // The first attribute of that name, or nothing.
  std::optional<std::string_view> Attribute(std::string_view wanted) const {
    for (const auto& [key, value] : attributes) {
      if (key == wanted) return value;
    }
    return std::nullopt;
  }
};

inline constexpr uint32_t kXmlbMagic = 0x11B1;
inline constexpr uint32_t kXmlbNoNode = 0xFFFFFFFF;
inline constexpr int kXmlbDeepest = 32;
inline constexpr uint32_t kXmlbMostElements = 65536;

class XmlbDocument {
 public:
  explicit XmlbDocument(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The root element when the document holds one of that name and reads whole.
  std::optional<XmlbElement> Root(std::string_view name) {
    if (bytes_.size() < 24 || LittleU32(bytes_, 0) != kXmlbMagic) return std::nullopt;
    uint32_t next = 0;
    std::optional<XmlbElement> root = Element(8, 0, next);
    if (!root || root->name != name) return std::nullopt;
    return root;
  }

 private:
  // A zero-ended string starting inside the document.
  std::optional<std::string> String(uint32_t at) const {
    if (at >= bytes_.size()) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(bytes_.data() + at);
    const std::string_view rest(begin, bytes_.size() - at);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, end));
  }

  std::optional<XmlbElement> Element(uint32_t at, int depth, uint32_t& next) {
    if (depth > kXmlbDeepest || ++elements_ > kXmlbMostElements) return std::nullopt;
    if (!Fits(bytes_.size(), at, 16)) return std::nullopt;
    const uint32_t count = LittleU32(bytes_, at + 12);
    if (count > (bytes_.size() - at - 16) / 8) return std::nullopt;
    std::optional<std::string> name = String(LittleU32(bytes_, at));
    if (!name) return std::nullopt;
    XmlbElement element{.name = std::move(*name), .attributes = {}, .children = {}};
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t record = at + 16 + 8 * i;
      std::optional<std::string> key = String(LittleU32(bytes_, record));
      std::optional<std::string> value = String(LittleU32(bytes_, record + 4));
      if (!key || !value) return std::nullopt;
      element.attributes.emplace_back(std::move(*key), std::move(*value));
    }
    for (uint32_t child_at = LittleU32(bytes_, at + 8); child_at != kXmlbNoNode;) {
      std::optional<XmlbElement> child = Element(child_at, depth + 1, child_at);
      if (!child) return std::nullopt;
      element.children.push_back(std::move(*child));
    }
    next = LittleU32(bytes_, at + 4);
    return element;
  }

  std::span<const uint8_t> bytes_;
  uint32_t elements_ = 0;
};

struct FontListed {
  std::string data;     // its glyph table: "ui/fonts/<data>.xmlb"
  std::string texture;  // its atlas: "textures/fonts/<texture>.igb"
};

struct Glyph {
  int32_t num = 0;
  float s = 0, t = 0, s2 = 0, t2 = 0;  // its rectangle as fractions of the atlas, smaller corner first
};

// A signed 32-bit decimal: an optional minus, digits, nothing else.
inline std::optional<int32_t> WholeNumber(std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline bool IsDecimalReal(std::string_view text) {
  size_t at = 0, digits = 0;
  const auto run = [&] {
    const size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  digits += run();
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += run();
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (run() == 0) return false;
  }
  return at == text.size();
}

inline bool IsRealWord(std::string_view text) {
  const auto same = [&](std::string_view word) {
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
  };
  return same("inf") || same("infinity") || same("nan");
}

// A real as the game writes one (0.25, 1, .5, 2.5e-1, inf, nan), taken as the nearest float in
// the "C" locale whatever the program's own; a magnitude beyond the float range does not read.
inline std::optional<float> RealNumber(std::string_view text) {
  const std::string_view magnitude = text.starts_with('-') ? text.substr(1) : text;
  if (!IsDecimalReal(magnitude) && !IsRealWord(magnitude)) return std::nullopt;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return std::nullopt;
  const std::string terminated(text);
  char* end = nullptr;
  errno = 0;
  const float value = strtof_l(terminated.c_str(), &end, c_locale);
  if (end != terminated.c_str() + terminated.size() || (errno == ERANGE && std::isinf(value))) return std::nullopt;
  return value;
}

// The fonts the game loads, each naming its table and its atlas; nothing when any font lacks one.
inline std::optional<std::vector<FontListed>> ReadFontList(std::span<const uint8_t> bytes) {
  const std::optional<XmlbElement> root = XmlbDocument(bytes).Root("FONTFILES");
  if (!root) return std::nullopt;
  std::vector<FontListed> fonts;
  for (const XmlbElement& font : root->children) {
    if (font.name != "font") continue;
    FontListed listed{std::string(font.Attribute("data").value_or("")),
                      std::string(font.Attribute("texture").value_or(""))};
    if (listed.data.empty() || listed.texture.empty()) return std::nullopt;
    fonts.push_back(std::move(listed));
  }
  return fonts;
}

// The glyphs of a font's table that cover a rectangle; nothing when the table or a glyph is
// malformed.
inline std::optional<std::vector<Glyph>> ReadGlyphTable(std::span<const uint8_t> bytes) {
  const std::optional<XmlbElement> root = XmlbDocument(bytes).Root("FONT_TABLE");
  if (!root || !WholeNumber(root->Attribute("height").value_or(""))) return std::nullopt;
  std::vector<Glyph> glyphs;
  for (const XmlbElement& element : root->children) {
    if (element.name != "glyph") continue;
    const auto whole = [&](std::string_view key) { return WholeNumber(element.Attribute(key).value_or("")); };
    const auto real = [&](std::string_view key) { return RealNumber(element.Attribute(key).value_or("")); };
    const std::optional<int32_t> num = whole("num");
    const std::optional<float> s = real("s"), t = real("t"), s2 = real("s2"), t2 = real("t2");
    const std::optional<int32_t> width = whole("width"), height = whole("height");
    if (!num || *num < 0 || !s || !t || !s2 || !t2 || !width || !height) return std::nullopt;
    if (*width > 0 && *height > 0 && *s < *s2 && *t < *t2) glyphs.push_back({*num, *s, *t, *s2, *t2});
  }
  return glyphs;
}

}  // namespace cvn::generated::fonts
