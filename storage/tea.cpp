// SPDX-License-Identifier: BSD-2-Clause
#include "storage/tea.h"

namespace quorbel {

namespace {

// Encrypts and decrypts single 8-byte blocks in place with TEA. Both directions load block and key
// into 32-bit words, run the cycles on local copies and store the result at the end. Decryption
// undoes the two steps of each cycle in reverse order while sum counts back down. The arithmetic
// must stay unsigned, since it relies on wrapping modulo 2^32.
constexpr std::uint32_t kDelta = 0x9E3779B9;
constexpr int kCycles = 32;

// Independent of the host's byte order: bytes 01 02 03 04 give 0x04030201.
std::uint32_t LoadWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreWord(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

struct TeaKey {
  std::uint32_t k0, k1, k2, k3;
  explicit TeaKey(const std::uint8_t* key)
      : k0(LoadWord(key)), k1(LoadWord(key + 4)), k2(LoadWord(key + 8)), k3(LoadWord(key + 12)) {}
};

}  // namespace

void TeaEncryptBlock(std::uint8_t block[8], const std::uint8_t key[16]) {
  const TeaKey k(key);
  std::uint32_t y = LoadWord(block), z = LoadWord(block + 4), sum = 0;
  for (int i = 0; i < kCycles; ++i) {
    sum += kDelta;
    y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    // Mixes in the y updated just above, so decryption has to restore z before y.
    z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
  }
  StoreWord(block, y);
  StoreWord(block + 4, z);
}

void TeaDecryptBlock(std::uint8_t block[8], const std::uint8_t key[16]) {
  const TeaKey k(key);
  std::uint32_t y = LoadWord(block), z = LoadWord(block + 4);
  // The product wraps to the value sum reaches after the 32 additions of encryption.
  std::uint32_t sum = kDelta * kCycles;  // 0xC6EF3720
  for (int i = 0; i < kCycles; ++i) {
    z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    sum -= kDelta;
  }
  StoreWord(block, y);
  StoreWord(block + 4, z);
}

}  // namespace quorbel
