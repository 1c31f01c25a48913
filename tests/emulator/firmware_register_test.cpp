// SPDX-License-Identifier: BSD-2-Clause
// The emulated key's transform register: the documented function of each write command, read
// back with no request.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"

namespace {

using quorbel::emu::Bytes;

// Values and answers as the request and the answer carry them, least significant byte first,
// written out; the comment gives each as docs/emulator.md does.
struct TransformCase {
  std::uint8_t command;
  Bytes value;
  Bytes answer;
};

class RegisterFirmware : public testing::TestWithParam<TransformCase> {};

TEST_P(RegisterFirmware, AnswerIsTheDocumentedFunctionReadWithNoRequest) {
  const TransformCase& c = GetParam();
  auto state = quorbel::emu::KeyState::Factory();
  quorbel::emu::Firmware firmware(state);
  Bytes request = {c.command};
  request.insert(request.end(), c.value.begin(), c.value.end());
  firmware.Receive(request);
  EXPECT_EQ(firmware.Deliver(), c.answer);
  // Later reads, with no command before them, keep delivering the register's answer.
  EXPECT_EQ(firmware.Deliver(), c.answer);
  EXPECT_EQ(firmware.Deliver(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterFirmware,
    testing::Values(
        TransformCase{0x03, {0x78, 0x56, 0x34, 0x12}, {0xF9, 0xDD, 0xE8, 0xBF}},    // 0xBFE8DDF9
        TransformCase{0x04, {0x78, 0x56, 0x34, 0x12}, {0x0D, 0xFD, 0x20, 0x76}},    // 0x7620FD0D
        TransformCase{0x0A, {0x78, 0x56, 0x34, 0x12}, {0xF1, 0xCF, 0xAD, 0x8B}},    // 0x8BADCFF1
        TransformCase{0x0B, {0x78, 0x56, 0x34, 0x12}, {0xC4, 0x83, 0x80, 0x07}},    // 0x078083C4
        TransformCase{0x03, {0x00, 0x00, 0x00, 0x00}, {0xF0, 0xE1, 0xC3, 0xA5}},    // 0xA5C3E1F0
        TransformCase{0x04, {0xFF, 0xFF, 0xFF, 0xFF}, {0x64, 0x02, 0x13, 0xE1}},    // 0xE1130264
        TransformCase{0x0A, {0xFF, 0xFF, 0xFF, 0xFF}, {0xDE, 0x9B, 0x57, 0x13}},    // 0x13579BDE
        TransformCase{0x0B, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x95, 0x35}}));  // 0x35950000

TEST(RegisterFirmwareCommands, EachCommandComputesADifferentFunction) {
  for (const Bytes& value : {Bytes{0x01, 0x00, 0x00, 0x00}, Bytes{0x78, 0x56, 0x34, 0x12},
                             Bytes{0x00, 0x00, 0x00, 0x80}, Bytes{0xEF, 0xBE, 0xAD, 0xDE}}) {
    std::set<std::string> answers;  // as text: GCC 12 misreads std::set<Bytes>'s memcmp at -O3
    for (std::uint8_t command : {0x03, 0x04, 0x0A, 0x0B}) {
      auto state = quorbel::emu::KeyState::Factory();
      quorbel::emu::Firmware firmware(state);
      Bytes request = {command};
      request.insert(request.end(), value.begin(), value.end());
      firmware.Receive(request);
      const Bytes answer = firmware.Deliver();
      answers.emplace(answer.begin(), answer.end());
    }
    EXPECT_EQ(answers.size(), 4u) << testing::PrintToString(value);
  }
}

}  // namespace
