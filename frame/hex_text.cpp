// SPDX-License-Identifier: BSD-2-Clause
#include "frame/hex_text.h"

#include <cstring>

namespace quorbel {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The digit value of one character by the reading rule: codes 0x40..0x7F fold bit 5 away
// (so 'a'..'f' read as 'A'..'F'), then the digit table is searched; anything else is 0.
constexpr std::uint8_t DigitValue(unsigned char c) {
  if (static_cast<signed char>(c) >= 64) c &= 0xDF;
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}

struct DigitTable {
  std::uint8_t value[256];
  constexpr DigitTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = DigitValue(static_cast<unsigned char>(c));
  }
};
constexpr DigitTable kTable;

inline std::uint8_t Digit(char c) {
  return kTable.value[static_cast<unsigned char>(c)];
}

// One or two characters read as a word, as ParseHexWord reads a scratch text of them.
inline std::uint8_t PairValue(const char* p, std::size_t n) {
  return n >= 2 ? static_cast<std::uint8_t>(Digit(p[0]) << 4 | Digit(p[1])) : Digit(p[0]);
}

// Both digits of every byte, so that formatting writes one pair per byte.
struct PairTable {
  char pair[256][2];
  constexpr PairTable() : pair() {
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = kDigits[b >> 4];
      pair[b][1] = kDigits[b & 0x0F];
    }
  }
};
constexpr PairTable kPairs;

inline void WritePair(char* out, std::uint8_t b) {
  std::memcpy(out, kPairs.pair[b], 2);
}

int ParsePairs(const char* text, std::size_t length, std::uint8_t* out) {
  if (length < 1) return 0;
  const std::size_t n = (length + 1) / 2;
  std::uint8_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t left = length - 2 * i;
    last = PairValue(text + 2 * i, left >= 2 ? 2 : 1);
    out[i] = last;
  }
  return last;
}

}  // namespace

std::size_t TextLength(const char* text) {
  return text ? std::strlen(text) : 0;
}

std::uint32_t ParseHexWord(const char* text) {
  const std::size_t length = TextLength(text);
  std::uint32_t sum = 0;
  std::uint32_t weight = 1;
  // Only the last eight characters can add anything: the weight is 0 for the rest.
  const std::size_t first = length > 8 ? length - 8 : 0;
  for (std::size_t i = length; i > first; --i) {
    sum += Digit(text[i - 1]) * weight;
    weight <<= 4;
  }
  return sum;
}

char* ByteArrayToHexString(const std::uint8_t* in, char* out, int count) {
  if (count <= 0) return out;  // nothing cleared, nothing appended
  // Appending each pair where the previous NUL stood is writing the pairs in sequence.
  for (int i = 0; i < count; ++i) WritePair(out + 2 * i, in[i]);
  out[2 * static_cast<std::size_t>(count)] = '\0';
  return out;
}

int HexStringToByteArray(const char* text, std::uint8_t* out) {
  return ParsePairs(text, TextLength(text), out);
}

int HexStringToByteArrayEx(const char* text, std::uint8_t* out) {
  const std::size_t length = TextLength(text);
  return ParsePairs(text, length < 32 ? length : 32, out);
}

int GetLen(const char* text) {
  return static_cast<int>(TextLength(text) + 1);
}

void FormatHexBytes(char* field, const std::uint8_t* in, int count) {
  std::memset(field, 0, 64);
  if (count > 32) count = 32;
  ByteArrayToHexString(in, field, count);
}

std::size_t ParseHexBytes(const char* text, std::uint8_t* out, std::size_t capacity) {
  std::size_t n = TextLength(text) / 2;
  if (n > capacity) n = capacity;
  for (std::size_t i = 0; i < n; ++i) out[i] = PairValue(text + 2 * i, 2);
  return n;
}

void ParseHexField(const char* text, std::uint8_t* out, std::size_t capacity, int* count) {
  *count = 32;
  ParseHexBytes(text, out, capacity);
}

}  // namespace quorbel
