#include "emulator/key_state.h"

namespace quorbel::emu {

KeyState KeyState::Factory() {
  KeyState s;
  s.identity = {0x51, 0x52, 0x42, 0x4C, 0x00, 0x00, 0x00, 0x01};
  for (int i = 0; i < 16; ++i) s.chipId[i] = static_cast<std::uint8_t>(0xC0 + i);
  s.pin = kFactoryPin;
  s.pinTriesLeft = kPinTryLimit;
  return s;
}

}  // namespace quorbel::emu
