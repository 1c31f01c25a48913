// SPDX-License-Identifier: BSD-2-Clause
#include "sm2/sm2_digest.h"

#include <cstring>
#include <initializer_list>

#include "frame/hex_text.h"
#include "sm2/sm2_curve.h"

namespace quorbel {

namespace {

// One coordinate text into its 32-byte field (the rules are in the header).
void CoordinateField(const char* text, std::uint8_t field[kSm2FieldBytes]) {
  int count = 0;
  std::memset(field, 0, kSm2FieldBytes);
  const std::size_t length = TextLength(text);
  // Anything of 64 digits or more must leave here: in the padding below, kSm2FieldDigits - length
  // would wrap around for a longer text and the copy would overrun the buffer.
  if (length >= static_cast<std::size_t>(kSm2FieldDigits)) {
    ParseHexField(text, field, kSm2FieldBytes, &count);
    return;
  }
  char padded[kSm2FieldDigits + 1];
  std::memset(padded, '0', kSm2FieldDigits);
  // For "1A3" the copy lands at offsets 61 to 63, after 61 '0' characters. An empty text skips it
  // and reads as the number 0.
  if (length != 0) std::memcpy(padded + kSm2FieldDigits - length, text, length);
  padded[kSm2FieldDigits] = '\0';
  ParseHexField(padded, field, kSm2FieldBytes, &count);
}

void AbsorbIdAndCurve(Sm3Context* context, const char* id) {
  const std::size_t length = TextLength(id);
  const auto bits = static_cast<std::uint16_t>(length * 8);
  // High byte first whatever the host's byte order: a 16-byte ID has 128 bits and gives 00 80.
  const std::uint8_t entl[2] = {static_cast<std::uint8_t>(bits >> 8),
                                static_cast<std::uint8_t>(bits)};
  Sm3UpdateBytes(context, entl, sizeof entl);
  Sm3UpdateBytes(context, id, length);
  // The order a, b, Gx, Gy is part of the digest, and each constant is hashed as its 32 bytes, not
  // as its hexadecimal text.
  for (const char* constant : {kSm2A, kSm2B, kSm2Gx, kSm2Gy}) {
    std::uint8_t field[kSm2FieldBytes];
    int count = 0;
    ParseHexField(constant, field, sizeof field, &count);
    Sm3UpdateBytes(context, field, sizeof field);
  }
}

}  // namespace

// GetZ ends here too, so both routes to Z share one hashing order. The coordinates are absorbed as
// given, with no check that they form a curve point.
void Sm2SignerDigest(const char* id, const std::uint8_t x[32], const std::uint8_t y[32],
                     std::uint8_t z[kSm3DigestSize]) {
  Sm3Context context;
  Sm3Start(&context);
  AbsorbIdAndCurve(&context, id);
  Sm3UpdateBytes(&context, x, kSm2FieldBytes);
  Sm3UpdateBytes(&context, y, kSm2FieldBytes);
  Sm3Final(&context, z);
}

void GetZ(const char* id, const char* x, const char* y, std::uint8_t z[kSm3DigestSize]) {
  std::uint8_t xField[kSm2FieldBytes];
  std::uint8_t yField[kSm2FieldBytes];
  CoordinateField(x, xField);
  CoordinateField(y, yField);
  Sm2SignerDigest(id, xField, yField, z);
}

void GetHashMsgValue(const char* message, std::uint8_t h[kSm3DigestSize]) {
  Sm3Digest(message, TextLength(message), h);
}

void GetE(const std::uint8_t z[kSm3DigestSize], const std::uint8_t h[kSm3DigestSize],
          std::uint8_t e[kSm3DigestSize]) {
  Sm3Context context;
  Sm3Start(&context);
  // Z goes in before H; swapping them would change every e.
  Sm3UpdateBytes(&context, z, kSm3DigestSize);
  Sm3UpdateBytes(&context, h, kSm3DigestSize);
  Sm3Final(&context, e);
}

void Sm2MessageDigest(const char* id, const char* x, const char* y, const char* message,
                      std::uint8_t e[kSm3DigestSize]) {
  std::uint8_t z[kSm3DigestSize];
  std::uint8_t h[kSm3DigestSize];
  // Z and H do not depend on each other, but GetE needs both.
  GetZ(id, x, y, z);
  GetHashMsgValue(message, h);
  GetE(z, h, e);
}

}  // namespace quorbel
