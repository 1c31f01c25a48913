// SPDX-License-Identifier: BSD-2-Clause
// The suites' own hexadecimal text, apart from the library's codec and the emulator's wire
// form, so that an expectation written with it checks either of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::test {

// Two uppercase digits per byte.
inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 0x0F]};
  return text;
}

inline std::string ToHex(const std::uint8_t* bytes, std::size_t count) {
  return ToHex(std::span(bytes, count));
}

// Digits in either case; blanks between bytes are skipped. A stray character or an odd digit
// is a mistake in the test, and throws.
inline std::vector<std::uint8_t> FromHex(std::string_view text) {
  auto digit = [text](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not a hexadecimal digit in \"" + std::string(text) + "\"");
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) throw std::invalid_argument("an odd digit in hexadecimal text");
    bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    i += 2;
  }
  return bytes;
}

}  // namespace quorbel::test
