// SPDX-License-Identifier: BSD-2-Clause
// The host TEA twin, its text form, and the emulator's block command 0x08 computing the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/firmware.h"
#include "quorbel.h"

namespace {

using Block = std::array<unsigned char, 8>;
using Key = std::array<unsigned char, 16>;

std::uint32_t WordAt(const Block& b, int at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(Tea, KnownAnswerForAllZeroKeyAndBlock) {
  Block block{};
  const Key key{};
  EncBySoft(block.data(), key.data());
  EXPECT_EQ(WordAt(block, 0), 0x41EA3A0Au);
  EXPECT_EQ(WordAt(block, 4), 0x94BAA940u);
  DecBySoft(block.data(), key.data());
  EXPECT_EQ(block, Block{});
}

struct RoundTrip {
  Block block;
  Key key;
};

class TeaRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(TeaRoundTrip, DecryptUndoesEncryptAndEncryptChangesTheBlock) {
  Block block = GetParam().block;
  EncBySoft(block.data(), GetParam().key.data());
  EXPECT_NE(block, GetParam().block);
  DecBySoft(block.data(), GetParam().key.data());
  EXPECT_EQ(block, GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeaRoundTrip,
    testing::Values(RoundTrip{{}, {}},
                    RoundTrip{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    RoundTrip{{'h', 'e', 'l', 'l', 'o', 0, 0, 0},
                              {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA,
                               0x98, 0x76, 0x54, 0x32, 0x10}},
                    RoundTrip{{0x80, 0, 0, 0, 0, 0, 0, 0x01}, {0, 0, 0, 0x80}}));

// Each key word goes into its own place of the round: changing any one byte of the key
// changes the result, so a swapped or dropped key word shows.
TEST(Tea, EveryKeyByteCounts) {
  Block reference{};
  const Key zero{};
  EncBySoft(reference.data(), zero.data());
  for (int i = 0; i < 16; ++i) {
    Key key{};
    key[i] = 1;
    Block block{};
    EncBySoft(block.data(), key.data());
    EXPECT_NE(block, reference) << "key byte " << i;
  }
}

// --- DecString -------------------------------------------------------------------------

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text(bytes.size() * 2 + 1, '\0');
  ByteArrayToHexString(bytes.data(), text.data(), static_cast<int>(bytes.size()));
  text.resize(bytes.size() * 2);
  return text;
}

const char kKeyText[] = "0123456789ABCDEFFEDCBA9876543210";
const Key kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

struct DecCase {
  int bytes;  // bytes of the hex text
  int blocksDecrypted;
};

class DecStringBlocks : public testing::TestWithParam<DecCase> {};

TEST_P(DecStringBlocks, DecryptsWholeBlocksAndLeavesTheTailAsConverted) {
  std::vector<unsigned char> plain(GetParam().bytes);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(0x30 + i);
  std::vector<unsigned char> cipher = plain;
  for (int b = 0; b < GetParam().blocksDecrypted; ++b)
    EncBySoft(cipher.data() + 8 * b, kKey.data());

  std::vector<unsigned char> out(plain.size() + 4, 0xEE);
  DecString(Hex(cipher).c_str(), out.data(), kKeyText);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + plain.size()), plain);
  EXPECT_EQ(out[plain.size()], 0xEE) << "wrote past the converted bytes";
}

INSTANTIATE_TEST_SUITE_P(Cases, DecStringBlocks,
                         testing::Values(DecCase{7, 0}, DecCase{8, 1}, DecCase{9, 1},
                                         DecCase{16, 2}, DecCase{17, 2}, DecCase{0, 0}));

TEST(DecString, OddDigitCountConvertsTheLastDigitAsAByteOfItsOwn) {
  std::vector<unsigned char> cipher(8, 0x11);
  EncBySoft(cipher.data(), kKey.data());
  std::string text = Hex(cipher) + "C";
  unsigned char out[11];
  std::memset(out, 0xEE, sizeof out);
  DecString(text.c_str(), out, kKeyText);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0x11));
  EXPECT_EQ(out[8], 0x0C);
  EXPECT_EQ(out[9], 0xEE);
}

TEST(DecString, KeyTextBeyondThirtyTwoDigitsIsIgnoredAndShortTextsArePaddedWithZeros) {
  std::vector<unsigned char> cipher(8, 0x42);
  EncBySoft(cipher.data(), kKey.data());
  const std::string hex = Hex(cipher);
  unsigned char out[8];
  DecString(hex.c_str(), out, (std::string(kKeyText) + "FFFFFFFF").c_str());
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0x42));

  const Key shortKey = {0xAB, 0xCD, 0x12, 0x34};
  std::vector<unsigned char> cipher2(8, 0x42);
  EncBySoft(cipher2.data(), shortKey.data());
  DecString(Hex(cipher2).c_str(), out, "ABCD1234");
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0x42));
}

// --- the emulator's first cipher is the same TEA -----------------------------------------

TEST(FirmwareTea, BlockCommandComputesEncBySoftUnderTheKeyLoadedInHalves) {
  const std::vector<Key> keys = {Key{}, kKey,
                                 Key{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}};
  const std::vector<Block> blocks = {Block{}, Block{'Q', 'u', 'o', 'r', 'b', 'e', 'l', 0},
                                     Block{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}};
  for (const Key& key : keys) {
    auto state = quorbel::emu::KeyState::Factory();
    quorbel::emu::Firmware firmware(state);
    for (std::uint8_t half : {0, 1}) {
      std::vector<std::uint8_t> load(11, 0);
      load[0] = 0x09;
      load[1] = half;
      std::copy_n(key.begin() + (half == 1 ? 0 : 8), 8, load.begin() + 2);
      firmware.Receive(load);
      ASSERT_EQ(firmware.Deliver().at(0), 0x00);
    }
    for (const Block& block : blocks) {
      std::vector<std::uint8_t> request = {0x08};
      request.insert(request.end(), block.begin(), block.end());
      firmware.Receive(request);
      const quorbel::emu::Bytes answer = firmware.Deliver();
      ASSERT_EQ(answer.size(), 10u);
      EXPECT_EQ(answer[8], 0x55);
      Block expected = block;
      EncBySoft(expected.data(), key.data());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answer.begin()));
    }
  }
}

}  // namespace
