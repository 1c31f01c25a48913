// SPDX-License-Identifier: BSD-2-Clause
// The caches of the software SM2: state kept between calls, in one place. Each is bounded
// (eight entries, round robin) and emptied whenever the domain is built or freed.
#pragma once

#include <openssl/ec.h>

#include <cstdint>

#include "sm2/sm2_ec.h"

namespace quorbel {

// Public keys seen by SM2Verfiy (on OpenSSL's arithmetic). A key verified against a second
// time gets the multiples P, 2^64 P, 2^128 P and 2^192 P kept for it, which cut the doublings
// of s*G + t*P to a quarter; only public values are kept. Returns those four points, or null
// the first time P is seen (P is then remembered). Valid until the next call.
const EC_POINT* const* Sm2KnownKeyMultiples(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx);
// The same for SM2Verfiy on the library's arithmetic, keyed by the point's coordinate fields
// (x || y, reduced mod p, on the curve): the key's table of odd multiples of those four
// points, built on its second sighting, or null the first time (P is then remembered).
// Valid until the next call.
const Sm2KeyTable* Sm2KnownKeyTable(const std::uint8_t xy[64]);
// The same keys for encryption to them: a recipient seen before (by either use) gets its
// table of multiples (Sm2PointTable: a quarter of the doublings for each k*P) built and kept;
// `now` builds it at once (SM2EncString, whose pieces all go to one key). Returns the table,
// or null when P is new and not built now (P is then remembered). Valid until the next call.
const Sm2PointTable* Sm2RecipientTable(const std::uint8_t xy[64], bool now);
// Empties all of them.
void Sm2ForgetPublicKeys();

// Public keys SM2Sign derived from private keys, so that signing again with the same d skips
// d*G. Kept under a keyed digest of d (SM3 over a per-domain random salt and d), never under d.
// d is 32 bytes big-endian, in 1..n-1. Find gives the public key's coordinate fields (x || y)
// when d is kept. Start empties the cache and draws a new salt (the cache stays off if the
// generator fails); Forget empties it and clears the salt. The domain calls both.
bool Sm2FindSignerKey(const std::uint8_t d[32], std::uint8_t xy[64]);
void Sm2RememberSignerKey(const std::uint8_t d[32], const std::uint8_t xy[64]);
void Sm2StartSignerKeys();
void Sm2ForgetSignerKeys();

}  // namespace quorbel
