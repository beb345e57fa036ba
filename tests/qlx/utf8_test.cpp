#include "qlx/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qlx {
namespace {

// One sequence decoded in both forms: the character (U+FFFD when ill-formed) and how far the
// decoder moved.
struct FormCase {
  std::string bytes;
  char32_t strict;
  std::size_t strict_length;
  char32_t lax;
  std::size_t lax_length;
};

TEST(Utf8Test, TheTwoFormsDifferOnlyWhereUnicodeForbidsWhatTheFramingAllows) {
  constexpr char32_t kBad = kUtf8Replacement;
  const FormCase cases[] = {
      {"A", U'A', 1, U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2, U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3, U'\u20AC', 3},
      {"\xF0\x9F\x8E\xAE", U'\U0001F3AE', 4, U'\U0001F3AE', 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0x10FFFF, 4},
      // Forbidden by Unicode, framed well.
      {"\xC0\xAF", kBad, 1, 0x2F, 2},                   // overlong '/'
      {"\xC1\xBF", kBad, 1, 0x7F, 2},
      {"\xE0\x80\xAF", kBad, 1, 0x2F, 3},               // overlong, three bytes
      {"\xED\xA0\x80", kBad, 1, 0xD800, 3},             // an encoded surrogate
      {"\xF0\x80\x80\xAF", kBad, 1, 0x2F, 4},           // overlong, four bytes
      {"\xF4\x90\x80\x80", kBad, 1, 0x110000, 4},       // above U+10FFFF
      {"\xF7\xBF\xBF\xBF", kBad, 1, 0x1FFFFF, 4},       // the largest a four-byte frame holds
      // Ill-framed in both.
      {"\x80", kBad, 1, kBad, 1},                       // a continuation byte alone
      {"\xF8\x88\x80\x80\x80", kBad, 1, kBad, 1},       // a five-byte lead
      {"\xFF", kBad, 1, kBad, 1},
      {"\xC3", kBad, 1, kBad, 1},                       // cut short at the end
      {"\xE2\x82" "x", kBad, 2, kBad, 2},               // cut short inside: its valid start skipped
      {"\xC3" "A", kBad, 1, kBad, 1},
  };
  for (const FormCase& c : cases) {
    for (const Utf8Form form : {Utf8Form::kStrict, Utf8Form::kLax}) {
      const bool strict = form == Utf8Form::kStrict;
      std::size_t pos = 0;
      bool ok = true;
      const char32_t decoded = DecodeUtf8(c.bytes, pos, ok, form);
      const char32_t expected = strict ? c.strict : c.lax;
      EXPECT_EQ(decoded, expected) << (strict ? "strict " : "lax ") << testing::PrintToString(c.bytes);
      EXPECT_EQ(pos, strict ? c.strict_length : c.lax_length) << testing::PrintToString(c.bytes);
      EXPECT_EQ(ok, expected != kBad) << testing::PrintToString(c.bytes);
      EXPECT_EQ(IsValidUtf8(c.bytes, form), ok && pos == c.bytes.size()) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8Test, APrefixNeverEndsInsideACharacterOrBeforeAnIllFormedOne) {
  const struct {
    std::string text;
    std::size_t limit;
    std::size_t kept;
  } cases[] = {
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"abc", 0, 0},
      {"a\xC3\xA9", 2, 1},                      // the limit falls inside a character
      {"a\xC3\xA9", 3, 3},
      {"\xF0\x9F\x8E\xAE" "b", 4, 4},
      {"\xF0\x9F\x8E\xAE" "b", 3, 0},
      {"ab\xC0\xAF" "cd", 10, 2},               // what follows an ill-formed sequence is dropped
      {"ab\xF4\x90\x80\x80", 10, 2},
      {"ab\xC3", 10, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8PrefixLength(c.text, c.limit), c.kept) << testing::PrintToString(c.text) << " within " << c.limit;
  }
}

}  // namespace
}  // namespace qlx
