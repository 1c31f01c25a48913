// SPDX-License-Identifier: BSD-2-Clause
// The caches of the software SM2, each bounded, round robin, and emptied with the domain: the
// public keys that verification and encryption have seen (their multiples or tables, built on
// the second sighting, on OpenSSL's arithmetic and on the library's own), and the public keys
// of the private keys signed with (kept under a salted digest of d, never d).
#include "sm2/sm2_caches.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "sm2/ct_check.h"
#include "sm2/openssl_handles.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm3.h"

namespace quorbel {

QUORBEL_OPENSSL_LEGACY_BEGIN

namespace {

constexpr int kSplitParts = 4;  // P, 2^64 P, 2^128 P, 2^192 P
constexpr int kSplitBits = 64;

constexpr std::size_t kCachedKeys = 8;

// A public key seen before: its coordinates, and once it is seen again its multiples
// 2^(64 i) P. Public values only.
struct CachedKey {  // NOLINT(bugprone-reserved-identifier): clang-tidy 14 on its implicit copy
  std::uint8_t xy[2 * kSm2FieldBytes] = {};
  const EC_GROUP* group = nullptr;
  Point multiples[kSplitParts];
  bool used = false;
  bool ready = false;
};

struct KeyCache {
  CachedKey entries[kCachedKeys];
  std::size_t next = 0;  // the entry replaced next, round robin
} g_keys;

CachedKey* FindKey(const EC_GROUP* group, const std::uint8_t xy[2 * kSm2FieldBytes]) {
  for (CachedKey& entry : g_keys.entries) {
    if (entry.used && entry.group == group && std::memcmp(entry.xy, xy, sizeof entry.xy) == 0)
      return &entry;
  }
  return nullptr;
}

void Remember(const EC_GROUP* group, const std::uint8_t xy[2 * kSm2FieldBytes]) {
  CachedKey& entry = g_keys.entries[g_keys.next];
  g_keys.next = (g_keys.next + 1) % kCachedKeys;
  for (Point& m : entry.multiples) m.reset();
  std::memcpy(entry.xy, xy, sizeof entry.xy);
  entry.group = group;
  entry.used = true;
  entry.ready = false;
}

bool BuildMultiples(CachedKey* entry, const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
  for (Point& m : entry->multiples) {
    m.reset(EC_POINT_new(group));
    if (!m) return false;
  }
  if (!EC_POINT_copy(entry->multiples[0].get(), p)) return false;
  for (int i = 1; i < kSplitParts; ++i) {
    if (!EC_POINT_copy(entry->multiples[i].get(), entry->multiples[i - 1].get())) return false;
    for (int j = 0; j < kSplitBits; ++j) {
      if (!EC_POINT_dbl(group, entry->multiples[i].get(), entry->multiples[i].get(), ctx))
        return false;
    }
  }
  // Affine multiples make every addition of the multiplication cheaper.
  EC_POINT* points[kSplitParts];
  for (int i = 0; i < kSplitParts; ++i) points[i] = entry->multiples[i].get();
  if (!EC_POINTs_make_affine(group, kSplitParts, points, ctx)) return false;
  entry->ready = true;
  return true;
}

// The cached multiples of P, when P was seen before; null otherwise (P is remembered).
const CachedKey* CachedMultiples(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
  std::uint8_t xy[2 * kSm2FieldBytes];
  Bn x(BN_new()), y(BN_new());
  if (!x || !y || !EC_POINT_get_affine_coordinates_GFp(group, p, x.get(), y.get(), ctx))
    return nullptr;
  WriteField(x.get(), xy);
  WriteField(y.get(), xy + kSm2FieldBytes);
  CachedKey* entry = FindKey(group, xy);
  if (entry == nullptr) {
    Remember(group, xy);
    return nullptr;
  }
  if (!entry->ready && !BuildMultiples(entry, group, p, ctx)) {
    for (Point& m : entry->multiples) m.reset();
    entry->ready = false;
    return nullptr;
  }
  return entry;
}

}  // namespace

const EC_POINT* const* Sm2KnownKeyMultiples(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
  static const EC_POINT* points[kSplitParts];
  const CachedKey* entry = CachedMultiples(group, p, ctx);
  if (entry == nullptr) return nullptr;
  for (int i = 0; i < kSplitParts; ++i) points[i] = entry->multiples[i].get();
  return points;
}

namespace {

// A public key seen by the library's arithmetic: its coordinate fields, and for each use that
// has met it again its table (the verification's odd multiples, the encryption's rows).
// Public values only.
struct KnownKey {
  std::uint8_t xy[2 * kSm2FieldBytes];
  bool used;
  bool verifyReady;
  bool encryptReady;
  Sm2KeyTable verify;
  Sm2PointTable encrypt;
};

struct KnownKeyCache {
  KnownKey entries[kCachedKeys];
  std::size_t next;  // the entry replaced next, round robin
} g_known;           // zero: empty

// The entry of P; a key not seen before takes the next entry and `*seen` is false.
KnownKey* Sighting(const std::uint8_t xy[2 * kSm2FieldBytes], bool* seen) {
  for (KnownKey& entry : g_known.entries) {
    if (entry.used && std::memcmp(entry.xy, xy, sizeof entry.xy) == 0) {
      *seen = true;
      return &entry;
    }
  }
  KnownKey& entry = g_known.entries[g_known.next];
  g_known.next = (g_known.next + 1) % kCachedKeys;
  std::memcpy(entry.xy, xy, sizeof entry.xy);
  entry.used = true;
  entry.verifyReady = false;
  entry.encryptReady = false;
  *seen = false;
  return &entry;
}

}  // namespace

const Sm2KeyTable* Sm2KnownKeyTable(const std::uint8_t xy[2 * kSm2FieldBytes]) {
  bool seen = false;
  KnownKey* entry = Sighting(xy, &seen);
  if (!seen) return nullptr;
  if (!entry->verifyReady) {
    Sm2Ec().buildKeyTable(&entry->verify, xy);
    entry->verifyReady = true;
  }
  return &entry->verify;
}

const Sm2PointTable* Sm2RecipientTable(const std::uint8_t xy[2 * kSm2FieldBytes], bool now) {
  bool seen = false;
  KnownKey* entry = Sighting(xy, &seen);
  if (!seen && !now) return nullptr;
  if (!entry->encryptReady) {
    Sm2Ec().buildPointTable(&entry->encrypt, xy);
    entry->encryptReady = true;
  }
  return &entry->encrypt;
}

void Sm2ForgetPublicKeys() {
  for (CachedKey& entry : g_keys.entries) {
    for (Point& m : entry.multiples) m.reset();
    entry = CachedKey();
  }
  g_keys.next = 0;
  std::memset(&g_known, 0, sizeof g_known);
}

namespace {

// Public keys SM2Sign derived from private keys, found again by a keyed digest of d:
// SM3(salt || d), the salt drawn afresh for each domain. d itself is never kept; without
// the salt the tags say nothing about d. Bounded, round robin, like the verification cache.
struct SignerKey {
  std::uint8_t tag[kSm3DigestSize] = {};
  std::uint8_t xy[2 * kSm2FieldBytes] = {};  // the public key's coordinate fields
  bool used = false;
};

struct SignerKeyCache {
  SignerKey entries[kCachedKeys];
  std::uint8_t salt[32] = {};
  bool salted = false;  // off until a domain draws a salt
  std::size_t next = 0;
} g_signers;

// The tag of d, or false while the cache is off.
bool SignerTag(const std::uint8_t field[kSm2FieldBytes], std::uint8_t tag[kSm3DigestSize]) {
  if (!g_signers.salted) return false;
  Sm3Context context;
  Sm3Start(&context);
  Sm3UpdateBytes(&context, g_signers.salt, sizeof g_signers.salt);
  Sm3UpdateBytes(&context, field, kSm2FieldBytes);
  Sm3Final(&context, tag);
  OPENSSL_cleanse(&context, sizeof context);
  return true;
}

// Every entry is compared, so the time does not tell which one (if any) holds the key.
bool FindSigner(const std::uint8_t tag[kSm3DigestSize], std::uint8_t xy[2 * kSm2FieldBytes]) {
  const SignerKey* found = nullptr;
  for (const SignerKey& entry : g_signers.entries) {
    // Whether d is among the kept keys shows in the time anyway: a hit skips d*G.
    int differs = CRYPTO_memcmp(entry.tag, tag, kSm3DigestSize);
    QUORBEL_PUBLIC(&differs, sizeof differs);
    if (entry.used && differs == 0) found = &entry;
  }
  if (found != nullptr) std::memcpy(xy, found->xy, sizeof found->xy);
  return found != nullptr;
}

void RememberSigner(const std::uint8_t tag[kSm3DigestSize],
                    const std::uint8_t xy[2 * kSm2FieldBytes]) {
  SignerKey& entry = g_signers.entries[g_signers.next];
  g_signers.next = (g_signers.next + 1) % kCachedKeys;
  std::memcpy(entry.tag, tag, sizeof entry.tag);
  std::memcpy(entry.xy, xy, sizeof entry.xy);
  entry.used = true;
}

}  // namespace

bool Sm2FindSignerKey(const std::uint8_t d[kSm2FieldBytes], std::uint8_t xy[2 * kSm2FieldBytes]) {
  std::uint8_t tag[kSm3DigestSize];
  if (!SignerTag(d, tag)) return false;
  const bool found = FindSigner(tag, xy);
  OPENSSL_cleanse(tag, sizeof tag);
  return found;
}

void Sm2RememberSignerKey(const std::uint8_t d[kSm2FieldBytes],
                          const std::uint8_t xy[2 * kSm2FieldBytes]) {
  std::uint8_t tag[kSm3DigestSize];
  if (!SignerTag(d, tag)) return;
  RememberSigner(tag, xy);
  OPENSSL_cleanse(tag, sizeof tag);
}

void Sm2ForgetSignerKeys() {
  OPENSSL_cleanse(&g_signers, sizeof g_signers);
  g_signers = SignerKeyCache();
}

void Sm2StartSignerKeys() {
  Sm2ForgetSignerKeys();
  // Without a salt the cache stays off and every signature multiplies d*G.
  g_signers.salted = RAND_bytes(g_signers.salt, sizeof g_signers.salt) == 1;
}

QUORBEL_OPENSSL_LEGACY_END

}  // namespace quorbel
