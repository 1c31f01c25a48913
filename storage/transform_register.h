// SPDX-License-Identifier: BSD-2-Clause
// The key's 32-bit transform register: a value written under one of four commands, the key's
// answer read back by an exchange that sends nothing. Both travel least significant byte first.
#pragma once

#include <cstdint>

namespace quorbel {

inline constexpr std::uint8_t kRegisterWrite1 = 0x03;
inline constexpr std::uint8_t kRegisterWrite2 = 0x04;
inline constexpr std::uint8_t kRegisterWrite3 = 0x0A;
inline constexpr std::uint8_t kRegisterWrite4 = 0x0B;

// The caller holds the call frame's lock. *answer is written only on success.
int ReadRegisterAnswer(std::int32_t* answer, const char* keyPath);
int WriteRegisterValue(std::uint8_t command, std::int32_t value, const char* keyPath);

// The exports' logic; see include/quorbel.h.
int sRead(std::int32_t* answer, const char* keyPath);
int sWrite(std::int32_t value, const char* keyPath);
int sWrite_2(std::int32_t value, const char* keyPath);
int sWriteEx(std::int32_t value, std::int32_t* answer, const char* keyPath);
int sWrite_2Ex(std::int32_t value, std::int32_t* answer, const char* keyPath);
int sWriteEx_New(std::int32_t value, std::int32_t* answer, const char* keyPath);
int sWrite_2Ex_New(std::int32_t value, std::int32_t* answer, const char* keyPath);

}  // namespace quorbel
