// SPDX-License-Identifier: BSD-2-Clause
#include "emulator/key_state.h"

#include <algorithm>

namespace quorbel::emu {

KeyState KeyState::Factory() {
  KeyState s;
  s.identity = {0x51, 0x52, 0x42, 0x4C, 0x00, 0x00, 0x00, 0x01};
  for (int i = 0; i < 16; ++i) s.chipId[i] = static_cast<std::uint8_t>(0xC0 + i);
  std::copy(kFactoryReadPassword.begin(), kFactoryReadPassword.end(), s.memory.begin() + 2032);
  std::copy(kFactoryWritePassword.begin(), kFactoryWritePassword.end(), s.memory.begin() + 2040);
  s.pin = kFactoryPin;
  s.pinTriesLeft = kPinTryLimit;
  return s;
}

}  // namespace quorbel::emu
