// SPDX-License-Identifier: BSD-2-Clause
// The SM3 compression implementations built into the library, and the choice among them.
// Sm3Compress uses the fastest one this CPU runs, chosen once; tests and benchmarks may pin
// another to compare them. Internal, not exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorbel {

using Sm3CompressFunction = void (*)(std::uint32_t state[8], const std::uint8_t* blocks,
                                     std::size_t count);

struct Sm3Implementation {
  const char* name;  // "portable", "avx2-bmi2"
  Sm3CompressFunction compress;
};

// The implementations this CPU can run, the portable one first and the preferred one last.
std::span<const Sm3Implementation> Sm3Implementations();

// Makes Sm3Compress use the implementation `name`; false (and no change) when this CPU cannot
// run it. A null name restores the preferred one. Not for use while another thread hashes.
bool Sm3UseImplementation(const char* name);
// The name of the implementation Sm3Compress uses now.
const char* Sm3CurrentImplementation();

// Shared by the implementations.
inline constexpr std::uint32_t Sm3Rotl(std::uint32_t x, unsigned n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// T_j rotated left by j, as each round adds it.
struct Sm3RoundConstants {
  std::uint32_t t[64];
  constexpr Sm3RoundConstants() : t() {
    for (unsigned j = 0; j < 64; ++j) t[j] = Sm3Rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j);
  }
};
inline constexpr Sm3RoundConstants kSm3T;

void Sm3CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORBEL_SM3_X86 1
// The x86-64 path: the message expansion of two blocks at once in the lanes of AVX2
// registers, the rounds in general registers with BMI1 and BMI2 operations; a call of one
// block takes the portable rounds. Only to be called when Sm3Avx2Supported() holds.
void Sm3CompressAvx2(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
bool Sm3Avx2Supported();
#endif

}  // namespace quorbel
