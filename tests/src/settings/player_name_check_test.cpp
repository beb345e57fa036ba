// The player-name check that the name fields show and the settings saver applies.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"

namespace cvn {
namespace {

TEST(PlayerNameCheckTest, ResultsInTheirOrder) {
  struct Case {
    std::string text;
    int32_t result;
  };
  const Case cases[] = {
      {"Player 1", 0},
      {"", 1},
      {"    ", 1},
      {"  Ann  ", 0},                      // blanks at the ends are not part of the name
      {"ABCDEFGHIJKLMNO", 0},              // 15 letters
      {"ABCDEFGHIJKLMNOP", 3},             // 16 letters
      {std::string(20, 'a'), 3},           // length is checked before bytes
      {"ABCDEFGHIJKLMN\xC3\xA9", 4},       // 15 characters, 16 bytes
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 4},  // 6 × 3 bytes
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 0},              // 15 bytes
      {"A\tB", 2},
      {"A\x7F", 2},
      {"A\xC2\x85", 2},                    // U+0085, a C1 control
      {"A\xC2\xA0", 0},                    // U+00A0 is a letter-like blank, allowed
      {"\xC0\x80", 2},                     // overlong
      {"\xED\xA0\x80", 2},                 // surrogate
      {"\xF4\x90\x80\x80", 2},             // past U+10FFFF
      {"\xE2\x82", 2},                     // cut short
      {"\x80", 2},                         // a lone continuation byte
      {"\xF0\x9F\x98\x80 x", 0},           // a 4-byte character
      {std::string("A\0B", 3), 2},
      {" \t ", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPlayerName(c.text), c.result) << c.text;
    EXPECT_EQ(IsValidPlayerName(c.text), c.result == 0) << c.text;
  }
}

TEST(PlayerNameCheckTest, TypedTextKeepsItsBlanksAndMayBeEmpty) {
  EXPECT_EQ(CheckTypedPlayerName(""), 0);
  EXPECT_EQ(CheckTypedPlayerName("   "), 0);
  EXPECT_EQ(CheckTypedPlayerName(" ABCDEFGHIJKLMNO"), 3);  // the blank counts while typing
  EXPECT_EQ(CheckTypedPlayerName("ABCDEFGHIJKLMNO "), 3);
  EXPECT_EQ(CheckTypedPlayerName("A\tB"), 2);
}

TEST(PlayerNameCheckTest, ResolutionText) {
  EXPECT_EQ(FormatResolution(PackResolution(1280, 720)), "1280x720");
  EXPECT_EQ(FormatResolution(0), "0x0");
  EXPECT_EQ(FormatResolution(0xFFFFFFFFFFFFFFFFull), "4294967295x4294967295");
}

}  // namespace
}  // namespace cvn
