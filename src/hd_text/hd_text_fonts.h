// The first game's font descriptions, stored as XMLB (XML addressed by byte offsets): the
// font list, naming each font's table and atlas, and a font's table of glyph rectangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvn::hd_text {

inline constexpr std::uint32_t kXmlbMagic = 0x11B1;
inline constexpr std::uint32_t kXmlbRootPosition = 8;
inline constexpr std::uint32_t kXmlbNoNode = 0xFFFFFFFF;
inline constexpr std::size_t kXmlbMinDocumentSize = 24;
inline constexpr int kXmlbMaxDepth = 32;
inline constexpr std::uint64_t kXmlbMaxNodes = 65536;
// Strings and records may be shared by any number of records, so a small document could
// otherwise decode to gigabytes. The text decoded from one document is bounded by this
// multiple of its size (each string also costs its terminator), and the attribute records
// read by one per 8 bytes of document, which a document without shared records never
// exceeds.
inline constexpr std::uint64_t kXmlbDecodeFactor = 16;
inline constexpr std::uint64_t kXmlbAttributeRecordBytes = 8;

struct XmlbNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlbNode> children;
};

// The state of one document's reading.
struct XmlbCursor {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t node_count = 0;
  std::uint64_t decoded_bytes = 0;
  std::uint64_t attributes_read = 0;
};

XmlbCursor MakeXmlbCursor(std::span<const std::uint8_t> document);

struct FontFileEntry {
  std::string data;
  std::string texture;
  std::string index;
  std::string language;
};

struct FontGlyph {
  std::int32_t num = 0;
  float s = 0;
  float t = 0;
  float s2 = 0;
  float t2 = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct FontTable {
  std::int32_t height = 0;
  std::vector<FontGlyph> glyphs;
};

// The element whose node record is at `position`, with everything below it; sets `next`
// to the element's next-sibling field. Empty when anything is malformed or a limit is hit.
std::optional<XmlbNode> ReadXmlbNode(XmlbCursor& cursor, std::uint32_t position, int depth,
                                     std::uint32_t& next);

std::optional<std::vector<FontFileEntry>> ParseFontList(std::span<const std::uint8_t> document);

std::optional<FontTable> ParseFontTable(std::span<const std::uint8_t> document);

// The value of the first attribute of that name; null when there is none.
const std::string* FindXmlbAttribute(const XmlbNode& node, std::string_view name);

// Strict numbers: an optional '-', then digits, within the signed 32-bit range.
std::optional<std::int32_t> ParseXmlbInt(std::string_view text);
// Strict reals: optional '-', a decimal number (fraction and exponent optional) or
// inf/infinity/nan in any case; the nearest float; out of float range fails.
std::optional<float> ParseXmlbReal(std::string_view text);

}  // namespace cvn::hd_text
