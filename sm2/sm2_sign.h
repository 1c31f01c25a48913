// SPDX-License-Identifier: BSD-2-Clause
// SM2 signatures on the host: e = SM3(Z || SM3(M)), signed and verified as GB/T 32918.2
// signs and verifies a 32-byte message digest. A signature text is r then s, each 64
// uppercase digits (32 bytes big-endian), and a NUL: 129 bytes.
#pragma once

#include <openssl/ec.h>

#include <cstdint>

namespace quorbel {

// On OpenSSL's arithmetic: (r, s) over the digest e with the private scalar d on `group`, or
// null when the computation fails (as for d = n - 1, where 1 + d has no inverse). Seeds the
// generator with e first.
ECDSA_SIG* Sm2SignScalar(const std::uint8_t e[32], const EC_GROUP* group, const BIGNUM* d);
// 1 when (r, s) is valid for e and the public point P on `group`, 0 invalid, -1 the
// computation failed.
int Sm2VerifyPoint(const std::uint8_t e[32], const BIGNUM* r, const BIGNUM* s,
                   const EC_GROUP* group, const EC_POINT* publicPoint);

// The caches behind SM2Sign and SM2Verfiy are in sm2/sm2_caches.h.

// Signs `message` for signer `id` with the private key text; `unused` is not read. Writes the
// 129-byte signature text. 0, or -101 key text, -102 no domain, -107 out of memory, -103
// d*G, -112 d = 0 mod n, -104 key check (d >= n), -105 signing; on failure nothing is written.
int SM2Sign(const char* id, const char* message, const char* unused, char* signature,
            const char* privateKey);
// 0 when `signature` is valid for id, message and the public key texts; -107 out of memory
// or no domain, -101 a text unreadable (a signature of 64 characters or fewer has no s),
// -102, -104 public key not a point of order n, -106 not valid. r is read from the first 64
// characters and s from the next 64; a shorter text is read only up to its NUL.
int SM2Verfiy(const char* id, const char* message, const char* x, const char* y,
              const char* signature);

}  // namespace quorbel
