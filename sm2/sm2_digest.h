// SPDX-License-Identifier: BSD-2-Clause
// The three SM2 signature digests (GB/T 32918.2 with the message pre-hashed):
//   Z = SM3(ENTL || ID || a || b || Gx || Gy || X || Y), H = SM3(M), e = SM3(Z || H).
// None of them needs the SM2 domain or keeps state; the on-key signing and verification call
// them as the software ones do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sm2/sm3.h"

namespace quorbel {

// Z for a signer ID (NUL-terminated bytes; a null pointer is the empty ID) and the public
// coordinate texts X and Y, into 32 bytes.
//  - X and Y are meant to be exactly 64 hexadecimal digits and are then read two characters
//    per byte. A shorter text is taken as a number written without its leading zeros: it is
//    right-aligned in its 32-byte field, the missing leading digits reading as 0. Of a longer
//    text only the first 64 characters are read. Nothing is written outside the field.
//  - ENTL is the ID's bit length modulo 65536, as its two bytes can hold; the whole ID is
//    always absorbed, so IDs of 8192 bytes or more still give distinct digests (they are
//    outside GB/T 32918 and other implementations refuse them).
void GetZ(const char* id, const char* x, const char* y, std::uint8_t z[kSm3DigestSize]);

// H = SM3 of the message's bytes up to its NUL (a null pointer is the empty message).
void GetHashMsgValue(const char* message, std::uint8_t h[kSm3DigestSize]);

// e = SM3(Z || H), over exactly 64 bytes.
void GetE(const std::uint8_t z[kSm3DigestSize], const std::uint8_t h[kSm3DigestSize],
          std::uint8_t e[kSm3DigestSize]);

// Z from 32-byte big-endian coordinate fields, as a signer computes it from its own point.
// The same as GetZ over the 64-digit texts of those fields.
void Sm2SignerDigest(const char* id, const std::uint8_t x[32], const std::uint8_t y[32],
                     std::uint8_t z[kSm3DigestSize]);

// e for an ID, a public key's coordinate texts and a message: GetZ, GetHashMsgValue, GetE.
void Sm2MessageDigest(const char* id, const char* x, const char* y, const char* message,
                      std::uint8_t e[kSm3DigestSize]);

}  // namespace quorbel
