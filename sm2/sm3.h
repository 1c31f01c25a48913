// SPDX-License-Identifier: BSD-2-Clause
// SM3 (GB/T 32905): 256-bit digest over 512-bit blocks. Allocation-free; whole blocks are
// compressed straight from the caller's data, only a partial block at either end is buffered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorbel {

constexpr std::size_t kSm3DigestSize = 32;
constexpr std::size_t kSm3BlockSize = 64;

// A plain value: copy it to fork a hash after a common prefix.
struct Sm3Context {
  std::uint32_t countLow;              // bytes absorbed so far, low word
  std::uint32_t countHigh;             // ... and high word
  std::uint32_t state[8];              // chaining value
  std::uint8_t buffer[kSm3BlockSize];  // countLow % 64 bytes are valid
};

// Compresses `count` consecutive 64-byte blocks into `state`. The one compression entry
// point, so that a faster implementation can be chosen here for every caller.
void Sm3Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

// A fresh context when `from` is null, otherwise an exact copy of *from.
void Sm3Start(Sm3Context* context, const Sm3Context* from = nullptr);
// Absorbs `length` bytes; zero or a negative length absorbs nothing.
void Sm3Update(Sm3Context* context, const void* data, int length);
// The same for any length the address space allows.
void Sm3UpdateBytes(Sm3Context* context, const void* data, std::size_t length);
// Pads, and writes the 32-byte digest. The context is spent afterwards.
void Sm3Final(Sm3Context* context, std::uint8_t digest[kSm3DigestSize]);

// One-shot digest.
void Sm3Digest(const void* data, std::size_t length, std::uint8_t digest[kSm3DigestSize]);

}  // namespace quorbel
