// The transform register: the emulator's four functions and the answer read with no
// request, and what the seven exports send and return.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "emulator/firmware.h"
#include "quorbel.h"

namespace {

using quorbel::emu::Bytes;

// --- the emulator's register -----------------------------------------------------------

struct TransformCase {
  std::uint8_t command;
  std::uint32_t value;
  std::uint32_t answer;  // as docs/emulator.md gives it
};

class RegisterFirmware : public testing::TestWithParam<TransformCase> {};

Bytes LittleEndian(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
}

TEST_P(RegisterFirmware, AnswerIsTheDocumentedFunctionReadWithNoRequest) {
  const TransformCase& c = GetParam();
  auto state = quorbel::emu::KeyState::Factory();
  quorbel::emu::Firmware firmware(state);
  Bytes request = {c.command};
  const Bytes value = LittleEndian(c.value);
  request.insert(request.end(), value.begin(), value.end());
  firmware.Receive(request);
  EXPECT_EQ(firmware.Deliver(), LittleEndian(c.answer));
  // Later reads, with no command before them, keep delivering the register's answer.
  EXPECT_EQ(firmware.Deliver(), LittleEndian(c.answer));
  EXPECT_EQ(firmware.Deliver(), LittleEndian(c.answer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterFirmware,
    testing::Values(TransformCase{0x03, 0x12345678, 0xBFE8DDF9},
                    TransformCase{0x04, 0x12345678, 0x7620FD0D},
                    TransformCase{0x0A, 0x12345678, 0x8BADCFF1},
                    TransformCase{0x0B, 0x12345678, 0x078083C4},
                    TransformCase{0x03, 0, 0xA5C3E1F0}, TransformCase{0x04, 0xFFFFFFFF, 0xE1130264},
                    TransformCase{0x0A, 0xFFFFFFFF, 0x13579BDE},
                    TransformCase{0x0B, 0xFFFFFFFF, 0x35950000}));

TEST(RegisterFirmwareCommands, EachCommandComputesADifferentFunction) {
  for (std::uint32_t value : {0x00000001u, 0x12345678u, 0x80000000u, 0xDEADBEEFu}) {
    std::set<Bytes> answers;
    for (std::uint8_t command : {0x03, 0x04, 0x0A, 0x0B}) {
      auto state = quorbel::emu::KeyState::Factory();
      quorbel::emu::Firmware firmware(state);
      Bytes request = {command};
      const Bytes v = LittleEndian(value);
      request.insert(request.end(), v.begin(), v.end());
      firmware.Receive(request);
      answers.insert(firmware.Deliver());
    }
    EXPECT_EQ(answers.size(), 4u) << std::hex << value;
  }
}

}  // namespace
