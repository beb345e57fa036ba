/*
 * Checks the readers of two binary XML documents, a font list and a glyph table, and the strict
 * number parsing beneath them. Well-formed trees are described as XmlbElement values and
 * serialised by WriteXmlb, while documents with broken or shared positions are put together record
 * by record with XmlbBytes. In the latter, nodes are laid down first and strings appended after
 * them, so name and value positions are patched in once they are known. The readers return an
 * empty optional for a document they refuse, which differs from a document that holds no entries.
 */
#include "hd_text/hd_text_fonts.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/xmlb_writer.h"

namespace {

using cvn::fixtures::kXmlbEnd;
using cvn::fixtures::WriteXmlb;
using cvn::fixtures::XmlbBytes;
using cvn::fixtures::XmlbElement;
using cvn::hd_text::ParseFontList;
using cvn::hd_text::ParseFontTable;
using cvn::hd_text::ParseXmlbInt;
using cvn::hd_text::ParseXmlbReal;

// An empty argument leaves the attribute out altogether. A test that needs an attribute present
// with an empty value has to build the element by hand.
XmlbElement Font(std::string data, std::string texture, std::string index = "0",
                 std::string language = "en") {
  XmlbElement e{"font", {}, {}};
  if (!data.empty()) e.attributes.push_back({"data", data});
  if (!texture.empty()) e.attributes.push_back({"texture", texture});
  if (!index.empty()) e.attributes.push_back({"index", index});
  if (!language.empty()) e.attributes.push_back({"language", language});
  return e;
}

// The order of the attributes matters to callers that remove one by index: t2 is number 4,
// counting from 0.
XmlbElement Glyph(std::string num, std::string s, std::string t, std::string s2, std::string t2,
                  std::string width = "10", std::string height = "12") {
  return XmlbElement{"glyph",
                     {{"num", num}, {"s", s}, {"t", t}, {"s2", s2}, {"t2", t2}, {"width", width},
                      {"height", height}},
                     {}};
}

XmlbElement Table(std::vector<XmlbElement> glyphs, std::string height = "24") {
  return XmlbElement{"FONT_TABLE", {{"height", height}}, std::move(glyphs)};
}

TEST(FontList, ReadsFontsInOrderAndPassesOverOtherElements) {
  XmlbElement root{"FONTFILES", {{"version", "2"}}, {}};
  root.children.push_back(Font("font_small", "small_atlas", "1", "en"));
  root.children.push_back(XmlbElement{"comment", {{"text", "skip me"}}, {}});
  root.children.push_back(Font("font_big", "big_atlas", "", ""));
  const auto fonts = ParseFontList(WriteXmlb(root));
  ASSERT_TRUE(fonts);
  ASSERT_EQ(fonts->size(), 2u);
  EXPECT_EQ((*fonts)[0].data, "font_small");
  EXPECT_EQ((*fonts)[0].texture, "small_atlas");
  EXPECT_EQ((*fonts)[0].index, "1");
  EXPECT_EQ((*fonts)[0].language, "en");
  EXPECT_EQ((*fonts)[1].data, "font_big");
  EXPECT_EQ((*fonts)[1].index, "");
  EXPECT_EQ((*fonts)[1].language, "");
}

// The first font is complete in each case, so a reader that kept the good entries and skipped the
// bad one would fail here. The last case has the texture attribute present but empty, which counts
// as incomplete too.
TEST(FontList, OneIncompleteFontFailsTheWholeList) {
  XmlbElement root{"FONTFILES", {}, {Font("a", "a_tex"), Font("b", "")}};
  EXPECT_FALSE(ParseFontList(WriteXmlb(root)));
  root.children[1] = Font("", "b_tex");
  EXPECT_FALSE(ParseFontList(WriteXmlb(root)));
  root.children[1] = XmlbElement{"font", {{"data", "b"}, {"texture", ""}}, {}};
  EXPECT_FALSE(ParseFontList(WriteXmlb(root)));
}

TEST(FontList, EmptyRootIsAValidEmptyList) {
  const auto fonts = ParseFontList(WriteXmlb(XmlbElement{"FONTFILES", {}, {}}));
  ASSERT_TRUE(fonts);
  EXPECT_TRUE(fonts->empty());
}

TEST(XmlbDocument, RefusesShortDocumentsWrongMagicAndWrongRootNames) {
  auto doc = WriteXmlb(XmlbElement{"FONTFILES", {}, {}});
  // The root node starts at position 8 and its fixed fields take 16 bytes, so no document can be
  // shorter than 24.
  ASSERT_GE(doc.size(), 24u);
  ASSERT_TRUE(ParseFontList(doc));
  EXPECT_FALSE(ParseFontList(std::span<const std::uint8_t>(doc.data(), 23)));
  auto bad_magic = doc;
  bad_magic[1] = 0x12;
  EXPECT_FALSE(ParseFontList(bad_magic));
  // Names must match in case and in full length. FONT_TABLE is the root of the other document kind
  // and is refused here as well.
  for (const char* name : {"fontfiles", "FONTFILE", "FONTFILESS", "FONT_TABLE"}) {
    EXPECT_FALSE(ParseFontList(WriteXmlb(XmlbElement{name, {}, {}}))) << name;
  }
  EXPECT_FALSE(ParseFontTable(WriteXmlb(XmlbElement{"FONT_TABLe", {{"height", "1"}}, {}})));
}

// The count includes the root and the innermost element, so it must be at least 2. For 33 the loop
// wraps 31 times: 1 + 31 + 1 = 33.
XmlbElement NestedChain(int elements) {
  XmlbElement deepest{"x", {}, {}};
  for (int i = 1; i < elements - 1; ++i) deepest = XmlbElement{"x", {}, {std::move(deepest)}};
  return XmlbElement{"FONTFILES", {}, {std::move(deepest)}};
}

TEST(XmlbDocument, NestingOf33ElementsIsReadAnd34Fails) {
  EXPECT_TRUE(ParseFontList(WriteXmlb(NestedChain(33))));
  EXPECT_FALSE(ParseFontList(WriteXmlb(NestedChain(34))));
}

TEST(XmlbDocument, AtMost65536ElementsAreRead) {
  XmlbElement root{"FONTFILES", {}, {}};
  // With the root this makes exactly 65536 elements, and the child added below makes 65537.
  root.children.assign(65535, XmlbElement{"x", {}, {}});
  EXPECT_TRUE(ParseFontList(WriteXmlb(root)));
  root.children.push_back(XmlbElement{"x", {}, {}});
  EXPECT_FALSE(ParseFontList(WriteXmlb(root)));
}

TEST(XmlbDocument, SiblingChainLoopingBackFails) {
  XmlbBytes doc;
  const std::uint32_t root = doc.Node(0, kXmlbEnd, kXmlbEnd, {});
  const std::uint32_t first = doc.Node(0, kXmlbEnd, kXmlbEnd, {});
  const std::uint32_t second = doc.Node(0, kXmlbEnd, kXmlbEnd, {});
  const std::uint32_t root_name = doc.String("FONTFILES");
  const std::uint32_t x = doc.String("x");
  doc.Put32(root, root_name);
  doc.Put32(first, x);
  doc.Put32(second, x);
  doc.SetFirstChild(root, first);
  // The chain root, first, second is sound at this point, which shows that the link back set below
  // is the sole reason for the refusal. Followed blindly, that link would never reach the end
  // mark.
  doc.SetNext(first, second);
  ASSERT_TRUE(ParseFontList(doc.bytes()));
  doc.SetNext(second, first);
  EXPECT_FALSE(ParseFontList(doc.bytes()));
}

// A root whose attribute records fill the document to its last byte. Position 2 (inside
// the magic value, B1 11 00 00) holds an empty string, which every record names.
std::vector<std::uint8_t> RootFilledWithAttributes(std::uint32_t records, std::uint32_t declared) {
  XmlbBytes doc;
  const std::uint32_t root =
      doc.Node(2, kXmlbEnd, kXmlbEnd, std::vector<std::pair<std::uint32_t, std::uint32_t>>(records, {2, 2}));
  doc.Put32(root + 12, declared);
  return doc.bytes();
}

// Reads the root node alone. Its name is the empty string, so ParseFontList would refuse these
// documents by name whatever their attributes were.
bool ReadsRoot(const std::vector<std::uint8_t>& doc) {
  auto cursor = cvn::hd_text::MakeXmlbCursor(doc);
  std::uint32_t next = 0;
  return cvn::hd_text::ReadXmlbNode(cursor, 8, 0, next).has_value();
}

// Three records end at 8 + 16 + 3 * 8 = 48, the size of the document, and a fourth would need 56
// bytes. The count 0xFFFFFFFF needs wide arithmetic: in 32 bits the end position 24 + 8 *
// 0xFFFFFFFF wraps round to 16, which would seem to lie inside.
TEST(XmlbDocument, AttributeRecordsMustLieInsideTheDocument) {
  EXPECT_TRUE(ReadsRoot(RootFilledWithAttributes(3, 3)));
  EXPECT_FALSE(ReadsRoot(RootFilledWithAttributes(3, 4)));
  auto one_byte_short = RootFilledWithAttributes(3, 3);
  one_byte_short.pop_back();
  EXPECT_FALSE(ReadsRoot(one_byte_short));
  EXPECT_FALSE(ReadsRoot(RootFilledWithAttributes(3, 0xFFFFFFFF)));
}

TEST(XmlbDocument, StringsMustEndInsideTheDocument) {
  XmlbBytes unterminated;
  const std::uint32_t root = unterminated.Node(0, kXmlbEnd, kXmlbEnd, {});
  // The string is the last thing in the document and is written without its terminator, so a
  // reader looking for the end would run off the bytes.
  unterminated.Put32(root, unterminated.String("FONTFILES", false));
  EXPECT_FALSE(ParseFontList(unterminated.bytes()));

  XmlbBytes at_end;
  const std::uint32_t r = at_end.Node(0, kXmlbEnd, kXmlbEnd, {{0, 0}});
  const std::uint32_t name = at_end.String("FONTFILES");
  at_end.Put32(r, name);
  at_end.Put32(r + 16, name);
  at_end.Put32(r + 20, name);
  ASSERT_TRUE(ParseFontList(at_end.bytes()));
  // A position equal to the size is one past the last byte, so not even an empty string can start
  // there.
  at_end.Put32(r + 20, at_end.size());
  EXPECT_FALSE(ParseFontList(at_end.bytes()));
}

TEST(XmlbDocument, ReadNodeReportsTheNextField) {
  XmlbBytes doc;
  const std::uint32_t root = doc.Node(0, 0x1234, kXmlbEnd, {});
  doc.Put32(root, doc.String("FONTFILES"));
  auto cursor = cvn::hd_text::MakeXmlbCursor(doc.bytes());
  std::uint32_t next = 0;
  // The node's next position is handed back to the caller and not followed, which is why 0x1234,
  // far beyond this small document, does no harm here.
  const auto node = cvn::hd_text::ReadXmlbNode(cursor, 8, 0, next);
  ASSERT_TRUE(node);
  EXPECT_EQ(next, 0x1234u);
  EXPECT_EQ(cursor.node_count, 1u);
  // The root's next field is not followed by the document readers.
  EXPECT_TRUE(ParseFontList(doc.bytes()));
}

TEST(XmlbDocument, SharedLongStringCannotMultiplyTheDecodedText) {
  XmlbBytes doc;
  constexpr std::uint32_t kAttributes = 256;
  constexpr std::uint32_t kFewAttributes = 4;
  constexpr int kElements = 64;
  std::vector<std::uint32_t> nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attrs(kAttributes, {0, 0});
  nodes.push_back(doc.Node(0, kXmlbEnd, kXmlbEnd, {}));
  const std::uint32_t child = doc.Node(0, kXmlbEnd, kXmlbEnd,
                                      std::vector<std::pair<std::uint32_t, std::uint32_t>>(kFewAttributes));
  const std::uint32_t root_name = doc.String("FONTFILES");
  const std::uint32_t long_text = doc.String(std::string(4096, 'a'));
  doc.Put32(nodes[0], root_name);
  doc.Put32(child, long_text);
  // The child's name and its four attribute pairs all use the one string: nine uses, or 36864
  // characters decoded from a document of little more than 4 KB.
  for (std::uint32_t i = 0; i < kFewAttributes; ++i) {
    doc.Put32(child + 16 + 8 * i, long_text);
    doc.Put32(child + 20 + 8 * i, long_text);
  }
  doc.SetFirstChild(nodes[0], child);
  ASSERT_TRUE(ParseFontList(doc.bytes())) << "a few shared uses stay within the bound";
  // 64 elements of 256 attributes each, all naming the string: about 134 MB from 140 KB.
  XmlbBytes many;
  const std::uint32_t many_root = many.Node(0, kXmlbEnd, kXmlbEnd, {});
  std::vector<std::uint32_t> children;
  // In all these are 16384 records in a document of about 136 KB. That stays under one record per
  // 8 bytes, roughly 17000, so the refusal has to come from the amount of decoded text: 64 * 513
  // uses of 4096 characters.
  for (int i = 0; i < kElements; ++i) children.push_back(many.Node(0, kXmlbEnd, kXmlbEnd, attrs));
  const std::uint32_t name2 = many.String("FONTFILES");
  const std::uint32_t text2 = many.String(std::string(4096, 'a'));
  many.Put32(many_root, name2);
  many.SetFirstChild(many_root, children[0]);
  for (int i = 0; i < kElements; ++i) {
    many.Put32(children[i], text2);
    for (std::uint32_t a = 0; a < kAttributes; ++a) {
      many.Put32(children[i] + 16 + 8 * a, text2);
      many.Put32(children[i] + 20 + 8 * a, text2);
    }
    if (i + 1 < kElements) many.SetNext(children[i], children[i + 1]);
  }
  EXPECT_FALSE(ParseFontList(many.bytes()));
}

TEST(XmlbDocument, SharedAttributeRecordsCannotMultiplyTheDecodedTree) {
  // A heavy element with 1000 attributes (empty strings at position 2), reached once, then
  // as the child of two siblings: the second reading exceeds one record per 8 bytes.
  auto make = [](bool shared) {
    XmlbBytes doc;
    const std::uint32_t root = doc.Node(0, kXmlbEnd, kXmlbEnd, {});
    const std::uint32_t a = doc.Node(2, kXmlbEnd, kXmlbEnd, {});
    const std::uint32_t b = doc.Node(2, kXmlbEnd, kXmlbEnd, {});
    // The heavy node takes 16 + 8000 bytes and the whole document about 8080, which allows some
    // 1010 records. One reading uses 1000 and passes; two use 2000. There is no loop and the tree
    // is shallow, so neither the depth nor the element limit would stop it.
    const std::uint32_t heavy = doc.Node(2, kXmlbEnd, kXmlbEnd,
                                         std::vector<std::pair<std::uint32_t, std::uint32_t>>(1000, {2, 2}));
    doc.Put32(root, doc.String("FONTFILES"));
    doc.SetFirstChild(root, a);
    doc.SetNext(a, b);
    doc.SetFirstChild(a, heavy);
    if (shared) doc.SetFirstChild(b, heavy);
    return doc.bytes();
  };
  EXPECT_TRUE(ParseFontList(make(false)));
  EXPECT_FALSE(ParseFontList(make(true)));
}

// A glyph whose numbers can be read but enclose no area is dropped and the others are kept,
// whereas a number that cannot be read fails the whole table. The height is passed through without
// a range check, down to the smallest 32-bit integer.
TEST(FontTable, KeepsDrawableGlyphsAndDropsDegenerateOnes) {
  const auto doc = WriteXmlb(Table({
      Glyph("65", "0.25", "0", "0.5", "0.125"),
      Glyph("66", "0.5", "0", "0.5", "0.125"),          // s == s2: dropped
      Glyph("67", "0", "0.5", "0.1", "0.25"),           // t > t2: dropped
      Glyph("68", "0", "0", "0.1", "0.1", "0", "12"),   // width 0: dropped
      Glyph("69", "0", "0", "0.1", "0.1", "10", "-1"),  // height negative: dropped
      Glyph("0", ".5", "2.5e-1", "1", "1E0", "3", "4"),
  }, "-2147483648"));
  const auto table = ParseFontTable(doc);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->height, std::numeric_limits<std::int32_t>::min());
  ASSERT_EQ(table->glyphs.size(), 2u);
  EXPECT_EQ(table->glyphs[0].num, 65);
  EXPECT_FLOAT_EQ(table->glyphs[0].s, 0.25f);
  EXPECT_FLOAT_EQ(table->glyphs[0].s2, 0.5f);
  EXPECT_FLOAT_EQ(table->glyphs[0].t2, 0.125f);
  EXPECT_EQ(table->glyphs[0].width, 10);
  EXPECT_EQ(table->glyphs[0].height, 12);
  EXPECT_EQ(table->glyphs[1].num, 0);
  EXPECT_FLOAT_EQ(table->glyphs[1].s, 0.5f);
  EXPECT_FLOAT_EQ(table->glyphs[1].t, 0.25f);
}

TEST(FontTable, OneBadGlyphOrHeightFailsTheWholeTable) {
  struct Case {
    const char* what;
    XmlbElement doc;
  };
  XmlbElement missing_t2 = Glyph("1", "0", "0", "1", "1");
  missing_t2.attributes.erase(missing_t2.attributes.begin() + 4);
  const Case cases[] = {
      {"negative num", Table({Glyph("-1", "0", "0", "1", "1")})},
      {"s followed by a letter", Table({Glyph("1", "0.5x", "0", "1", "1")})},
      {"width with a plus sign", Table({Glyph("1", "0", "0", "1", "1", "+3")})},
      {"absent t2", Table({missing_t2})},
      {"height 2147483648", Table({}, "2147483648")},
      {"height with a blank", Table({}, " 24")},
      {"absent height", XmlbElement{"FONT_TABLE", {}, {}}},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseFontTable(WriteXmlb(c.doc))) << c.what;
  // The same kind of table with a sound height and no glyphs is accepted, so the refusals above
  // come from each row's own fault.
  EXPECT_TRUE(ParseFontTable(WriteXmlb(Table({}))));
}

TEST(FontTable, FirstOfTwoSameNamedAttributesIsUsed) {
  XmlbElement glyph = Glyph("7", "0.25", "0", "0.5", "1");
  glyph.attributes.push_back({"s", "0.75"});
  XmlbElement root = Table({glyph});
  // The second height is not even a number. The table still reads, so a later duplicate is not
  // parsed at all.
  root.attributes.push_back({"height", "x"});
  const auto table = ParseFontTable(WriteXmlb(root));
  ASSERT_TRUE(table);
  ASSERT_EQ(table->glyphs.size(), 1u);
  EXPECT_FLOAT_EQ(table->glyphs[0].s, 0.25f);
  EXPECT_EQ(table->height, 24);
}

// An empty optional marks refused text. Leading zeros and a minus sign are allowed; a plus sign,
// blanks, fractions, exponents and values outside 32 bits are not.
TEST(XmlbNumbers, IntegersAreStrict) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"0", 0},           {"-0", 0},          {"0042", 42},
      {"2147483647", 2147483647},             {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", {}}, {"-2147483649", {}}, {"", {}},
      {"-", {}},          {"+1", {}},          {" 1", {}},
      {"1 ", {}},         {"1.0", {}},         {"0x10", {}},
      {"--1", {}},        {"1e3", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseXmlbInt(text), expected) << text;
}

TEST(XmlbNumbers, RealsAreStrict) {
  // Too large and too small are treated differently. 3.4028235e38 is the largest float and 3.5e38
  // is refused, but 1e-50 becomes 0 and 1e-40 is kept as a subnormal. Infinity is accepted only
  // when spelled out as a word.
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"0.25", 0.25f},   {"1", 1.0f},        {".5", 0.5f},      {"2.5e-1", 0.25f},
      {"-3", -3.0f},     {"1.", 1.0f},       {"1E+2", 100.0f},  {"0.1", 0.1f},
      {"3.4028235e38", 3.4028235e38f},       {"1e-50", 0.0f},   {"1e-40", 1e-40f},
      {"+1", {}},        {" 1", {}},         {"1 ", {}},        {"0.5x", {}},
      {"", {}},          {"-", {}},          {".", {}},         {"1e", {}},
      {"e5", {}},        {"1e39", {}},       {"-1e39", {}},     {"3.5e38", {}},
      {"0x1p3", {}},     {"nan(1)", {}},     {"infinit", {}},   {"1e99999999999", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseXmlbReal(text), expected) << text;

  for (const char* word : {"inf", "INF", "Infinity", "-infinity"}) {
    const auto v = ParseXmlbReal(word);
    ASSERT_TRUE(v) << word;
    EXPECT_TRUE(std::isinf(*v)) << word;
  }
  // NaN is unequal to itself, so these words cannot go into the table of expected values above.
  for (const char* word : {"nan", "NaN", "-NAN"}) {
    const auto v = ParseXmlbReal(word);
    ASSERT_TRUE(v) << word;
    EXPECT_TRUE(std::isnan(*v)) << word;
  }
  // -0.0 compares equal to 0.0, so the sign kept through underflow has to be checked by itself.
  EXPECT_TRUE(std::signbit(*ParseXmlbReal("-1e-50")));
  EXPECT_EQ(ParseXmlbReal("1e-99999999999"), 0.0f);
}

}  // namespace
