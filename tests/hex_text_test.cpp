// SPDX-License-Identifier: BSD-2-Clause
#include "frame/hex_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorbel.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds the hex parsers and formatters chosen texts and byte arrays, then checks the result, the
// converted data and the first element beyond it. Buffers are filled beforehand with a value such
// as EE or 'x', so a stray write shows up as a changed guard. Two tables drive the parameterized
// tests for byte arrays and for 32-bit words. The plain tests cover null text, length limits,
// counts of zero or less, and a round trip through both directions.
struct ParseCase {
  const char* text;
  Bytes bytes;  // what is written
  int result;   // HexStringToByteArray's result
};

class HexParse : public testing::TestWithParam<ParseCase> {};

TEST_P(HexParse, WritesExactlyTheBytesAndReturnsTheLast) {
  const ParseCase& c = GetParam();
  unsigned char out[64];
  // The guard is checked at out[c.bytes.size()], so an expected result must be shorter than 64
  // bytes.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(HexStringToByteArray(c.text, out), c.result);
  EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
  EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the bytes of the text";
}

// An odd last digit makes a byte of its own, so "ABC" gives AB 0C and the result 12. A character
// that is no hex digit counts as zero: "1G" gives 10 and "G1" gives 01. The literal "\x80" "1" is
// split because the escape would otherwise take the 1 as another hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, HexParse,
                         testing::Values(ParseCase{"0aFf", {0x0A, 0xFF}, 255},
                                         ParseCase{"ABC", {0xAB, 0x0C}, 12}, ParseCase{"", {}, 0},
                                         ParseCase{"1G", {0x10}, 0x10}, ParseCase{"G1", {0x01}, 1},
                                         ParseCase{"zz", {0x00}, 0},
                                         ParseCase{"\x80"
                                                   "1",
                                                   {0x01},
                                                   1},
                                         ParseCase{"a", {0x0A}, 10}, ParseCase{"00", {0x00}, 0}));

TEST(HexParse, NullTextIsEmpty) {
  unsigned char out[2] = {0xEE, 0xEE};
  EXPECT_EQ(HexStringToByteArray(nullptr, out), 0);
  EXPECT_EQ(out[0], 0xEE);
}

// Of the 40 characters the first 32 give 16 bytes, so the result is FF from out[15] and out[16]
// keeps its guard. A shorter text ends at its NUL, with the odd digit handled as above.
TEST(HexParseEx, ReadsAtMostThirtyTwoCharacters) {
  unsigned char out[24];
  std::memset(out, 0xEE, sizeof out);
  std::string text =
      "00112233445566778899AABBCCDDEEFF"
      "12345678";
  EXPECT_EQ(HexStringToByteArrayEx(text.c_str(), out), 0xFF);
  EXPECT_EQ(out[15], 0xFF);
  EXPECT_EQ(out[16], 0xEE);
  EXPECT_EQ(HexStringToByteArrayEx("ABC", out), 12);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x0C);
}

// Three bytes take six digits and a NUL at out[6], so out[7] must stay. The function returns the
// buffer it was given.
TEST(HexFormat, WritesUppercasePairsAndANul) {
  const unsigned char in[] = {0x00, 0xAB, 0x0F};
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ByteArrayToHexString(in, out, 3), out);
  EXPECT_STREQ(out, "00AB0F");
  EXPECT_EQ(out[7], 'x');
}

// Not even a NUL is written, so a caller cannot count on an empty string after a count of zero.
TEST(HexFormat, CountZeroOrNegativeLeavesTheBufferAsItWas) {
  char out[4] = {'X', 'Y', 'Z', '\0'};
  for (int count : {0, -1, -1000}) {
    ByteArrayToHexString(reinterpret_cast<const unsigned char*>("ab"), out, count);
    EXPECT_STREQ(out, "XYZ");
  }
}

struct WordCase {
  const char* text;
  std::uint32_t word;
};

class HexWord : public testing::TestWithParam<WordCase> {};

TEST_P(HexWord, ReadsTheLastEightDigits) {
  EXPECT_EQ(quorbel::ParseHexWord(GetParam().text), GetParam().word);
}

// Longer texts lose their leading digits: "1FFFFFFFF" keeps the last eight. A blank counts as a
// zero digit, so "12 4" is 0x1204.
INSTANTIATE_TEST_SUITE_P(Cases, HexWord,
                         testing::Values(WordCase{"ffffffff", 0xFFFFFFFFu},
                                         WordCase{"1FFFFFFFF", 0xFFFFFFFFu},
                                         WordCase{"0000ABCD", 0xABCDu}, WordCase{"ABCD", 0xABCDu},
                                         WordCase{"", 0u}, WordCase{"12 4", 0x1204u},
                                         WordCase{"123456789ABCDEF0", 0x9ABCDEF0u}));

// 16 bytes give 32 digits, and zeros fill the field up to index 63, leaving field[64] alone. A
// count of 40 is cut to 32 bytes, which also keeps the read inside `in`, and the NUL then lands on
// field[64].
TEST(HexField, FormatClearsTheWholeField) {
  unsigned char in[32];
  for (int i = 0; i < 32; ++i) in[i] = static_cast<unsigned char>(i);
  char field[66];
  std::memset(field, 'x', sizeof field);
  quorbel::FormatHexBytes(field, in, 16);
  EXPECT_EQ(std::strlen(field), 32u);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(field[i], '\0') << i;
  EXPECT_EQ(field[64], 'x');
  quorbel::FormatHexBytes(field, in, 40);  // clamped to the field
  EXPECT_EQ(std::strlen(field), 64u);
  EXPECT_EQ(field[65], 'x');
}

// Unlike HexStringToByteArray, an odd last digit is dropped, so "ABC" gives one byte. Eight pairs
// with a capacity of 3 stop at three.
TEST(HexField, ParseBytesTakesWholePairsWithinCapacity) {
  unsigned char out[4];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(quorbel::ParseHexBytes("ABC", out, sizeof out), 1u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(quorbel::ParseHexBytes("0102030405060708", out, 3), 3u);
  EXPECT_EQ(out[3], 0xEE);
  int count = 0;
  // Empty text leaves the bytes alone, so out[0] is still 01 from the parse before, but the count
  // is set to 32.
  quorbel::ParseHexField("", out, sizeof out, &count);
  EXPECT_EQ(count, 32);
  EXPECT_EQ(out[0], 0x01);
}

TEST(HexText, GetLenCountsTheNul) {
  EXPECT_EQ(GetLen(""), 1);
  EXPECT_EQ(GetLen("abc"), 4);
  EXPECT_EQ(IsF(), 1);
}

// 256 bytes need 512 digits and a NUL, hence 513. The parser returns the last byte, 255.
TEST(HexText, RoundTripsEveryByte) {
  unsigned char in[256], back[256];
  for (int i = 0; i < 256; ++i) in[i] = static_cast<unsigned char>(i);
  std::vector<char> text(513);
  ByteArrayToHexString(in, text.data(), 256);
  EXPECT_EQ(HexStringToByteArray(text.data(), back), 255);
  EXPECT_EQ(std::memcmp(in, back, 256), 0);
}

}  // namespace
