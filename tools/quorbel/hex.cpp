// SPDX-License-Identifier: BSD-2-Clause
#include "hex.h"

#include <cctype>
#include <cstdio>

#include "failure.h"
#include "library.h"

namespace quorbel::cli {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsSeparator(char c) {
  return c == ' ' || c == ':' || c == '\n' || c == '\t';
}

std::string Shown(char c) {
  if (std::isprint(static_cast<unsigned char>(c))) return "'" + std::string(1, c) + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(c));
  return std::string("the byte ") + code;
}

}  // namespace

Bytes ParseHex(const std::string& text, const std::string& what) {
  // Checked here, converted by the library: it reads any character as a digit.
  std::string digits;
  bool odd = false;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (odd) throw UsageFailure(what + ": an odd hex digit before a separator");
      continue;
    }
    if (!IsHexDigit(c)) throw UsageFailure(what + ": " + Shown(c) + " is not a hex digit");
    digits.push_back(c);
    odd = !odd;
  }
  if (odd) throw UsageFailure(what + ": an odd number of hex digits");
  Bytes bytes(digits.size() / 2);
  if (!bytes.empty()) HexStringToByteArray(digits.c_str(), bytes.data());
  return bytes;
}

std::string CheckHexText(const std::string& text, std::size_t digits, const std::string& what) {
  std::string give = what + ": give exactly " + std::to_string(digits) + " hex digits";
  Bytes bytes;
  try {
    bytes = ParseHex(text, what);
  } catch (const UsageFailure& f) {
    throw UsageFailure(std::string(f.what()) + " (" + give.substr(what.size() + 2) + ")");
  }
  if (bytes.size() * 2 != digits) throw UsageFailure(give);
  return ToHex(bytes);
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "";
  std::string text(2 * bytes.size() + 1, '\0');
  ByteArrayToHexString(bytes.data(), text.data(), static_cast<int>(bytes.size()));
  text.pop_back();
  return text;
}

std::string HexDump(std::span<const std::uint8_t> bytes, unsigned firstAddress) {
  std::string dump;
  char buf[8];
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(firstAddress + line));
    dump += buf;
    std::string chars;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        dump += buf;
        chars.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      } else {
        dump += "   ";
      }
    }
    dump += "  " + chars + "\n";
  }
  return dump;
}

}  // namespace quorbel::cli
