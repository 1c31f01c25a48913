// SPDX-License-Identifier: BSD-2-Clause
// The on-key block ciphers: what SetCal_2, SetCal_New, Cal, Cal_New, EncString and
// EncString_New send and return (the emulator's cipher commands are in
// emulator/firmware_cipher_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"

namespace {

using quorbel::emu::Bytes;

// --- through the library ------------------------------------------------------------------

namespace emu = quorbel::emu;
using quorbel::test::EmulatedKeyTest;
using Key = std::array<std::uint8_t, 16>;

// Two hex digits make one key byte, in reading order, so this text and the array below are the
// same key.
constexpr char kKeyText[] = "00112233445566778899AABBCCDDEEFF";
// All sixteen bytes differ, so a swapped half or a misplaced byte shows up in the comparisons.
constexpr Key kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

class CipherKeyTest : public EmulatedKeyTest {};

struct LoadCase {
  const char* name;
  const char* keyText;
  Key key;
};

// The parameter comes through WithParamInterface because the base is already a test fixture;
// TestWithParam would bring in a second testing::Test base.
class CipherKeyLoad : public CipherKeyTest, public testing::WithParamInterface<LoadCase> {};

// Runs each key text through both loaders: SetCal_2 must use command 0x09 and SetCal_New 0x0D,
// with the same layout otherwise.
TEST_P(CipherKeyLoad, SendsHalfZeroWithBytesEightToFifteenThenHalfOne) {
  const LoadCase& c = GetParam();
  for (bool second : {false, true}) {
    // Drops the previous pass's traffic, since the counts below expect exactly two commands and
    // one lock wait.
    machine().ClearTraffic();
    const std::uint8_t code = second ? 0x0D : 0x09;
    ASSERT_EQ((second ? SetCal_New : SetCal_2)(c.keyText, ""), RC_OK);
    const std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    // For the full key under 0x09 the first command starts 09 00 88 99 AA BB CC DD EE FF 00 and
    // the second 09 01 00 11 22 33 44 55 66 77 00.
    Bytes half0 = {code, 0};
    half0.insert(half0.end(), c.key.begin() + 8, c.key.end());
    half0.push_back(0);
    Bytes half1 = {code, 1};
    half1.insert(half1.end(), c.key.begin(), c.key.begin() + 8);
    half1.push_back(0);
    // Only the first 11 bytes are compared: command, half number, eight key bytes and a zero.
    EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 11), half0);
    EXPECT_EQ(Bytes(commands[1].begin(), commands[1].begin() + 11), half1);
    // The halves travel in reverse order, yet the key must end up holding the bytes in the order
    // of the text.
    EXPECT_EQ(second ? state().cipherKey2 : state().cipherKey1, c.key);
    EXPECT_EQ(Ops(emu::Op::kLockWait).size(), 1u) << "both halves under one hold";
    EXPECT_TRUE(LockTakenAndReleased());
  }
}

// Digits past the 32nd are ignored, and a short text leaves the remaining bytes zero: DEADBEEF
// fills bytes 0 to 3 only.
INSTANTIATE_TEST_SUITE_P(
    Texts, CipherKeyLoad,
    testing::Values(LoadCase{"Full", kKeyText, kKey},
                    LoadCase{"Lowercase", "00112233445566778899aabbccddeeff", kKey},
                    LoadCase{"FortyDigits", "00112233445566778899AABBCCDDEEFF12345678", kKey},
                    LoadCase{"EightDigits", "DEADBEEF", Key{0xDE, 0xAD, 0xBE, 0xEF}},
                    LoadCase{"Empty", "", Key{}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A nonzero first answer byte is a refusal. The load must stop there and still release the lock.
TEST_F(CipherKeyTest, RefusedFirstHalfSendsNoSecond) {
  machine().ChooseAnswer(0, 0x09, {0x01, 0, 0});
  EXPECT_EQ(SetCal_2(kKeyText, ""), RC_COMMAND_REFUSED);
  EXPECT_EQ(Commands().size(), 1u);
  EXPECT_TRUE(LockTakenAndReleased());
}

TEST_F(CipherKeyTest, RefusedSecondHalfIsReported) {
  // Each answer serves one exchange, so the first half is accepted with 0x00 and the second
  // refused with 0x07.
  machine().ChooseAnswer(0, 0x0D, {0x00, 0, 0}, 1);
  machine().ChooseAnswer(0, 0x0D, {0x07, 0, 0}, 1);
  EXPECT_EQ(SetCal_New(kKeyText, ""), RC_COMMAND_REFUSED);
  EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(CipherKeyTest, CalComputesTeaUnderTheLoadedKeyInPlace) {
  ASSERT_EQ(SetCal_2(kKeyText, ""), RC_OK);
  std::array<std::uint8_t, 8> block = {'Q', 'u', 'o', 'r', 'b', 'e', 'l', '!'};
  // TEA of "Quorbel!" under 00112233...EEFF, worked out apart from the library's twin.
  const std::array<std::uint8_t, 8> expected = {0x49, 0xE6, 0x1C, 0xEE, 0xE2, 0xB9, 0x51, 0x40};
  // Input and output are the same buffer, so the plaintext has to be sent before the result
  // overwrites it; the check of the sent bytes below confirms that.
  ASSERT_EQ(Cal(block.data(), block.data(), ""), RC_OK);
  EXPECT_EQ(block, expected);
  // The last command is taken because the key load before it left two of its own in the traffic.
  const Bytes sent = Commands().back();
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9),
            (Bytes{0x08, 'Q', 'u', 'o', 'r', 'b', 'e', 'l', '!'}));
}

TEST_F(CipherKeyTest, CalWithoutTheMarkReturnsMinusTwentyWithTheBytesWritten) {
  // The ninth answer byte is the mark. It is 0x00 here, where an accepted block carries 0x55.
  machine().ChooseAnswer(0, 0x08, {1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0});
  const std::array<std::uint8_t, 8> in{};
  // The ninth byte is a guard: Cal may write eight bytes even when it fails, but no more.
  std::array<std::uint8_t, 9> out;
  out.fill(0xEE);
  EXPECT_EQ(Cal(in.data(), out.data(), ""), RC_CIPHER_MARK);
  EXPECT_EQ(out, (std::array<std::uint8_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
}

TEST_F(CipherKeyTest, FailedCalExchangeLeavesTheOutputUntouched) {
  const std::array<std::uint8_t, 8> in{};
  std::array<std::uint8_t, 8> out;
  out.fill(0xEE);
  machine().Fail(emu::Op::kGetFeature);
  EXPECT_EQ(Cal_New(in.data(), out.data(), ""), RC_RECEIVE_FAILED);
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // This call fails earlier than the one above, with no key found at the path, and must leave the
  // output alone too.
  EXPECT_EQ(Cal(in.data(), out.data(), "/dev/no-such-key"), RC_NO_KEY);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_TRUE(LockTakenAndReleased());
}

// The texts are "ABC..." of `length` letters; `expected` is the text and its NUL, padded to 8
// bytes, with every whole block under TEA and the key 00112233...EEFF, worked out apart from
// the library's twin.
struct TextCase {
  std::size_t length;
  // Twice the larger of 8 and length + 1: 9 letters and the NUL are 10 bytes, so 20 digits.
  std::size_t digits;
  // Whole blocks only: 16 letters and the NUL are 17 bytes, giving 2 blocks and a 1-byte tail.
  std::size_t blocks;
  const char* expected;
};

// The TEST_F cases on this fixture have no parameter, so they must not call GetParam.
class EncStringText : public CipherKeyTest, public testing::WithParamInterface<TextCase> {};

TEST_P(EncStringText, EncryptsWholeBlocksOneHoldEachAndLeavesTheTail) {
  const TextCase& c = GetParam();
  ASSERT_EQ(SetCal_2(kKeyText, ""), RC_OK);
  machine().ClearTraffic();
  std::string text;
  for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('A' + i % 26));
  // The extra bytes hold the terminating NUL and a guard that reveals writing past it.
  std::string out(c.digits + 8, 'x');
  ASSERT_EQ(EncString(text.c_str(), out.data(), ""), RC_OK);
  EXPECT_EQ(out.substr(0, c.digits), c.expected);
  EXPECT_EQ(out[c.digits], '\0');
  EXPECT_EQ(out[c.digits + 1], 'x') << "wrote past the text";
  EXPECT_EQ(Commands().size(), c.blocks);
  // Unlike the two halves of a key load, the blocks of one text do not share a hold.
  EXPECT_EQ(Ops(emu::Op::kLockWait).size(), c.blocks) << "one hold per block";
  EXPECT_TRUE(LockTakenAndReleased());
  // With a multiple of 8 the NUL falls outside the last whole block. Length 0 is left out because
  // its NUL is padded into a block and encrypted.
  if (c.length % 8 == 0 && c.length > 0) {
    EXPECT_EQ(out.substr(c.digits - 2, 2), "00") << "the NUL stays unencrypted";
  }

  // The host twin gives the text back with the key text the key was loaded with.
  std::vector<unsigned char> plain((c.digits + 1) / 2 + 1, 0xEE);
  DecString(out.c_str(), plain.data(), kKeyText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data())), text);
  // The first byte after the decoded text and NUL: for 20 digits DecString may write bytes 0 to 9,
  // and byte 10 must keep its fill.
  EXPECT_EQ(plain[c.digits / 2], 0xEE);
}

// The lengths sit on both sides of a block boundary: 7 letters and the NUL fill one block exactly,
// while 8 leave the NUL as a tail. Blocks are not chained, so each text of 8 or more letters
// starts with the same 16 digits.
INSTANTIATE_TEST_SUITE_P(
    Lengths, EncStringText,
    testing::Values(TextCase{0, 16, 1, "7B029FC6D986391E"}, TextCase{7, 16, 1, "0ABD46CF66AEFE8E"},
                    TextCase{8, 18, 1, "96B03D6AA0EA2BEF00"},
                    TextCase{9, 20, 1, "96B03D6AA0EA2BEF4900"},
                    TextCase{15, 32, 2, "96B03D6AA0EA2BEF4CACCD6B99344601"},
                    TextCase{16, 34, 2, "96B03D6AA0EA2BEFDCCE29D54AFAFC1F00"},
                    TextCase{40, 82, 5,
                             "96B03D6AA0EA2BEFDCCE29D54AFAFC1FE51ACECF822FD775DBE6EA96"
                             "DCA3B3D755C95E01CA4575C100"}));

TEST_F(EncStringText, SecondCipherTextGoesThroughItsOwnBlockCommand) {
  ASSERT_EQ(SetCal_New(kKeyText, ""), RC_OK);
  machine().ClearTraffic();
  char out[40];
  ASSERT_EQ(EncString_New("sixteen chars!!!", out, ""), RC_OK);
  const std::vector<Bytes> commands = Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0][0], 0x0C);
  EXPECT_EQ(commands[1][0], 0x0C);
  // Sixteen characters and the NUL are 17 bytes, hence 34 digits.
  EXPECT_EQ(std::string(out).size(), 34u);
  // Not what the first cipher makes of it (TEA under the same key, worked out apart).
  EXPECT_NE(std::string(out), "718A73107663D7DFAA3BF3CC16F7308D00");
}

TEST_F(EncStringText, FailedBlockLeavesTheOutputUntouchedAndStopsTheText) {
  // The first block is accepted by its 0x55 mark and the second is not, so the third is never
  // sent.
  machine().ChooseAnswer(0, 0x08, {0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0}, 1);
  machine().ChooseAnswer(0, 0x08, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}, 1);
  char out[64];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(EncString("three blocks of text here", out, ""), RC_CIPHER_MARK);
  // The first block did succeed, but its ciphertext must not reach the caller: EncString delivers
  // the whole text or nothing, whereas Cal hands over its bytes even without the mark.
  EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'));
  EXPECT_EQ(Commands().size(), 2u);
  EXPECT_TRUE(LockTakenAndReleased());
}

}  // namespace
