// SPDX-License-Identifier: BSD-2-Clause
// The emulated key's cipher commands: its key halves and its second cipher.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"

namespace {

using quorbel::emu::Bytes;

class CipherFirmware : public testing::Test {
 protected:
  CipherFirmware() : state_(quorbel::emu::KeyState::Factory()), firmware_(state_) {}

  Bytes Send(const Bytes& request) {
    firmware_.Receive(request);
    return firmware_.Deliver();
  }
  Bytes LoadHalf(std::uint8_t code, std::uint8_t half, std::uint8_t fill) {
    Bytes r = {code, half};
    r.insert(r.end(), 8, fill);
    r.push_back(0);
    return Send(r);
  }
  Bytes BlockAnswer(std::uint8_t code, const Bytes& input) {
    Bytes r = {code};
    r.insert(r.end(), input.begin(), input.end());
    return Send(r);
  }

  quorbel::emu::KeyState state_;
  quorbel::emu::Firmware firmware_;
};

TEST_F(CipherFirmware, HalfOneIsKeyBytesZeroToSevenAndHalfZeroBytesEightToFifteen) {
  EXPECT_EQ(LoadHalf(0x09, 1, 0x11).at(0), 0x00);
  EXPECT_EQ(LoadHalf(0x09, 0, 0x22).at(0), 0x00);
  std::array<std::uint8_t, 16> expected;
  std::fill(expected.begin(), expected.begin() + 8, 0x11);
  std::fill(expected.begin() + 8, expected.end(), 0x22);
  EXPECT_EQ(state_.cipherKey1, expected);
  EXPECT_EQ(state_.cipherKey2, (std::array<std::uint8_t, 16>{})) << "0x09 loads the first key only";

  EXPECT_EQ(LoadHalf(0x0D, 0, 0x33).at(0), 0x00);
  EXPECT_EQ(state_.cipherKey2[8], 0x33);
  EXPECT_EQ(state_.cipherKey2[0], 0x00);
  EXPECT_EQ(state_.cipherKey1, expected) << "0x0D loads the second key only";
}

TEST_F(CipherFirmware, HalfIndexOtherThanZeroOrOneIsRefusedAndLoadsNothing) {
  EXPECT_NE(LoadHalf(0x09, 2, 0x44).at(0), 0x00);
  EXPECT_EQ(state_.cipherKey1, (std::array<std::uint8_t, 16>{}));
}

TEST_F(CipherFirmware, SecondCipherIsXteaUnderTheSecondKeyAndDiffersFromTheFirst) {
  // XTEA's published answer for the all-zero key and block.
  const Bytes zero(8, 0);
  const Bytes answer = BlockAnswer(0x0C, zero);
  ASSERT_EQ(answer.size(), 10u);
  EXPECT_EQ(answer[8], 0x55);
  // Words Y = 0xDEE9D4D8, Z = 0xF7131ED9, least significant byte first.
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8),
            (Bytes{0xD8, 0xD4, 0xE9, 0xDE, 0xD9, 0x1E, 0x13, 0xF7}));
  EXPECT_NE(BlockAnswer(0x08, zero), answer) << "the two ciphers are the same";

  LoadHalf(0x0D, 1, 0x01);
  EXPECT_NE(BlockAnswer(0x0C, zero), answer) << "the second key did not reach the second cipher";
}

}  // namespace
