/*
 * Decodes an XMLB document into a tree of XmlbNode values, then picks a font list or a glyph table
 * out of that tree. ParseFontList and ParseFontTable both enter through OpenDocument, which checks
 * the magic and the root name; ReadXmlbNode follows child and sibling offsets recursively, and
 * attribute text becomes numbers only afterwards. One XmlbCursor travels by reference through the
 * whole decode, so its counters limit the document as a whole and not each element. Failure is an
 * empty optional passed straight up: no partial tree, list or table is returned.
 */
#include "hd_text/hd_text_fonts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "qlx/ascii.h"
#include "qlx/little_endian.h"

namespace cvn::hd_text {
namespace {

// A node record is four 32-bit words: name offset, next sibling, first child and attribute count.
// Its attribute records follow directly, each a name offset and a value offset.
constexpr std::uint64_t kNodeRecordSize = 16;
constexpr std::uint64_t kAttributeRecordSize = 8;
constexpr std::string_view kFontListRoot = "FONTFILES";
constexpr std::string_view kFontTableRoot = "FONT_TABLE";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> ReadXmlbString(XmlbCursor& cursor, std::uint32_t position) {
  if (position >= cursor.size) return std::nullopt;
  const auto* start = cursor.data + position;
  const void* zero = std::memchr(start, 0, cursor.size - position);
  if (!zero) return std::nullopt;
  const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
  // The charge is made before the string is built, so text over the budget is not allocated. A
  // 100-byte document may decode 1600 bytes, terminators included; a name referenced twice is
  // charged twice.
  cursor.decoded_bytes += length + 1;
  if (cursor.decoded_bytes > kXmlbDecodeFactor * cursor.size) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(start), length);
}

// Expects the caller to have checked that `count` records fit after `first_record`, as
// ReadXmlbNode does; only the string offsets are checked here.
bool ReadAttributes(XmlbCursor& cursor, std::uint64_t first_record, std::uint32_t count,
                    XmlbNode& node) {
  node.attributes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* record = cursor.data + first_record + i * kAttributeRecordSize;
    auto name = ReadXmlbString(cursor, qlx::LoadLe32(record));
    if (!name) return false;
    auto value = ReadXmlbString(cursor, qlx::LoadLe32(record + 4));
    if (!value) return false;
    node.attributes.emplace_back(std::move(*name), std::move(*value));
  }
  return true;
}

std::optional<XmlbNode> OpenDocument(std::span<const std::uint8_t> document,
                                     std::string_view root_name) {
  // The minimum of 24 bytes is the root's position, 8, plus one 16-byte record, so it also covers
  // the magic word.
  if (document.size() < kXmlbMinDocumentSize || qlx::LoadLe32(document.data()) != kXmlbMagic) {
    return std::nullopt;
  }
  XmlbCursor cursor = MakeXmlbCursor(document);
  std::uint32_t root_next = 0;  // read, not followed
  auto root = ReadXmlbNode(cursor, kXmlbRootPosition, 0, root_next);
  if (!root || root->name != root_name) return std::nullopt;
  return root;
}

std::string AttributeOrEmpty(const XmlbNode& node, std::string_view name) {
  const std::string* value = FindXmlbAttribute(node, name);
  return value ? *value : std::string();
}

// `out` is written only on success, so a failed read leaves the field at its previous value. An
// absent attribute and one that `parse` refuses both give false.
template <typename T, typename Parse>
bool ReadNumberAttribute(const XmlbNode& node, std::string_view name, Parse parse, T& out) {
  const std::string* text = FindXmlbAttribute(node, name);
  if (!text) return false;
  const auto value = parse(*text);
  if (!value) return false;
  out = *value;
  return true;
}

// A glyph element; empty when an attribute is absent or malformed or `num` is negative.
std::optional<FontGlyph> ReadGlyph(const XmlbNode& node) {
  FontGlyph g;
  const bool ok = ReadNumberAttribute(node, "num", ParseXmlbInt, g.num) && g.num >= 0 &&
                  ReadNumberAttribute(node, "s", ParseXmlbReal, g.s) &&
                  ReadNumberAttribute(node, "t", ParseXmlbReal, g.t) &&
                  ReadNumberAttribute(node, "s2", ParseXmlbReal, g.s2) &&
                  ReadNumberAttribute(node, "t2", ParseXmlbReal, g.t2) &&
                  ReadNumberAttribute(node, "width", ParseXmlbInt, g.width) &&
                  ReadNumberAttribute(node, "height", ParseXmlbInt, g.height);
  if (!ok) return std::nullopt;
  return g;
}

// A NaN coordinate makes its comparison false, so such a glyph counts as not drawable.
bool IsDrawableGlyph(const FontGlyph& g) {
  return g.width > 0 && g.height > 0 && g.s < g.s2 && g.t < g.t2;
}

// The syntax of a real: [-] (digits [. digits] | . digits) [(e|E) [+|-] digits], or a word.
bool IsRealSyntax(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::string_view body = text.substr(i);
  // The words are matched against everything after the sign, so "-inf" passes, but "inf0" falls
  // through and fails for lack of digits.
  if (qlx::EqualsIgnoringAsciiCase(body, "inf") || qlx::EqualsIgnoringAsciiCase(body, "infinity") ||
      qlx::EqualsIgnoringAsciiCase(body, "nan")) {
    return true;
  }
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// For a syntactically valid decimal whose float conversion is out of range: true when its
// magnitude is below 1 (an underflow, whose nearest float is a zero), false when above.
bool IsBelowOne(std::string_view text) {
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  std::int64_t point_shift = 0;  // decimal exponent of the first significant digit, plus 1
  bool seen_significant = false;
  bool after_point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      after_point = true;
    } else if (!seen_significant && text[i] == '0') {
      if (after_point) --point_shift;
    } else {
      seen_significant = true;
      if (!after_point) ++point_shift;
    }
  }
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < text.size()) {
    ++i;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Capping the exponent keeps a long run of digits from overflowing 64 bits.
    for (; i < text.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
  }
  // The value is 0.d... times ten to this sum, so a sum of zero or less means below 1. "0.001e-40"
  // has point_shift -2 and sum -42, giving true; "1e39" has 1 + 39 = 40, giving false.
  return point_shift + (negative ? -exponent : exponent) <= 0;
}

}  // namespace

// The counters start at zero for each document. The cursor keeps a pointer into `document`, so
// those bytes must outlive it.
XmlbCursor MakeXmlbCursor(std::span<const std::uint8_t> document) {
  return XmlbCursor{document.data(), document.size(), 0, 0, 0};
}

std::optional<XmlbNode> ReadXmlbNode(XmlbCursor& cursor, std::uint32_t position, int depth,
                                     std::uint32_t& next) {
  // Offsets may form loops. The depth limit ends a loop through children, and the node count ends
  // one through siblings.
  if (depth > kXmlbMaxDepth) return std::nullopt;
  if (++cursor.node_count > kXmlbMaxNodes) return std::nullopt;
  if (position > cursor.size || cursor.size - position < kNodeRecordSize) return std::nullopt;
  const std::uint8_t* record = cursor.data + position;
  const std::uint32_t attribute_count = qlx::LoadLe32(record + 12);
  if (attribute_count > (cursor.size - position - kNodeRecordSize) / kAttributeRecordSize) {
    return std::nullopt;
  }
  // Counted before ReadAttributes reserves space, so heavy reuse of the same records is refused
  // without allocating for them.
  cursor.attributes_read += attribute_count;
  if (cursor.attributes_read > cursor.size / kXmlbAttributeRecordBytes) return std::nullopt;

  XmlbNode node;
  auto name = ReadXmlbString(cursor, qlx::LoadLe32(record));
  if (!name) return std::nullopt;
  node.name = std::move(*name);
  if (!ReadAttributes(cursor, position + kNodeRecordSize, attribute_count, node)) {
    return std::nullopt;
  }
  // Siblings are chained by offset: each call reports the next one through `child_next`, until
  // kXmlbNoNode. One bad child fails its parent too.
  for (std::uint32_t child = qlx::LoadLe32(record + 8); child != kXmlbNoNode;) {
    std::uint32_t child_next = kXmlbNoNode;
    auto child_node = ReadXmlbNode(cursor, child, depth + 1, child_next);
    if (!child_node) return std::nullopt;
    node.children.push_back(std::move(*child_node));
    child = child_next;
  }
  next = qlx::LoadLe32(record + 4);
  return node;
}

const std::string* FindXmlbAttribute(const XmlbNode& node, std::string_view name) {
  for (const auto& [key, value] : node.attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::int32_t> ParseXmlbInt(std::string_view text) {
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == sign) return std::nullopt;
  if (!std::all_of(text.begin() + sign, text.end(), IsDigit)) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> ParseXmlbReal(std::string_view text) {
  // from_chars alone would also take "nan(...)" and treat underflow as an error.
  if (!IsRealSyntax(text)) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Float underflow is not an error here. The text is parsed again as a double and narrowed, so
  // "1e-46" becomes 0. A value too small even for a double, such as "-1e-400", becomes a zero with
  // its sign kept.
  if (error == std::errc::result_out_of_range) {
    if (!IsBelowOne(text)) return std::nullopt;
    double wide = 0;
    const auto wide_result = std::from_chars(text.data(), text.data() + text.size(), wide);
    const bool negative = text[0] == '-';
    if (wide_result.ec != std::errc()) return negative ? -0.0f : 0.0f;
    return static_cast<float>(wide);
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<FontFileEntry>> ParseFontList(std::span<const std::uint8_t> document) {
  const auto root = OpenDocument(document, kFontListRoot);
  if (!root) return std::nullopt;
  std::vector<FontFileEntry> fonts;
  for (const XmlbNode& child : root->children) {
    if (child.name != "font") continue;
    FontFileEntry entry{AttributeOrEmpty(child, "data"), AttributeOrEmpty(child, "texture"),
                        AttributeOrEmpty(child, "index"), AttributeOrEmpty(child, "language")};
    // One font without `data` or `texture` rejects the whole list; a missing index or language
    // just stays empty.
    if (entry.data.empty() || entry.texture.empty()) return std::nullopt;
    fonts.push_back(std::move(entry));
  }
  return fonts;
}

std::optional<FontTable> ParseFontTable(std::span<const std::uint8_t> document) {
  const auto root = OpenDocument(document, kFontTableRoot);
  if (!root) return std::nullopt;
  FontTable table;
  if (!ReadNumberAttribute(*root, "height", ParseXmlbInt, table.height)) return std::nullopt;
  for (const XmlbNode& child : root->children) {
    if (child.name != "glyph") continue;
    const auto glyph = ReadGlyph(child);
    // A malformed glyph rejects the whole table, while a well-formed but undrawable one, such as
    // one of width 0, is only left out.
    if (!glyph) return std::nullopt;
    if (IsDrawableGlyph(*glyph)) table.glyphs.push_back(*glyph);
  }
  return table;
}

}  // namespace cvn::hd_text
