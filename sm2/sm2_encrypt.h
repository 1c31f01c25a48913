// SPDX-License-Identifier: BSD-2-Clause
// SM2 public-key encryption on the host (GB/T 32918.4 with SM3), ciphertext laid out as
// C1 || C2 || C3: 0x04, x1, y1 (32 bytes each), the message XOR the key stream, and
// C3 = SM3(x2 || M || y2). A message of len bytes gives len + 97 bytes.
#pragma once

#include <cstdint>

#include "sm2/sm3.h"

namespace quorbel {

inline constexpr int kSm2CipherOverhead = 97;
inline constexpr int kSm2TextPiece = 128;                                       // plaintext bytes
inline constexpr int kSm2TextCipherPiece = kSm2TextPiece + kSm2CipherOverhead;  // 225

// The key-derivation stream of one message: blocks SM3(x2 || y2 || counter), counter from 1,
// made only as the XOR consumes them. Each block costs one compression: the base context has
// absorbed x2 || y2 (one whole block), and the counter and padding fit in the next.
struct Sm2CipherStream {
  std::uint8_t block[kSm3DigestSize];
  std::uint8_t position;  // 32: the block is used up
  std::uint32_t counter;
  Sm3Context kdfBase;  // x2 || y2
  Sm3Context check;    // x2 || M || y2, for C3
};

// The one process-wide stream; every SM2Enc and SM2Dec starts it afresh and clears it when
// done, since it holds the shared secret.
void KdfStreamStart(const std::uint8_t x2[32], const std::uint8_t y2[32]);
void KdfStreamRefill();
void KdfStreamSeal(std::uint8_t* buffer, std::size_t length);  // absorbs, then XORs
void KdfStreamOpen(std::uint8_t* buffer, std::size_t length);  // XORs, then absorbs
void KdfStreamCheck(const std::uint8_t y2[32], std::uint8_t c3[kSm3DigestSize]);

// Encrypts len bytes for the public key texts X and Y into len + 97 bytes of `out` (which may
// be the plaintext's own buffer). 0, or -101 (a key text unreadable, or len negative), -107
// (out of memory, or no domain), -104 (X, Y not a curve point, or the ephemeral key fails its
// check), -102, -120, -103, -112. On failure `out` is untouched.
int SM2Enc(const std::uint8_t* plain, int len, std::uint8_t* out, const char* x, const char* y);
// Decrypts one ciphertext of len bytes into len - 97 bytes of `out` (no NUL). 0, or -101 (the
// key text unreadable, len below 97, or C1 not a curve point), -107 (out of memory, or no
// domain), -103, -112, -122 (C3 differs: the output bytes are cleared, since they are not
// authentic). Byte 0 of C1 is not examined.
int SM2Dec(const std::uint8_t* cipher, int len, std::uint8_t* out, const char* privateKey);

// The text with its NUL, n bytes, in pieces of 128, each encrypted on its own, written as
// hexadecimal text: 2 * (n + 97 * ceil(n / 128)) digits and a NUL. After a failure the output
// holds that many zero bytes. -107 when the work buffer cannot be had.
int SM2EncString(const char* text, char* out, const char* x, const char* y);
// The pieces of SM2EncString's text decrypted one after another into `out` (128 bytes per
// full piece plus the last piece's length less 97). -101 for a text of fewer than two
// characters (no ciphertext at all) or a last piece shorter than 97 bytes; -107 when the
// work buffer cannot be had; otherwise as SM2Dec for the first failing piece, the pieces
// before it staying written.
int SM2DecString(const char* cipherText, char* out, const char* privateKey);

}  // namespace quorbel
