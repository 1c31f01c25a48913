// SPDX-License-Identifier: BSD-2-Clause
#include "sm2/sm2_sign.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "frame/hex_text.h"
#include "quorbel_result_codes.h"
#include "sm2/ct_check.h"
#include "sm2/openssl_handles.h"
#include "sm2/sm2_caches.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_digest.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"

namespace quorbel {

QUORBEL_OPENSSL_LEGACY_BEGIN

namespace {

bool SignSetup(const EC_GROUP* group, BN_CTX* workspace, BIGNUM* k, BIGNUM* x1) {
  const BIGNUM* order = EC_GROUP_get0_order(group);
  Point kg(EC_POINT_new(group));
  if (!kg) return false;
  for (;;) {
    do {
      if (!BN_priv_rand_range(k, order)) return false;
    } while (BN_is_zero(k));
    if (!EC_POINT_mul(group, kg.get(), k, nullptr, nullptr, workspace) ||
        !EC_POINT_get_affine_coordinates_GFp(group, kg.get(), x1, nullptr, workspace) ||
        !BN_nnmod(x1, x1, order, workspace))
      return false;
    if (!BN_is_zero(x1)) return true;
  }
}

// a^-1 mod n as a^(n-2) (n is prime) on OpenSSL's constant-time Montgomery exponentiation,
// with the group's own Montgomery form of n: about half the time of BN_mod_inverse's
// constant-time path, and the way OpenSSL's own SM2 signature inverts. a must not be 0 mod n,
// which has no inverse (Fermat's form would answer 0).
bool InverseModOrder(BIGNUM* out, const BIGNUM* a, const EC_GROUP* group, BN_CTX* ctx) {
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (BN_is_zero(a)) return false;
  BN_MONT_CTX* mont = EC_GROUP_get_mont_data(group);
  if (mont == nullptr) return BN_mod_inverse(out, a, order, ctx) != nullptr;
  BN_CTX_start(ctx);
  BIGNUM* exponent = BN_CTX_get(ctx);
  const bool ok = exponent != nullptr && BN_copy(exponent, order) != nullptr &&
                  BN_sub_word(exponent, 2) &&
                  BN_mod_exp_mont_consttime(out, a, exponent, order, ctx, mont);
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

ECDSA_SIG* Sm2SignScalar(const std::uint8_t e[32], const EC_GROUP* group, const BIGNUM* d) {
  RAND_seed(e, 32);
  if (group == nullptr || d == nullptr) return nullptr;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  BnCtx ctx(BN_CTX_new());
  Bn en(BN_bin2bn(e, 32, nullptr)), x1(BN_new()), r(BN_new()), s(BN_new()), sum(BN_new());
  SecretBn k(BN_new()), t(BN_new()), u(BN_new());
  if (!ctx || !en || !x1 || !r || !s || !sum || !k || !t || !u) return nullptr;
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  BN_set_flags(u.get(), BN_FLG_CONSTTIME);
  // e is a 256-bit value and may exceed n; the quick modular addition below needs it reduced.
  if (!BN_nnmod(en.get(), en.get(), order, ctx.get())) return nullptr;
  // u = (1 + d)^-1 does not depend on k. d = n - 1 has none and signs nothing.
  if (!BN_mod_add_quick(u.get(), d, BN_value_one(), order) ||
      !InverseModOrder(u.get(), u.get(), group, ctx.get()))
    return nullptr;
  for (;;) {
    if (!SignSetup(group, ctx.get(), k.get(), x1.get())) return nullptr;
    if (!BN_mod_add_quick(r.get(), en.get(), x1.get(), order)) return nullptr;
    if (BN_is_zero(r.get())) continue;
    if (!BN_add(sum.get(), r.get(), k.get())) return nullptr;
    if (BN_ucmp(sum.get(), order) == 0) continue;
    if (!BN_mod_mul(t.get(), r.get(), d, order, ctx.get()) ||
        !BN_mod_sub_quick(s.get(), k.get(), t.get(), order) ||
        !BN_mod_mul(s.get(), s.get(), u.get(), order, ctx.get()))
      return nullptr;
    if (BN_is_zero(s.get())) continue;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (sig == nullptr || !ECDSA_SIG_set0(sig, r.get(), s.get())) {
      ECDSA_SIG_free(sig);
      return nullptr;
    }
    // sig owns both numbers now.
    static_cast<void>(r.release());
    static_cast<void>(s.release());
    return sig;
  }
}

namespace {

constexpr int kSplitParts = 4;  // t = t0 + t1 2^64 + t2 2^128 + t3 2^192
constexpr int kSplitBits = 64;

// s*G + t*P, with t split over the cached multiples of P when there are any. All values
// here are public.
bool VerifyMultiply(const EC_GROUP* group, EC_POINT* out, const BIGNUM* s, const BIGNUM* t,
                    const EC_POINT* p, BN_CTX* ctx) {
  const EC_POINT* const* multiples = Sm2KnownKeyMultiples(group, p, ctx);
  if (multiples == nullptr) return EC_POINT_mul(group, out, s, p, t, ctx) == 1;
  std::uint8_t bytes[kSm2FieldBytes];
  if (BN_bn2binpad(t, bytes, sizeof bytes) != sizeof bytes) return false;
  Bn parts[kSplitParts];
  const BIGNUM* scalars[kSplitParts];
  const EC_POINT* points[kSplitParts];
  constexpr int kPartBytes = kSplitBits / 8;
  for (int i = 0; i < kSplitParts; ++i) {
    // Part i holds bits 64 i to 64 i + 63, that is bytes counted from the end.
    parts[i].reset(BN_bin2bn(bytes + kSm2FieldBytes - kPartBytes * (i + 1), kPartBytes, nullptr));
    if (!parts[i]) return false;
    scalars[i] = parts[i].get();
    points[i] = multiples[i];
  }
  return EC_POINTs_mul(group, out, s, kSplitParts, points, scalars, ctx) == 1;
}

}  // namespace

int Sm2VerifyPoint(const std::uint8_t e[32], const BIGNUM* r, const BIGNUM* s,
                   const EC_GROUP* group, const EC_POINT* publicPoint) {
  if (group == nullptr || publicPoint == nullptr) return -1;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  for (const BIGNUM* v : {r, s}) {
    if (BN_is_zero(v) || BN_is_negative(v) || BN_ucmp(v, order) >= 0) return 0;
  }
  BnCtx ctx(BN_CTX_new());
  Bn t(BN_new()), x1(BN_new()), en(BN_bin2bn(e, 32, nullptr)), big_r(BN_new());
  Point point(EC_POINT_new(group));
  if (!ctx || !t || !x1 || !en || !big_r || !point) return -1;
  if (!BN_mod_add_quick(t.get(), r, s, order)) return -1;
  if (BN_is_zero(t.get())) return 0;
  if (!VerifyMultiply(group, point.get(), s, t.get(), publicPoint, ctx.get()) ||
      !EC_POINT_get_affine_coordinates_GFp(group, point.get(), x1.get(), nullptr, ctx.get()))
    return -1;
  // Both addends reduced first: x1 is below p, which exceeds n, and e may exceed n.
  if (!BN_nnmod(x1.get(), x1.get(), order, ctx.get()) ||
      !BN_nnmod(en.get(), en.get(), order, ctx.get()) ||
      !BN_mod_add_quick(big_r.get(), en.get(), x1.get(), order))
    return -1;
  return BN_ucmp(big_r.get(), r) == 0 ? 1 : 0;
}

namespace {

// P = d*G as two coordinate fields, with the result codes of the multiplication and of the
// key check (d in 1..n-1), in that order.
int DerivePublicKey(const Sm2Domain& domain, const BIGNUM* d, std::uint8_t xy[2 * kSm2FieldBytes]) {
  Bn x(BN_new()), y(BN_new());
  Point p(EC_POINT_new(domain.group));
  if (!x || !y || !p) return RC_SM2_ALLOC;
  if (!EC_POINT_mul(domain.group, p.get(), d, nullptr, nullptr, domain.workspace))
    return RC_SM2_MULTIPLY;
  if (!EC_POINT_get_affine_coordinates_GFp(domain.group, p.get(), x.get(), y.get(),
                                           domain.workspace))
    return RC_SM2_AFFINE;
  // What a key check of (d, d*G) can still find wrong: P = d*G is on the curve and, with
  // cofactor 1, of order n, so only d outside 1..n-1 remains. The full check would multiply
  // twice more.
  if (BN_cmp(d, BN_value_one()) < 0 || BN_cmp(d, EC_GROUP_get0_order(domain.group)) >= 0)
    return RC_SM2_KEY_CHECK;
  WriteField(x.get(), xy);
  WriteField(y.get(), xy + kSm2FieldBytes);
  return RC_OK;
}

}  // namespace

// OpenSSL's arithmetic: the reference, and the reader of key texts outside 1..64 digits.
static int SignReference(const char* id, const char* message, char* signature,
                         const char* privateKey) {
  const Sm2Domain& domain = CurrentSm2Domain();
  SecretBn d(BN_new());
  if (!d) return RC_SM2_ALLOC;
  if (!ReadHexNumber(d.get(), privateKey)) return RC_SM2_NUMBER;
  if (domain.group == nullptr) return RC_SM2_GROUP;

  // Only keys that pass the key check are kept, so only those are looked up: any other d
  // takes the full path and its own result code.
  std::uint8_t xy[2 * kSm2FieldBytes];
  std::uint8_t field[kSm2FieldBytes];
  const bool inRange = BN_cmp(d.get(), BN_value_one()) >= 0 &&
                       BN_cmp(d.get(), EC_GROUP_get0_order(domain.group)) < 0 &&
                       BN_bn2binpad(d.get(), field, sizeof field) == sizeof field;
  if (!inRange || !Sm2FindSignerKey(field, xy)) {
    const int rc = DerivePublicKey(domain, d.get(), xy);
    if (rc != RC_OK) {
      OPENSSL_cleanse(field, sizeof field);
      return rc;
    }
    if (inRange) Sm2RememberSignerKey(field, xy);
  }
  OPENSSL_cleanse(field, sizeof field);

  std::uint8_t z[kSm3DigestSize], h[kSm3DigestSize], e[kSm3DigestSize];
  Sm2SignerDigest(id, xy, xy + kSm2FieldBytes, z);
  GetHashMsgValue(message, h);
  GetE(z, h, e);

  Sig sig(Sm2SignScalar(e, domain.group, d.get()));
  if (!sig) return RC_SM2_SIGN;
  std::uint8_t rs[2 * kSm2FieldBytes];
  WriteField(ECDSA_SIG_get0_r(sig.get()), rs);
  WriteField(ECDSA_SIG_get0_s(sig.get()), rs + kSm2FieldBytes);
  std::memset(signature, 0, 2 * kSm2FieldDigits + 1);
  ByteArrayToHexString(rs, signature, sizeof rs);
  return RC_OK;
}

namespace {

// Signing on the library's arithmetic. d is read in constant time; what its value makes of
// the result code (0 mod n: -112, otherwise negative or above n: -104, n - 1: -105) is public,
// as the code is.
int SignFast(const char* id, const char* message, char* signature, const char* privateKey) {
  std::uint8_t d[kSm2FieldBytes];
  const SecretKeyText form = ReadSecretKey(privateKey, d);
  if (form == SecretKeyText::kUnreadable) return RC_SM2_NUMBER;
  if (!Sm2DomainReady()) {
    OPENSSL_cleanse(d, sizeof d);
    return RC_SM2_GROUP;
  }
  if (form == SecretKeyText::kMultipleOfN) return RC_SM2_AFFINE;
  if (form == SecretKeyText::kOutside) return RC_SM2_KEY_CHECK;
  std::uint8_t last[kSm2FieldBytes];  // n - 1
  std::memcpy(last, kSm2Order, sizeof last);
  last[31] -= 1;
  if (Equal(d, last)) {
    OPENSSL_cleanse(d, sizeof d);
    return RC_SM2_SIGN;
  }

  const Sm2EcImplementation& ec = Sm2Ec();
  const Sm2CombTable& table = Sm2BaseTable();
  std::uint8_t xy[2 * kSm2FieldBytes];
  if (!Sm2FindSignerKey(d, xy)) {
    ec.mulBase(xy, d, table);
    QUORBEL_PUBLIC(xy, sizeof xy);  // the public key
    Sm2RememberSignerKey(d, xy);
  }
  std::uint8_t z[kSm3DigestSize], h[kSm3DigestSize], e[kSm3DigestSize];
  Sm2SignerDigest(id, xy, xy + kSm2FieldBytes, z);
  GetHashMsgValue(message, h);
  GetE(z, h, e);

  RAND_seed(e, sizeof e);
  std::uint8_t k[kSm2FieldBytes], rs[2 * kSm2FieldBytes];
  bool signed_ = false;
  for (int attempt = 0; attempt < 64 && !signed_; ++attempt) {
    if (!Sm2DrawScalar(k, true)) break;
    signed_ = ec.sign(rs, rs + kSm2FieldBytes, d, k, e, table);
  }
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(d, sizeof d);
  if (!signed_) return RC_SM2_SIGN;
  std::memset(signature, 0, 2 * kSm2FieldDigits + 1);
  ByteArrayToHexString(rs, signature, sizeof rs);
  return RC_OK;
}

}  // namespace

int SM2Sign(const char* id, const char* message, const char* /*unused*/, char* signature,
            const char* privateKey) {
  return Sm2FastArithmetic() ? SignFast(id, message, signature, privateKey)
                             : SignReference(id, message, signature, privateKey);
}

namespace {

// Copies at most 64 characters of `text` from `offset`, never reading past its NUL.
void SignaturePart(const char* text, std::size_t length, std::size_t offset,
                   char part[kSm2FieldDigits + 1]) {
  std::memset(part, 0, kSm2FieldDigits + 1);
  if (offset >= length) return;
  const std::size_t n = length - offset < kSm2FieldDigits ? length - offset : kSm2FieldDigits;
  std::memcpy(part, text + offset, n);
}

// The signer digest Z from the numbers the point is made of, so that a coordinate written
// with leading zeros (or fewer than 64 digits) names one key in the hash and in the point.
void MessageDigest(const char* id, const std::uint8_t point[2 * kSm2FieldBytes],
                   const char* message, std::uint8_t e[kSm3DigestSize]) {
  std::uint8_t z[kSm3DigestSize], h[kSm3DigestSize];
  Sm2SignerDigest(id, point, point + kSm2FieldBytes, z);
  GetHashMsgValue(message, h);
  GetE(z, h, e);
}

int VerifyReference(const char* id, const char* message, const char* x, const char* y,
                    const char* signature) {
  const Sm2Domain& domain = CurrentSm2Domain();
  Point point(domain.group ? EC_POINT_new(domain.group) : nullptr);
  Bn xn(BN_new()), yn(BN_new()), r(BN_new()), s(BN_new());
  if (!point || !xn || !yn || !r || !s) return RC_SM2_ALLOC;

  const std::size_t length = TextLength(signature);
  char rText[kSm2FieldDigits + 1], sText[kSm2FieldDigits + 1];
  SignaturePart(signature, length, 0, rText);
  SignaturePart(signature, length, kSm2FieldDigits, sText);
  if (!ReadHexNumber(xn.get(), x) || !ReadHexNumber(yn.get(), y) ||
      !ReadHexNumber(r.get(), rText) || !ReadHexNumber(s.get(), sText))
    return RC_SM2_NUMBER;

  // Coordinates outside 0..p-1 fail the key check (OpenSSL would reduce them). Setting the
  // coordinates checks that the point is on the curve; with cofactor 1 every such point has
  // order n, so this is all a public key check would find, without its multiplication by n.
  if (!Sm2NumbersInField(xn.get(), yn.get()) ||
      !EC_POINT_set_affine_coordinates_GFp(domain.group, point.get(), xn.get(), yn.get(),
                                           domain.workspace))
    return RC_SM2_KEY_CHECK;
  std::uint8_t xy[2 * kSm2FieldBytes], e[kSm3DigestSize];
  WriteField(xn.get(), xy);
  WriteField(yn.get(), xy + kSm2FieldBytes);
  MessageDigest(id, xy, message, e);
  return Sm2VerifyPoint(e, r.get(), s.get(), domain.group, point.get()) == 1 ? RC_OK
                                                                             : RC_SM2_VERIFY;
}

// The key and signature texts as values, read as OpenSSL's reader takes them without a number
// allocated: RC_OK, or the result code of the first check that fails (a text unreadable, the
// point outside the field or off the curve, r or s outside 1..n-1).
int ReadVerifyInputs(const char* x, const char* y, const char* rText, const char* sText,
                     std::uint8_t point[2 * kSm2FieldBytes], std::uint8_t r[kSm2FieldBytes],
                     std::uint8_t s[kSm2FieldBytes]) {
  std::uint8_t xv[kSm2FieldBytes], yv[kSm2FieldBytes];
  const PublicHex states[4] = {ReadPublicHex(x, xv), ReadPublicHex(y, yv), ReadPublicHex(rText, r),
                               ReadPublicHex(sText, s)};
  for (const PublicHex state : states)
    if (state == PublicHex::kUnreadable) return RC_SM2_NUMBER;
  if (states[0] != PublicHex::kValue || states[1] != PublicHex::kValue ||
      !Sm2PointFromFields(xv, yv, point))
    return RC_SM2_KEY_CHECK;
  static const std::uint8_t kZero[kSm2FieldBytes] = {};
  const std::uint8_t* numbers[2] = {r, s};
  for (int i = 0; i < 2; ++i) {
    if (states[2 + i] != PublicHex::kValue || Equal(numbers[i], kZero) ||
        !LessThan(numbers[i], kSm2Order))
      return RC_SM2_VERIFY;
  }
  return RC_OK;
}

// The same on the library's arithmetic. The texts are public.
int VerifyFast(const char* id, const char* message, const char* x, const char* y,
               const char* signature) {
  if (!Sm2DomainReady()) return RC_SM2_ALLOC;

  const std::size_t length = TextLength(signature);
  char rText[kSm2FieldDigits + 1], sText[kSm2FieldDigits + 1];
  SignaturePart(signature, length, 0, rText);
  SignaturePart(signature, length, kSm2FieldDigits, sText);
  std::uint8_t point[2 * kSm2FieldBytes], rBytes[kSm2FieldBytes], sBytes[kSm2FieldBytes];
  const int rc = ReadVerifyInputs(x, y, rText, sText, point, rBytes, sBytes);
  if (rc != RC_OK) return rc;
  std::uint8_t e[kSm3DigestSize];
  MessageDigest(id, point, message, e);
  std::uint8_t tBytes[kSm2FieldBytes];
  if (!Sm2AddModOrder(rBytes, sBytes, tBytes)) return RC_SM2_VERIFY;  // t = r + s = 0
  // R = (e + x1) mod n against r, x1 compared in the sum's own coordinates; over the table
  // kept for P when P was verified against before.
  const Sm2EcImplementation& ec = Sm2Ec();
  const Sm2KeyTable* known = Sm2KnownKeyTable(point);
  const bool matches =
      known != nullptr ? ec.verifyMatchesKnown(rBytes, e, sBytes, tBytes, *known, Sm2BaseTable())
                       : ec.verifyMatches(rBytes, e, sBytes, tBytes, point, Sm2BaseTable());
  return matches ? RC_OK : RC_SM2_VERIFY;
}

}  // namespace

int SM2Verfiy(const char* id, const char* message, const char* x, const char* y,
              const char* signature) {
  return Sm2FastArithmetic() ? VerifyFast(id, message, x, y, signature)
                             : VerifyReference(id, message, x, y, signature);
}

QUORBEL_OPENSSL_LEGACY_END

}  // namespace quorbel
