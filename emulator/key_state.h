// SPDX-License-Identifier: BSD-2-Clause
// Everything a key keeps between calls. One struct, so that the daemon can persist a key
// whole; each command family owns its section.
#pragma once

#include <array>
#include <cstdint>

namespace quorbel::emu {

struct KeyState {
  // identity (the factory values are in docs/emulator.md)
  std::uint8_t version = 0x23;
  std::uint8_t versionEx = 0x06;
  std::array<std::uint8_t, 8> identity{};
  std::array<std::uint8_t, 16> chipId{};

  // protected memory: 2032 bytes of user data, the read password at 2032..2039 and the write
  // password at 2040..2047 (factory values: kFactoryReadPassword, kFactoryWritePassword)
  std::array<std::uint8_t, 2048> memory{};

  // transform register
  std::uint32_t registerValue = 0;
  std::array<std::uint8_t, 4> registerAnswer{};

  // block ciphers: 0x08/0x09 (TEA) and 0x0C/0x0D
  std::array<std::uint8_t, 16> cipherKey1{};
  std::array<std::uint8_t, 16> cipherKey2{};

  // on-key SM2 (answers and choices in docs/emulator.md)
  bool sm2HasKeyPair = false;
  std::array<std::uint8_t, 32> sm2Private{};
  std::array<std::uint8_t, 64> sm2Public{};  // X then Y
  std::array<std::uint8_t, 80> sm2UserBlock{};
  std::array<std::uint8_t, 16> pin{};
  std::uint8_t pinTriesLeft = 0;  // set by the factory state; 0 means the PIN is locked

  // disk modes (docs/emulator.md): the last flag byte of each mode command, and what they
  // set. 0x55 with 0x00 asks for the HID face alone from the next plug-in on, any other flag
  // byte for both faces; 0x56 with 0x00 write-protects the disk at once, any other flag byte
  // lifts the protection.
  std::uint8_t hidOnlyFlag = 0xFF;   // last flag byte of command 0x55 (factory: both faces)
  std::uint8_t readOnlyFlag = 0xFF;  // last flag byte of command 0x56 (0xFF: never set)
  bool diskWriteProtected = false;
  bool HidOnly() const { return hidOnlyFlag == 0x00; }
  bool operator==(const KeyState&) const = default;

  // A key as it leaves the factory.
  static KeyState Factory();
};

// The PIN a key leaves the factory with: sixteen ASCII '0'. The factory state is the daemon's
// setting for it (a persisted key keeps whatever PIN it was given).
inline constexpr std::array<std::uint8_t, 16> kFactoryPin = {
    '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
// Consecutive wrong PINs after which the PIN is locked; a right PIN restores the count.
inline constexpr std::uint8_t kPinTryLimit = 5;

// The memory passwords a key leaves the factory with, as the library's password texts
// "FFFFFFFF", "FFFFFFFF" give them. The factory state is the daemon's setting for them (a
// persisted key keeps whatever passwords it was given).
inline constexpr std::array<std::uint8_t, 8> kFactoryReadPassword = {0xFF, 0xFF, 0xFF, 0xFF,
                                                                     0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::array<std::uint8_t, 8> kFactoryWritePassword = {0xFF, 0xFF, 0xFF, 0xFF,
                                                                      0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace quorbel::emu
