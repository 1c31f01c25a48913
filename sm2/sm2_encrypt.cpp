// SPDX-License-Identifier: BSD-2-Clause
#include "sm2/sm2_encrypt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "frame/hex_text.h"
#include "quorbel_result_codes.h"
#include "sm2/ct_check.h"
#include "sm2/openssl_handles.h"
#include "sm2/sm2_caches.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"

namespace quorbel {

namespace {

Sm2CipherStream stream = {{}, kSm3DigestSize, 1, {}, {}};

void KdfStreamClear() {
  OPENSSL_cleanse(&stream, sizeof stream);
  stream.position = kSm3DigestSize;
  stream.counter = 1;
}

void KdfStreamXor(std::uint8_t* buffer, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (stream.position == kSm3DigestSize) KdfStreamRefill();
    buffer[i] ^= stream.block[stream.position++];
  }
}

// Clears a work buffer before it goes back to the heap.
struct CleansedBuffer {
  std::uint8_t* data;
  std::size_t size;
  explicit CleansedBuffer(std::size_t n) : data(new (std::nothrow) std::uint8_t[n]), size(n) {}
  ~CleansedBuffer() {
    if (data != nullptr) OPENSSL_cleanse(data, size);
    delete[] data;
  }
  CleansedBuffer(const CleansedBuffer&) = delete;
  CleansedBuffer& operator=(const CleansedBuffer&) = delete;
};

}  // namespace

void KdfStreamStart(const std::uint8_t x2[32], const std::uint8_t y2[32]) {
  Sm3Start(&stream.kdfBase);
  Sm3Start(&stream.check);
  Sm3UpdateBytes(&stream.kdfBase, x2, 32);
  Sm3UpdateBytes(&stream.check, x2, 32);
  Sm3UpdateBytes(&stream.kdfBase, y2, 32);
  stream.counter = 1;
  KdfStreamRefill();
}

void KdfStreamRefill() {
  Sm3Context next;
  Sm3Start(&next, &stream.kdfBase);
  const std::uint8_t counter[4] = {static_cast<std::uint8_t>(stream.counter >> 24),
                                   static_cast<std::uint8_t>(stream.counter >> 16),
                                   static_cast<std::uint8_t>(stream.counter >> 8),
                                   static_cast<std::uint8_t>(stream.counter)};
  Sm3UpdateBytes(&next, counter, sizeof counter);
  Sm3Final(&next, stream.block);
  OPENSSL_cleanse(&next, sizeof next);
  ++stream.counter;
  stream.position = 0;
}

void KdfStreamSeal(std::uint8_t* buffer, std::size_t length) {
  Sm3UpdateBytes(&stream.check, buffer, length);
  KdfStreamXor(buffer, length);
}

void KdfStreamOpen(std::uint8_t* buffer, std::size_t length) {
  KdfStreamXor(buffer, length);
  Sm3UpdateBytes(&stream.check, buffer, length);
}

void KdfStreamCheck(const std::uint8_t y2[32], std::uint8_t c3[kSm3DigestSize]) {
  Sm3UpdateBytes(&stream.check, y2, 32);
  Sm3Final(&stream.check, c3);
}

QUORBEL_OPENSSL_LEGACY_BEGIN

namespace {

// Whether the key stream of a len-byte message is all zero, which would leave C2 equal to
// the plaintext: the encryptor then draws another k. Only its first block is looked at; a
// zero block is so rare (2^-256) that drawing again past 32 bytes costs nothing. The outcome
// concerns a k that is thrown away.
bool KeyStreamIsZero(int len) {
  if (len == 0) return false;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), kSm3DigestSize);
  unsigned any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= stream.block[i];
  bool zero = any == 0;
  QUORBEL_PUBLIC(&zero, sizeof zero);
  return zero;
}

// C2 and C3 from the shared point and C1, written into `out`; the shared point is cleared.
// False, with `out` untouched, when the key stream is all zero (draw another k).
bool Seal(const std::uint8_t* plain, int len, std::uint8_t* out, const std::uint8_t c1[64],
          std::uint8_t x2[32], std::uint8_t y2[32]) {
  std::uint8_t c3[kSm3DigestSize];
  KdfStreamStart(x2, y2);
  if (KeyStreamIsZero(len)) {
    KdfStreamClear();
    OPENSSL_cleanse(x2, 32);
    OPENSSL_cleanse(y2, 32);
    return false;
  }
  if (len > 0) std::memmove(out + 65, plain, static_cast<std::size_t>(len));
  KdfStreamSeal(out + 65, static_cast<std::size_t>(len));
  KdfStreamCheck(y2, c3);
  KdfStreamClear();
  OPENSSL_cleanse(x2, 32);
  OPENSSL_cleanse(y2, 32);
  // The ciphertext is the caller's to publish.
  QUORBEL_PUBLIC(out + 65, static_cast<std::size_t>(len));
  QUORBEL_PUBLIC(c3, sizeof c3);
  out[0] = 0x04;
  std::memcpy(out + 1, c1, 64);
  std::memcpy(out + 65 + len, c3, sizeof c3);
  return true;
}

// How many times an encryption draws k before it gives up: a draw is taken again only for an
// all-zero key stream (one in 256 for a one-byte message).
constexpr int kEncryptDraws = 64;

// The plaintext from C2, checked against C3; `out` is cleared when C3 differs.
int Open(const std::uint8_t* cipher, int len, std::uint8_t* out, std::uint8_t x2[32],
         std::uint8_t y2[32]) {
  const std::size_t plainLength = static_cast<std::size_t>(len - kSm2CipherOverhead);
  std::uint8_t c3[kSm3DigestSize], expected[kSm3DigestSize];
  // Taken before the output is written, which may overlap the ciphertext.
  std::memcpy(expected, cipher + len - kSm3DigestSize, sizeof expected);
  KdfStreamStart(x2, y2);
  std::memmove(out, cipher + 65, plainLength);
  KdfStreamOpen(out, plainLength);
  KdfStreamCheck(y2, c3);
  KdfStreamClear();
  OPENSSL_cleanse(x2, 32);
  OPENSSL_cleanse(y2, 32);
  // Whether C3 matches is the result code; the plaintext is the caller's.
  int differs = CRYPTO_memcmp(c3, expected, sizeof c3);
  QUORBEL_PUBLIC(&differs, sizeof differs);
  QUORBEL_PUBLIC(out, plainLength);
  if (differs != 0) {
    OPENSSL_cleanse(out, plainLength);
    return RC_SM2_C3;
  }
  return RC_OK;
}

// The recipient's point PB from its texts, checked against the field and the curve.
int ReadRecipient(const char* x, const char* y, std::uint8_t pb[64]) {
  if (!Sm2DomainReady()) return RC_SM2_ALLOC;
  return Sm2ReadPublicKey(x, y, pb);
}

// One ciphertext for PB on the library's arithmetic: the ephemeral k drawn as OpenSSL draws
// private keys, C1 = k*G and the shared point k*PB in constant time, from PB's table when
// there is one.
int EncryptPiece(const std::uint8_t* plain, int len, std::uint8_t* out, const std::uint8_t pb[64],
                 const Sm2PointTable* table) {
  const Sm2EcImplementation& ec = Sm2Ec();
  for (int draw = 0; draw < kEncryptDraws; ++draw) {
    std::uint8_t k[32], c1[64], shared[64];
    if (!Sm2DrawScalar(k, true)) return RC_SM2_KEYGEN;
    // PB has order n and k is in 1..n-1, so neither point is ever infinity.
    const bool finite = table != nullptr ? ec.mulBaseAndTable(c1, shared, k, *table, Sm2BaseTable())
                                         : ec.mulBaseAndPoint(c1, shared, k, pb, Sm2BaseTable());
    OPENSSL_cleanse(k, sizeof k);
    if (!finite) {
      OPENSSL_cleanse(shared, sizeof shared);
      return RC_SM2_AFFINE;
    }
    QUORBEL_PUBLIC(c1, sizeof c1);
    if (Seal(plain, len, out, c1, shared, shared + 32)) return RC_OK;
  }
  return RC_SM2_KEYGEN;
}

int EncryptFast(const std::uint8_t* plain, int len, std::uint8_t* out, const char* x,
                const char* y) {
  std::uint8_t pb[64];
  const int rc = ReadRecipient(x, y, pb);
  return rc != RC_OK ? rc : EncryptPiece(plain, len, out, pb, Sm2RecipientTable(pb, false));
}

// The pieces of one text for one recipient: what SM2Enc does for each, with the key read
// once and, on the library's arithmetic, its table built at once (about one piece's work,
// which the second piece already earns back) or taken from the cache.
int EncryptPieces(const std::uint8_t* plain, std::size_t n, std::uint8_t* out, const char* x,
                  const char* y) {
  const bool shared = Sm2FastArithmetic() && n > kSm2TextPiece;
  std::uint8_t pb[64];
  const Sm2PointTable* table = nullptr;
  if (shared) {
    const int rc = ReadRecipient(x, y, pb);
    if (rc != RC_OK) return rc;
    table = Sm2RecipientTable(pb, true);
  }
  int rc = RC_OK;
  for (std::size_t i = 0, at = 0; at < n && rc == RC_OK; ++i, at += kSm2TextPiece) {
    const int len = static_cast<int>(std::min<std::size_t>(n - at, kSm2TextPiece));
    std::uint8_t* cipher = out + kSm2TextCipherPiece * i;
    rc = shared ? EncryptPiece(plain + at, len, cipher, pb, table)
                : SM2Enc(plain + at, len, cipher, x, y);
  }
  return rc;
}

// The result code of a private key for decryption, as for signing: 1..n-1 decrypts, a
// multiple of n gives the point at infinity, anything else fails the key check.
int DecryptionKeyCode(SecretKeyText form) {
  switch (form) {
    case SecretKeyText::kUnreadable:
      return RC_SM2_NUMBER;
    case SecretKeyText::kMultipleOfN:
      return RC_SM2_AFFINE;
    case SecretKeyText::kOutside:
      return RC_SM2_KEY_CHECK;
    case SecretKeyText::kKey:
      break;
  }
  return RC_OK;
}

// Decryption on the library's arithmetic; d read in constant time.
int DecryptFast(const std::uint8_t* cipher, int len, std::uint8_t* out, const char* privateKey) {
  if (!Sm2DomainReady()) return RC_SM2_ALLOC;
  std::uint8_t d[32];
  const SecretKeyText form = ReadSecretKey(privateKey, d);
  if (form == SecretKeyText::kUnreadable) return RC_SM2_NUMBER;
  // C1 must be a curve point, named by coordinates below p: multiplying the private key with
  // a point of another curve would leak the key through the answers.
  std::uint8_t c1[64], shared[64];
  int rc =
      Sm2PointFromFields(cipher + 1, cipher + 33, c1) ? DecryptionKeyCode(form) : RC_SM2_NUMBER;
  if (rc == RC_OK) rc = Sm2Ec().mulPoint(shared, d, c1) ? RC_OK : RC_SM2_AFFINE;
  OPENSSL_cleanse(d, sizeof d);
  return rc != RC_OK ? rc : Open(cipher, len, out, shared, shared + 32);
}

int EncryptReference(const std::uint8_t* plain, int len, std::uint8_t* out, const char* x,
                     const char* y) {
  const Sm2Domain& domain = CurrentSm2Domain();
  if (domain.group == nullptr) return RC_SM2_ALLOC;
  Point pb(EC_POINT_new(domain.group)), shared(EC_POINT_new(domain.group));
  Bn x1(BN_new()), y1(BN_new()), xn(BN_new()), yn(BN_new());
  EcKey ephemeral(EC_KEY_new());
  if (!pb || !shared || !x1 || !y1 || !xn || !yn || !ephemeral) return RC_SM2_ALLOC;
  if (!ReadHexNumber(xn.get(), x) || !ReadHexNumber(yn.get(), y)) return RC_SM2_NUMBER;
  // A key that is not a curve point, named by coordinates below p, would give a ciphertext that
  // nobody can decrypt.
  if (!Sm2NumbersInField(xn.get(), yn.get()) ||
      !EC_POINT_set_affine_coordinates_GFp(domain.group, pb.get(), xn.get(), yn.get(),
                                           domain.workspace))
    return RC_SM2_KEY_CHECK;
  if (!EC_KEY_set_group(ephemeral.get(), domain.group)) return RC_SM2_GROUP;
  for (int draw = 0; draw < kEncryptDraws; ++draw) {
    if (!EC_KEY_generate_key(ephemeral.get())) return RC_SM2_KEYGEN;
    // The pair was just made as k*G, so a key check (two more multiplications) could only find
    // k outside 1..n-1.
    const BIGNUM* k = EC_KEY_get0_private_key(ephemeral.get());
    if (k == nullptr || EC_KEY_get0_public_key(ephemeral.get()) == nullptr ||
        BN_cmp(k, BN_value_one()) < 0 || BN_cmp(k, EC_GROUP_get0_order(domain.group)) >= 0)
      return RC_SM2_KEY_CHECK;
    if (!EC_POINT_mul(domain.group, shared.get(), nullptr, pb.get(), k, domain.workspace))
      return RC_SM2_MULTIPLY;
    if (!EC_POINT_get_affine_coordinates_GFp(domain.group, shared.get(), xn.get(), yn.get(),
                                             domain.workspace) ||
        !EC_POINT_get_affine_coordinates_GFp(domain.group, EC_KEY_get0_public_key(ephemeral.get()),
                                             x1.get(), y1.get(), domain.workspace))
      return RC_SM2_AFFINE;

    std::uint8_t x2[kSm2FieldBytes], y2[kSm2FieldBytes], c1[64];
    WriteField(xn.get(), x2);
    WriteField(yn.get(), y2);
    BN_clear(xn.get());
    BN_clear(yn.get());
    WriteField(x1.get(), c1);
    WriteField(y1.get(), c1 + 32);
    if (Seal(plain, len, out, c1, x2, y2)) return RC_OK;
  }
  return RC_SM2_KEYGEN;
}

int DecryptReference(const std::uint8_t* cipher, int len, std::uint8_t* out,
                     const char* privateKey) {
  const Sm2Domain& domain = CurrentSm2Domain();
  if (domain.group == nullptr) return RC_SM2_ALLOC;
  SecretBn d(BN_new());
  Bn x(BN_new()), y(BN_new());
  Point c1(EC_POINT_new(domain.group)), shared(EC_POINT_new(domain.group));
  if (!d || !x || !y || !c1 || !shared) return RC_SM2_ALLOC;
  if (!ReadHexNumber(d.get(), privateKey)) return RC_SM2_NUMBER;
  if (BN_bin2bn(cipher + 1, 32, x.get()) == nullptr ||
      BN_bin2bn(cipher + 33, 32, y.get()) == nullptr)
    return RC_SM2_NUMBER;
  // C1 must be a curve point, named by coordinates below p: multiplying the private key with
  // a point of another curve would leak the key through the answers.
  if (!Sm2NumbersInField(x.get(), y.get()) ||
      !EC_POINT_set_affine_coordinates_GFp(domain.group, c1.get(), x.get(), y.get(),
                                           domain.workspace))
    return RC_SM2_NUMBER;
  // The key rule of signing: d in 1..n-1, a multiple of n has no point, the rest fail.
  const BIGNUM* order = EC_GROUP_get0_order(domain.group);
  if (BN_is_negative(d.get()) || BN_cmp(d.get(), order) >= 0) {
    if (!BN_nnmod(x.get(), d.get(), order, domain.workspace)) return RC_SM2_ALLOC;
    return BN_is_zero(x.get()) ? RC_SM2_AFFINE : RC_SM2_KEY_CHECK;
  }
  if (!EC_POINT_mul(domain.group, shared.get(), nullptr, c1.get(), d.get(), domain.workspace))
    return RC_SM2_MULTIPLY;
  if (!EC_POINT_get_affine_coordinates_GFp(domain.group, shared.get(), x.get(), y.get(),
                                           domain.workspace))
    return RC_SM2_AFFINE;

  std::uint8_t x2[kSm2FieldBytes], y2[kSm2FieldBytes];
  WriteField(x.get(), x2);
  WriteField(y.get(), y2);
  BN_clear(x.get());
  BN_clear(y.get());
  return Open(cipher, len, out, x2, y2);
}

}  // namespace

int SM2Enc(const std::uint8_t* plain, int len, std::uint8_t* out, const char* x, const char* y) {
  if (len < 0) return RC_SM2_NUMBER;
  return Sm2FastArithmetic() ? EncryptFast(plain, len, out, x, y)
                             : EncryptReference(plain, len, out, x, y);
}

int SM2Dec(const std::uint8_t* cipher, int len, std::uint8_t* out, const char* privateKey) {
  // Shorter than C1 and C3 together: there is no ciphertext to read.
  if (len < kSm2CipherOverhead) return RC_SM2_NUMBER;
  return Sm2FastArithmetic() ? DecryptFast(cipher, len, out, privateKey)
                             : DecryptReference(cipher, len, out, privateKey);
}

QUORBEL_OPENSSL_LEGACY_END

int SM2EncString(const char* text, char* out, const char* x, const char* y) {
  const std::size_t n = TextLength(text) + 1;
  const std::size_t pieces = (n + kSm2TextPiece - 1) / kSm2TextPiece;
  const std::size_t size = n + kSm2CipherOverhead * pieces;
  // The hexadecimal form must stay countable in an int.
  if (size > (static_cast<std::size_t>(INT_MAX) - 1) / 2) return RC_SM2_ALLOC;
  CleansedBuffer buffer(size);
  if (buffer.data == nullptr) return RC_SM2_ALLOC;
  const auto* plain = reinterpret_cast<const std::uint8_t*>(text != nullptr ? text : "");
  const int rc = EncryptPieces(plain, n, buffer.data, x, y);
  std::memset(out, 0, 2 * size + 1);
  if (rc == RC_OK) ByteArrayToHexString(buffer.data, out, static_cast<int>(size));
  return rc;
}

int SM2DecString(const char* cipherText, char* out, const char* privateKey) {
  const std::size_t m = TextLength(cipherText) / 2;
  if (m == 0) return RC_SM2_NUMBER;
  if (m > static_cast<std::size_t>(INT_MAX)) return RC_SM2_ALLOC;
  CleansedBuffer buffer(m);
  if (buffer.data == nullptr) return RC_SM2_ALLOC;
  ParseHexBytes(cipherText, buffer.data, m);
  auto* plain = reinterpret_cast<std::uint8_t*>(out);
  int rc = RC_OK;
  for (std::size_t i = 0, at = 0; at < m && rc == RC_OK; ++i, at += kSm2TextCipherPiece) {
    const std::size_t piece = m - at < kSm2TextCipherPiece ? m - at : kSm2TextCipherPiece;
    rc = SM2Dec(buffer.data + at, static_cast<int>(piece), plain + kSm2TextPiece * i, privateKey);
  }
  return rc;
}

}  // namespace quorbel
