// SPDX-License-Identifier: BSD-2-Clause
// The emulated key's memory commands: the read and write blocks, their areas and passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"

namespace {

using quorbel::emu::Bytes;

constexpr std::array<std::uint8_t, 8> kReadPw = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<std::uint8_t, 8> kWritePw = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

class MemoryFirmware : public testing::Test {
 protected:
  MemoryFirmware() : state_(quorbel::emu::KeyState::Factory()), firmware_(state_) {
    std::copy(kReadPw.begin(), kReadPw.end(), state_.memory.begin() + 2032);
    std::copy(kWritePw.begin(), kWritePw.end(), state_.memory.begin() + 2040);
    for (int i = 0; i < 2032; ++i) state_.memory[i] = static_cast<std::uint8_t>(i * 7);
  }

  // `wire` is the address as the request carries it, written out: the high byte times two,
  // then the low byte (0x7E0 travels as 0x0EE0).
  static Bytes Block(std::uint8_t code, std::uint16_t wire, int length,
                     const std::array<std::uint8_t, 8>& password, const Bytes& data = {}) {
    Bytes r(12 + data.size());
    r[0] = code;
    r[1] = static_cast<std::uint8_t>(wire >> 8);
    r[2] = static_cast<std::uint8_t>(wire & 0xFF);
    r[3] = static_cast<std::uint8_t>(length);
    std::copy(password.begin(), password.end(), r.begin() + 4);
    std::copy(data.begin(), data.end(), r.begin() + 12);
    return r;
  }

  Bytes Send(const Bytes& request) {
    firmware_.Receive(request);
    return firmware_.Deliver();
  }

  Bytes MemoryAt(int address, int length) const {
    return Bytes(state_.memory.begin() + address, state_.memory.begin() + address + length);
  }

  quorbel::emu::KeyState state_;
  quorbel::emu::Firmware firmware_;
};

TEST_F(MemoryFirmware, ReadBlockServesTheDataUnderTheReadPasswordOnly) {
  const Bytes served = Send(Block(0x10, 0x0EE0, 16, kReadPw));
  ASSERT_EQ(served.size(), 17u);
  EXPECT_EQ(served[0], 0x00);
  EXPECT_EQ(Bytes(served.begin() + 1, served.end()), MemoryAt(0x7E0, 16));

  EXPECT_NE(Send(Block(0x10, 0, 16, kWritePw)).at(0), 0x00);
  auto wrong = kReadPw;
  wrong[7] ^= 1;
  EXPECT_NE(Send(Block(0x10, 0, 16, wrong)).at(0), 0x00);
}

struct RangeCase {
  std::uint8_t code;
  std::uint16_t wire;  // the address as the request carries it (see Block)
  int length;
  bool served;
};

class MemoryFirmwareRange : public MemoryFirmware, public testing::WithParamInterface<RangeCase> {};

TEST_P(MemoryFirmwareRange, RefusesBlocksOutsideTheirArea) {
  const RangeCase& c = GetParam();
  const auto& password = c.code == 0x10 ? kReadPw : kWritePw;
  const Bytes before(state_.memory.begin(), state_.memory.end());
  const Bytes answer = Send(Block(c.code, c.wire, c.length, password, Bytes(c.length, 0x5A)));
  EXPECT_EQ(answer.at(0) == 0x00, c.served);
  if (!c.served) {
    EXPECT_EQ(Bytes(state_.memory.begin(), state_.memory.end()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryFirmwareRange,
    testing::Values(RangeCase{0x10, 0x0EE8, 8, true},   // 2024
                    RangeCase{0x10, 0x0EE9, 8, false},  // 2025
                    // the passwords cannot be read back, not even with the read password
                    RangeCase{0x10, 0x0EF0, 8, false},  // 2032
                    RangeCase{0x10, 0x0EF8, 8, false},  // 2040
                    RangeCase{0x11, 0x0EF8, 8, true},   // 2040
                    RangeCase{0x11, 0x0EF9, 8, false},  // 2041
                    RangeCase{0x11, 0, 255, true}));

TEST_F(MemoryFirmware, WriteBlockStoresTheDataUnderTheWritePasswordOnly) {
  const Bytes data = {9, 8, 7, 6, 5};
  EXPECT_NE(Send(Block(0x11, 0x0205, 5, kReadPw, data)).at(0), 0x00);
  EXPECT_NE(MemoryAt(0x105, 5), data);
  const Bytes answer = Send(Block(0x11, 0x0205, 5, kWritePw, data));
  EXPECT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer.at(0), 0x00);
  EXPECT_EQ(MemoryAt(0x105, 5), data);
}

TEST_F(MemoryFirmware, WriteBlockWhoseDataDidNotAllArriveIsRefused) {
  Bytes request = Block(0x11, 100, 8, kWritePw, Bytes(8, 0x33));
  request.resize(request.size() - 1);
  const Bytes before = MemoryAt(100, 8);
  EXPECT_NE(Send(request).at(0), 0x00);
  EXPECT_EQ(MemoryAt(100, 8), before);
}

TEST_F(MemoryFirmware, PasswordChangeTakesEffectForTheNextBlock) {
  const std::array<std::uint8_t, 8> next = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(Send(Block(0x11, 0x0EF0, 8, kWritePw, Bytes(next.begin(), next.end()))).at(0), 0);
  EXPECT_NE(Send(Block(0x10, 0, 4, kReadPw)).at(0), 0x00);
  EXPECT_EQ(Send(Block(0x10, 0, 4, next)).at(0), 0x00);

  ASSERT_EQ(Send(Block(0x11, 0x0EF8, 8, kWritePw, Bytes(next.begin(), next.end()))).at(0), 0);
  EXPECT_NE(Send(Block(0x11, 0, 1, kWritePw, {1})).at(0), 0x00);
  EXPECT_EQ(Send(Block(0x11, 0, 1, next, {1})).at(0), 0x00);
}

}  // namespace
