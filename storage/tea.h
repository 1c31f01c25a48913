// SPDX-License-Identifier: BSD-2-Clause
// TEA, the host twin of the key's first block cipher: 8-byte blocks as two words Y, Z and a
// 16-byte key as four words K0..K3, every word least significant byte first.
#pragma once

#include <cstdint>

namespace quorbel {

// Encrypts / decrypts one 8-byte block in place under a 16-byte key (32 cycles).
void TeaEncryptBlock(std::uint8_t block[8], const std::uint8_t key[16]);
void TeaDecryptBlock(std::uint8_t block[8], const std::uint8_t key[16]);

}  // namespace quorbel
