/*
 * Pins the ASCII case folding, the hexadecimal digit lookup and the little-endian loads and stores
 * to literal expected values. The inputs sit on the edges, such as bytes just outside a letter or
 * digit range and bytes with the top bit set.
 */
#include "qlx/ascii.h"

#include <gtest/gtest.h>

#include <string>

#include "qlx/little_endian.h"

namespace qlx {
namespace {

TEST(AsciiTest, OnlyTheLettersAToZFold) {
  // The neighbours of both letter ranges and bytes of UTF-8 stay as they are.
  EXPECT_EQ(LowerAscii("@AZ[`az{\xC3\x89\xFF"), "@az[`az{\xC3\x89\xFF");
  EXPECT_EQ(UpperAscii("@AZ[`az{\xC3\xA9\xFF"), "@AZ[`AZ{\xC3\xA9\xFF");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Default.XEX", "default.xex"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("default.xex", "default.xe"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\xA9", "\xC3\x89"));  // é and É are not ASCII
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));                // 0x20 apart, but no letters
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
}

TEST(AsciiTest, HexadecimalDigitsOfEitherCase) {
  // '/' and ':' enclose the digits, '@' and 'G' the upper-case letters, '`' and 'g' the lower-case
  // ones. '\xB0' is '0' (0x30) with the top bit set, so a lookup that drops that bit fails here.
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1}, {':', -1},
               {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.c), c.value) << int(static_cast<unsigned char>(c.c));
    EXPECT_EQ(IsHexDigit(c.c), c.value >= 0) << int(static_cast<unsigned char>(c.c));
  }
}

TEST(LittleEndianTest, LoadsAndStoresTakeTheLowByteFirst) {
  const std::uint8_t bytes[] = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(LoadLe16(bytes), 0x8201u);
  EXPECT_EQ(LoadLe32(bytes), 0xF4038201u);
  EXPECT_EQ(LoadLe32(bytes + 1), 0x05F40382u);  // any alignment
  // 0xF4 is the fourth byte: shifted into place as a signed int and then widened, it would fill
  // the upper half with ones instead of 0x88070605.
  EXPECT_EQ(LoadLe64(bytes), 0x88070605F4038201ull);
  std::uint8_t out[6] = {};
  StoreLe16(out, 0xBEEF);
  StoreLe32(out + 2, 0xF4038201u);
  const std::uint8_t expected[] = {0xEF, 0xBE, 0x01, 0x82, 0x03, 0xF4};
  EXPECT_EQ(std::basic_string<std::uint8_t>(out, 6), std::basic_string<std::uint8_t>(expected, 6));
}

}  // namespace
}  // namespace qlx
