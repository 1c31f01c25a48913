// SPDX-License-Identifier: BSD-2-Clause
// UTF-8, as JSON strings and terminals take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorbel::cli {

// The length of the well-formed UTF-8 sequence at `at` (its code point in `cp`), or 0 when the
// bytes there are none: overlong forms, surrogates and values past U+10FFFF included.
inline std::size_t Utf8Sequence(std::span<const std::uint8_t> bytes, std::size_t at,
                                std::uint32_t* cp) {
  std::uint8_t b = bytes[at];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  std::size_t more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
  if (more == 0 || at + more >= bytes.size()) return 0;
  std::uint32_t value = b & (0x3F >> more);
  for (std::size_t k = 1; k <= more; ++k) {
    if ((bytes[at + k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (bytes[at + k] & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (value < kLeast[more] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return more + 1;
}

}  // namespace quorbel::cli
