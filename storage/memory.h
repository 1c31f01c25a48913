// SPDX-License-Identifier: BSD-2-Clause
// The key's protected memory: 2032 bytes of application data, then the read password
// (2032..2039) and the write password (2040..2047). The key checks the 8-byte password that
// every block carries; the library keeps no password of its own.
#pragma once

#include <array>
#include <cstdint>

namespace quorbel {

inline constexpr int kUserMemoryEnd = 2032;  // first address past the application data
inline constexpr int kReadPasswordAddress = 2032;
inline constexpr int kWritePasswordAddress = 2040;
inline constexpr int kMemorySize = 2048;
inline constexpr int kMaxBlockLength = 255;

inline constexpr std::uint8_t kReadBlockCommand = 0x10;
inline constexpr std::uint8_t kWriteBlockCommand = 0x11;

// Two password words, each most significant byte first.
using PasswordBlock = std::array<std::uint8_t, 8>;

// Each text read by ParseHexWord; never fails.
PasswordBlock ParsePasswordPair(const char* first, const char* second);

// Piece sizes from the report capacity.
int ReadPieceSize(int capacity);
int WritePieceSize(int capacity);

// One block each way. The caller holds the call frame's lock.
int ReadMemoryBlock(std::uint8_t* destination, int address, int length,
                    const PasswordBlock& password, const char* keyPath);
int WriteMemoryBlock(const std::uint8_t* source, int address, int length,
                     const PasswordBlock& password, const char* keyPath);

// The exports' logic; see include/quorbel.h.
int YRead(std::uint8_t* destination, std::int16_t address, std::int16_t length,
          const char* password1, const char* password2, const char* keyPath);
int YWrite(const std::uint8_t* source, std::int16_t address, std::int16_t length,
           const char* password1, const char* password2, const char* keyPath);
int YReadString(char* destination, std::int16_t address, std::int32_t length, const char* password1,
                const char* password2, const char* keyPath);
int YWriteString(const char* text, std::int16_t address, const char* password1,
                 const char* password2, const char* keyPath);
int SetReadPassword(const char* oldPassword1, const char* oldPassword2, const char* newPassword1,
                    const char* newPassword2, const char* keyPath);
int SetWritePassword(const char* oldPassword1, const char* oldPassword2, const char* newPassword1,
                     const char* newPassword2, const char* keyPath);

}  // namespace quorbel
