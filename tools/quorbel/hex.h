// SPDX-License-Identifier: BSD-2-Clause
// Hex texts the user gives and the tool shows, converted by the library's own hex functions
// (so only once it is bound). One rule for every hex input: pairs of digits
// in either case, with spaces, tabs, newlines or colons allowed between pairs and nowhere else;
// a text that breaks it is refused before any export sees it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorbel::cli {

using Bytes = std::vector<std::uint8_t>;

Bytes ParseHex(const std::string& text, const std::string& what);
// Exactly `digits` hex digits (separators as above), given back as the library's fixed-width
// text: uppercase digits alone.
std::string CheckHexText(const std::string& text, std::size_t digits, const std::string& what);
std::string ToHex(std::span<const std::uint8_t> bytes);
// 16 bytes a line: address, hex, and the printable characters.
std::string HexDump(std::span<const std::uint8_t> bytes, unsigned firstAddress);

}  // namespace quorbel::cli
