// SPDX-License-Identifier: BSD-2-Clause
// Transform register commands 0x03, 0x04, 0x0A, 0x0B: [1..4] the value, least significant
// byte first. Each command computes its own function of the value (docs/emulator.md); the
// answer is what a read with no request delivers, and is also the answer to the write itself,
// so a read right after the write (no command pending) delivers the same bytes.
#include <bit>

#include "emulator/firmware.h"

namespace quorbel::emu {

namespace {

std::uint32_t ByteSwap(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

std::uint32_t Transform(std::uint8_t command, std::uint32_t v) {
  switch (command) {
    case 0x03:
      return std::rotl(v, 7) ^ 0xA5C3E1F0u;
    case 0x04:
      return v * 0x9E3779B1u + 0x7F4A7C15u;
    case 0x0A:
      return ByteSwap(v) + 0x13579BDFu;
    default:  // 0x0B
      return (v ^ (v >> 16)) * 0x85EBCA6Bu;
  }
}

}  // namespace

bool HandleRegisterCommand(KeyState& state, std::span<const std::uint8_t> request, Bytes* answer) {
  const std::uint8_t command = request[0];
  if (command != 0x03 && command != 0x04 && command != 0x0A && command != 0x0B) return false;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(RequestByte(request, 1 + i)) << (8 * i);
  const std::uint32_t result = Transform(command, value);
  state.registerValue = value;
  for (int i = 0; i < 4; ++i)
    state.registerAnswer[i] = static_cast<std::uint8_t>(result >> (8 * i));
  *answer = Bytes(state.registerAnswer.begin(), state.registerAnswer.end());
  return true;
}

}  // namespace quorbel::emu
