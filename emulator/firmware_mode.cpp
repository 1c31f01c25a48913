// SPDX-License-Identifier: BSD-2-Clause
// The disk-mode commands: 0x55 (HID-only mode) and 0x56 (U-disk read-only). Each keeps its
// flag byte and answers status 0; what the flags change is described in key_state.h.
#include "emulator/firmware.h"

namespace quorbel::emu {

namespace {
constexpr std::uint8_t kHidOnlyCommand = 0x55;
constexpr std::uint8_t kReadOnlyCommand = 0x56;
constexpr std::uint8_t kDone = 0x00;
}  // namespace

bool HandleModeCommand(KeyState& state, std::span<const std::uint8_t> request, Bytes* answer) {
  const std::uint8_t flag = RequestByte(request, 1);
  switch (request[0]) {
    case kHidOnlyCommand:
      state.hidOnlyFlag = flag;
      break;
    case kReadOnlyCommand:
      state.readOnlyFlag = flag;
      state.diskWriteProtected = flag == 0x00;
      break;
    default:
      return false;
  }
  *answer = Bytes{kDone};
  return true;
}

}  // namespace quorbel::emu
