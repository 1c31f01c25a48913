#include "tools/quorbel/hex.h"

#include <cctype>
#include <cstdio>

#include "tools/quorbel/failure.h"

namespace quorbel::cli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (high >= 0) throw UsageFailure(what + ": an odd hex digit before a separator");
      continue;
    }
    int digit = HexDigit(c);
    if (digit < 0) throw UsageFailure(what + ": " + Shown(c) + " is not a hex digit");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw UsageFailure(what + ": an odd number of hex digits");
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
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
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
