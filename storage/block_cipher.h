// SPDX-License-Identifier: BSD-2-Clause
// The key's two block ciphers on 8-byte blocks under a 16-byte key loaded in two halves, and
// the text forms built on them. The first cipher is TEA, computed exactly as the host twin
// (storage/tea.h) computes it; the second is the key's own.
#pragma once

#include <cstdint>

namespace quorbel {

inline constexpr std::uint8_t kCipher1Block = 0x08;
inline constexpr std::uint8_t kCipher1LoadHalf = 0x09;
inline constexpr std::uint8_t kCipher2Block = 0x0C;
inline constexpr std::uint8_t kCipher2LoadHalf = 0x0D;
inline constexpr std::uint8_t kCipherBlockMark = 0x55;

// The exports' logic; see include/quorbel.h.
int SetCal_2(const char* keyText, const char* keyPath);
int SetCal_New(const char* keyText, const char* keyPath);
int Cal(const std::uint8_t* input, std::uint8_t* output, const char* keyPath);
int Cal_New(const std::uint8_t* input, std::uint8_t* output, const char* keyPath);
int EncString(const char* text, char* output, const char* keyPath);
int EncString_New(const char* text, char* output, const char* keyPath);
void EncBySoft(std::uint8_t* block, const std::uint8_t* key);
void DecBySoft(std::uint8_t* block, const std::uint8_t* key);
void DecString(const char* hexText, std::uint8_t* output, const char* keyText);

}  // namespace quorbel
