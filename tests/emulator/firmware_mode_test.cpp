// SPDX-License-Identifier: BSD-2-Clause
// The emulated key's disk-mode commands: what its firmware keeps and changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emulator/firmware.h"
#include "emulator/key_state.h"

namespace quorbel {
namespace {

using emu::Bytes;

struct FirmwareCase {
  Bytes request;  // from the command code on
  std::uint8_t hidOnlyFlag;
  std::uint8_t readOnlyFlag;
  bool writeProtected;
  bool hidOnly;
};

TEST(ModeFirmware, KeepsEachFlagByteAndAnswersDone) {
  const std::vector<FirmwareCase> cases = {
      {{0x55, 0xFF, 0x00}, 0xFF, 0xFF, false, false},
      {{0x55, 0x00, 0x00}, 0x00, 0xFF, false, true},
      {{0x55, 0x01, 0x00}, 0x01, 0xFF, false, false},
      {{0x56, 0x00, 0x00}, 0xFF, 0x00, true, false},
      {{0x56, 0x01, 0x00}, 0xFF, 0x01, false, false},
      // A request cut short reads its missing flag byte as 0.
      {{0x56}, 0xFF, 0x00, true, false},
  };
  for (const FirmwareCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    emu::KeyState state = emu::KeyState::Factory();
    emu::Firmware firmware(state);
    firmware.Receive(c.request);
    EXPECT_EQ(firmware.Deliver(), Bytes{0x00});
    EXPECT_EQ(state.hidOnlyFlag, c.hidOnlyFlag);
    EXPECT_EQ(state.readOnlyFlag, c.readOnlyFlag);
    EXPECT_EQ(state.diskWriteProtected, c.writeProtected);
    EXPECT_EQ(state.HidOnly(), c.hidOnly);
  }
}

TEST(ModeFirmware, ALaterReadOnlyCommandLiftsTheProtection) {
  emu::KeyState state = emu::KeyState::Factory();
  EXPECT_FALSE(state.diskWriteProtected);
  EXPECT_FALSE(state.HidOnly());
  emu::Firmware firmware(state);
  firmware.Receive(Bytes{0x56, 0x00, 0x00});
  firmware.Deliver();
  ASSERT_TRUE(state.diskWriteProtected);
  firmware.Receive(Bytes{0x56, 0x5A, 0x00});
  firmware.Deliver();
  EXPECT_FALSE(state.diskWriteProtected);
}

}  // namespace
}  // namespace quorbel
