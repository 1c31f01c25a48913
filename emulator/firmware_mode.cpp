// Placeholder until this command family's firmware lands.
#include "emulator/firmware.h"

namespace quorbel::emu {

bool HandleModeCommand(KeyState&, std::span<const std::uint8_t>, Bytes*) { return false; }

}  // namespace quorbel::emu
