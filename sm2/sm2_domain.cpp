// SPDX-License-Identifier: BSD-2-Clause
// The SM2 domain, the random generator's seeding and host key generation.
#include "sm2/sm2_domain.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

#include "frame/hex_text.h"
#include "quorbel_result_codes.h"
#include "sm2/ct_check.h"
#include "sm2/openssl_handles.h"
#include "sm2/sm2_caches.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_sign.h"

namespace quorbel {

namespace {

Sm2Domain domain;
// Whether IniSM2 has set the domain up. On the library's arithmetic OpenSSL's group is built
// only when something first asks for it (the reference arithmetic, the tests): the curve's
// checks run on the library's own arithmetic, and a process's first call does not wait for
// OpenSSL's group (a third of a millisecond).
bool ready = false;

void FreeDomain(Sm2Domain* d) {
  EC_GROUP_free(d->group);
  BN_CTX_free(d->workspace);
  d->group = nullptr;
  d->workspace = nullptr;
}

// Public keys remembered for verification, signing and encryption go with the domain.
void ForgetDomain() {
  if (ready) {
    Sm2ForgetPublicKeys();
    Sm2ForgetSignerKeys();
  }
  FreeDomain(&domain);
  ready = false;
}

QUORBEL_OPENSSL_LEGACY_BEGIN

// Steps 2 to 18 of building the domain, into `built`; on failure the caller frees it.
int BuildDomain(Sm2Domain* built) {
  built->workspace = BN_CTX_new();
  if (built->workspace == nullptr) return RC_SM2_ALLOC;
  BN_CTX* ctx = built->workspace;
  Bn p(BN_new()), a(BN_new()), b(BN_new());
  if (!p || !a || !b) return RC_SM2_ALLOC;
  built->group = EC_GROUP_new(EC_GFp_mont_method());
  if (built->group == nullptr) return RC_SM2_GROUP_NEW;
  EC_GROUP* group = built->group;
  if (!ReadHexNumber(p.get(), kSm2P) || !ReadHexNumber(a.get(), kSm2A) ||
      !ReadHexNumber(b.get(), kSm2B))
    return RC_SM2_NUMBER;
  if (!EC_GROUP_set_curve_GFp(group, p.get(), a.get(), b.get(), ctx)) return RC_SM2_CURVE;

  Point generator(EC_POINT_new(group)), scratch(EC_POINT_new(group));
  if (!generator || !scratch) return RC_SM2_POINT_NEW;
  Bn x(BN_new()), y(BN_new()), n(BN_new());
  if (!x || !y || !n) return RC_SM2_ALLOC;
  if (!ReadHexNumber(x.get(), kSm2Gx)) return RC_SM2_NUMBER;
  // The generator is decompressed from Gx (even y) and then compared with Gy, so that the
  // constants check each other. Failing to decompress counts as failing to install it.
  if (!EC_POINT_set_compressed_coordinates_GFp(group, generator.get(), x.get(), 0, ctx) ||
      EC_POINT_is_on_curve(group, generator.get(), ctx) != 1)
    return RC_SM2_GENERATOR;
  if (!ReadHexNumber(n.get(), kSm2N)) return RC_SM2_NUMBER;
  if (!EC_GROUP_set_generator(group, generator.get(), n.get(), BN_value_one()))
    return RC_SM2_GENERATOR;
  if (!EC_POINT_get_affine_coordinates_GFp(group, EC_GROUP_get0_generator(group), x.get(), y.get(),
                                           ctx))
    return RC_SM2_AFFINE;
  Bn gy(BN_new());
  if (!gy) return RC_SM2_ALLOC;
  if (!ReadHexNumber(gy.get(), kSm2Gy)) return RC_SM2_NUMBER;
  if (BN_cmp(y.get(), gy.get()) != 0) return RC_SM2_GENERATOR_Y;
  if (EC_GROUP_get_degree(group) != 256) return RC_SM2_FIELD_BITS;
  if (!EC_GROUP_get_order(group, n.get(), ctx) || BN_is_zero(n.get())) return RC_SM2_ORDER;
  // OpenSSL's multiples of G serve only its own arithmetic, the reference; the library's are
  // constant data made at build time. Half a millisecond of every process's first call.
  if (!Sm2FastArithmetic() && !EC_GROUP_precompute_mult(group, ctx)) return RC_SM2_PRECOMPUTE;
  if (!EC_POINT_mul(group, scratch.get(), n.get(), nullptr, nullptr, ctx)) return RC_SM2_MULTIPLY;
  if (EC_POINT_is_at_infinity(group, scratch.get()) != 1) return RC_SM2_ORDER_CHECK;
  return RC_OK;
}

// Steps 10 to 18 on the library's arithmetic: G lies on the curve, its y is the even root
// (the one decompressing Gx with y-bit 0 gives), and (n - 1) G = -G, so that n G is infinity.
int CheckCurveOwn() {
  std::uint8_t g[64], minusG[64], field[32];
  int count = 0;
  ParseHexField(kSm2Gx, g, 32, &count);
  ParseHexField(kSm2Gy, g + 32, 32, &count);
  const Sm2EcImplementation& ec = Sm2Ec();
  if (!ec.onCurve(g)) return RC_SM2_GENERATOR;
  if ((g[63] & 1) != 0) return RC_SM2_GENERATOR_Y;
  std::uint8_t k[32];
  std::memcpy(k, kSm2Order, sizeof k);
  k[31] -= 1;
  if (!ec.mulBase(minusG, k, Sm2BaseTable())) return RC_SM2_ORDER_CHECK;
  // -G = (x, p - y).
  ParseHexField(kSm2P, field, 32, &count);
  unsigned borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned d = unsigned(field[i]) - g[32 + i] - borrow;
    field[i] = static_cast<std::uint8_t>(d);
    borrow = (d >> 8) & 1;
  }
  if (std::memcmp(minusG, g, 32) != 0 || std::memcmp(minusG + 32, field, 32) != 0)
    return RC_SM2_ORDER_CHECK;
  return RC_OK;
}

QUORBEL_OPENSSL_LEGACY_END

}  // namespace

const Sm2Domain& CurrentSm2Domain() {
  if (ready && domain.group == nullptr) {
    Sm2Domain built;
    // Checked once already; a build that fails (memory) leaves the group absent, which every
    // user of it answers as it answers a missing domain.
    if (BuildDomain(&built) == RC_OK)
      domain = built;
    else
      FreeDomain(&built);
  }
  return domain;
}

bool Sm2DomainReady() {
  return ready;
}

void IniRndAt(std::int64_t now) {
  std::uint8_t seed[8];
  for (int i = 0; i < 8; ++i)
    seed[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (8 * i));
  RAND_seed(seed, sizeof seed);
}

int GetRnd() {
  unsigned char byte = 0;
  (void)RAND_bytes(&byte, 1);
  return byte;
}

int IniSM2At(std::int64_t now) {
  IniRndAt(now);
  Sm2Domain built;
  const int rc = Sm2FastArithmetic() ? CheckCurveOwn() : BuildDomain(&built);
  // A failed build leaves no domain, as if none had been set up; a successful one replaces
  // (and frees) the current one. Keys copy the group, so nothing still refers to it.
  ForgetDomain();
  if (rc != RC_OK) {
    FreeDomain(&built);
    return rc;
  }
  domain = built;
  ready = true;
  Sm2StartSignerKeys();
  return RC_OK;
}

void ReleaseSM2() {
  ForgetDomain();
}

QUORBEL_OPENSSL_LEGACY_BEGIN

namespace {

// d drawn as OpenSSL draws private keys, d*G in constant time; the pair needs no check, since
// d is in 1..n-1 by construction and d*G is then a point of order n.
int GenerateKeyFast(char* privateKey, char* publicX, char* publicY) {
  if (!ready) return RC_SM2_GROUP;
  std::uint8_t field[3][kSm2FieldBytes];
  if (!Sm2DrawScalar(field[0], true)) return RC_SM2_KEYGEN;
  Sm2Ec().mulBase(field[1], field[0], Sm2BaseTable());
  QUORBEL_PUBLIC(field[1], 2 * kSm2FieldBytes);
  FormatSecretHex(privateKey, field[0]);
  for (int i = 1; i < 3; ++i) {
    char* out = i == 1 ? publicX : publicY;
    std::memset(out, 0, kSm2FieldDigits + 1);
    FormatHexBytes(out, field[i], kSm2FieldBytes);
  }
  OPENSSL_cleanse(field[0], sizeof field[0]);
  return RC_OK;
}

int GenerateKeyReference(char* privateKey, char* publicX, char* publicY) {
  EcKey key(EC_KEY_new());
  Bn x(BN_new()), y(BN_new());
  if (!key || !x || !y) return RC_SM2_ALLOC;
  const EC_GROUP* group = CurrentSm2Domain().group;
  if (group == nullptr || !EC_KEY_set_group(key.get(), group)) return RC_SM2_GROUP;
  if (!EC_KEY_generate_key(key.get())) return RC_SM2_KEYGEN;
  if (EC_KEY_check_key(key.get()) != 1) return RC_SM2_KEY_CHECK;
  if (!EC_POINT_get_affine_coordinates_GFp(domain.group, EC_KEY_get0_public_key(key.get()), x.get(),
                                           y.get(), domain.workspace))
    return RC_SM2_AFFINE;

  std::uint8_t field[3][kSm2FieldBytes];
  WriteField(EC_KEY_get0_private_key(key.get()), field[0]);
  WriteField(x.get(), field[1]);
  WriteField(y.get(), field[2]);
  char* outputs[3] = {privateKey, publicX, publicY};
  for (int i = 0; i < 3; ++i) {
    std::memset(outputs[i], 0, kSm2FieldDigits + 1);
    FormatHexBytes(outputs[i], field[i], kSm2FieldBytes);
  }
  OPENSSL_cleanse(field[0], sizeof field[0]);
  return RC_OK;
}

}  // namespace

int SM2GenKeyBySoft(char* privateKey, char* publicX, char* publicY) {
  return Sm2FastArithmetic() ? GenerateKeyFast(privateKey, publicX, publicY)
                             : GenerateKeyReference(privateKey, publicX, publicY);
}

QUORBEL_OPENSSL_LEGACY_END

}  // namespace quorbel
