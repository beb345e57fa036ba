// The player-name check that the name fields show and the settings saver applies.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"

namespace cvn {
namespace {

TEST(PlayerNameCheckTest, ResultsInTheirOrder) {
  using enum PlayerNameCheck;
  struct Case {
    std::string text;
    PlayerNameCheck result;
  };
  const Case cases[] = {
      {"Player 1", kValid},
      {"", kEmpty},
      {"    ", kEmpty},
      {"  Ann  ", kValid},                        // blanks at the ends are not part of the name
      {"ABCDEFGHIJKLMNO", kValid},                // 15 letters
      {"ABCDEFGHIJKLMNOP", kTooManyCharacters},   // 16 letters
      {std::string(20, 'a'), kTooManyCharacters},  // length is checked before bytes
      {"ABCDEFGHIJKLMN\xC3\xA9", kTooManyBytes},  // 15 characters, 16 bytes
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", kTooManyBytes},  // 6 × 3 bytes
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", kValid},  // 15 bytes
      {"A\tB", kUnusableCharacter},
      {"A\x7F", kUnusableCharacter},
      {"A\xC2\x85", kUnusableCharacter},          // U+0085, a C1 control
      {"A\xC2\xA0", kValid},                      // U+00A0 is a letter-like blank, allowed
      {"\xC0\x80", kUnusableCharacter},           // overlong
      {"\xED\xA0\x80", kUnusableCharacter},       // surrogate
      {"\xF4\x90\x80\x80", kUnusableCharacter},   // past U+10FFFF
      {"\xE2\x82", kUnusableCharacter},           // cut short
      {"\x80", kUnusableCharacter},               // a lone continuation byte
      {"\xF0\x9F\x98\x80 x", kValid},             // a 4-byte character
      {std::string("A\0B", 3), kUnusableCharacter},
      {" \t ", kUnusableCharacter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPlayerName(c.text), c.result) << c.text;
    EXPECT_EQ(IsValidPlayerName(c.text), c.result == kValid) << c.text;
  }
}

TEST(PlayerNameCheckTest, TypedTextKeepsItsBlanksAndMayBeEmpty) {
  using enum PlayerNameCheck;
  EXPECT_EQ(CheckTypedPlayerName(""), kValid);
  EXPECT_EQ(CheckTypedPlayerName("   "), kValid);
  EXPECT_EQ(CheckTypedPlayerName(" ABCDEFGHIJKLMNO"), kTooManyCharacters);  // the blank counts while typing
  EXPECT_EQ(CheckTypedPlayerName("ABCDEFGHIJKLMNO "), kTooManyCharacters);
  EXPECT_EQ(CheckTypedPlayerName("A\tB"), kUnusableCharacter);
}

TEST(PlayerNameCheckTest, ResolutionText) {
  EXPECT_EQ(FormatResolution(PackResolution(1280, 720)), "1280x720");
  EXPECT_EQ(FormatResolution(0), "0x0");
  EXPECT_EQ(FormatResolution(0xFFFFFFFFFFFFFFFFull), "4294967295x4294967295");
}

}  // namespace
}  // namespace cvn
