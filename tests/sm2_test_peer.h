// SPDX-License-Identifier: BSD-2-Clause
// An independent SM2 peer for the software SM2 tests: OpenSSL's own SM2 (EVP_PKEY on the
// named SM2 curve), with conversions between its DER forms and the library's raw forms.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorbel.h"
#include "sm2/sm2_curve.h"
#include "support/hex.h"

namespace quorbel::test {

using Bytes = std::vector<std::uint8_t>;

// Every number goes through here on its way to text, so it always has 64 digits: BN_bn2binpad
// fills from the left with zeros, and 1 becomes 63 zeros and a 1. The raw forms are cut at fixed
// positions, so a shorter text would shift whatever follows it. A number over 256 bits makes the
// call return -1 and throws.
inline std::string Field(const BIGNUM* number) {
  std::uint8_t field[32];
  if (BN_bn2binpad(number, field, 32) != 32) throw std::runtime_error("number too large");
  return ToHex(field, 32);
}

// a followed by b. (GCC 12 at -O3 warns falsely about the overlap of a literal + string.)
inline std::string Cat(std::string a, const std::string& b) {
  a.append(b);
  return a;
}

// The group order n plus delta, as a 64-digit text: keys and digests at and past n's edge.
inline std::string NPlus(long delta) {
  // BN_hex2bn allocates the number because the pointer starts out null; the BN_free below releases
  // it.
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, kSm2N);
  // The word functions take an unsigned amount, so the sign picks the function: NPlus(-1)
  // subtracts 1 and gives n - 1, the largest value below the order.
  if (delta >= 0)
    BN_add_word(n, static_cast<BN_ULONG>(delta));
  else
    BN_sub_word(n, static_cast<BN_ULONG>(-delta));
  std::string text = Field(n);
  BN_free(n);
  return text;
}

// p plus a 64-digit value v below 2^256 - p, as 64 digits: a second name for v mod p.
inline std::string PPlus(const std::string& v) {
  BIGNUM* p = nullptr;
  BIGNUM* x = nullptr;
  BN_hex2bn(&p, kSm2P);
  BN_hex2bn(&x, v.c_str());
  BN_add(x, x, p);
  std::string text = Field(x);
  BN_free(x);
  BN_free(p);
  return text;
}

// A curve point whose x is small (below 2^8), as two 64-digit texts: x + p still fits in 256
// bits.
inline void SmallXPoint(std::string* x, std::string* y) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* bx = BN_new();
  BIGNUM* by = BN_new();
  for (BN_ULONG v = 1;; ++v) {
    BN_set_word(bx, v);
    if (EC_POINT_set_compressed_coordinates(group, point, bx, 0, nullptr) == 1) break;
  }
  EC_POINT_get_affine_coordinates(group, point, bx, by, nullptr);
  *x = Field(bx);
  *y = Field(by);
  BN_free(by);
  BN_free(bx);
  EC_POINT_free(point);
  EC_GROUP_free(group);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key pair as texts: d, X, Y, 64 digits each.
struct KeyTexts {
  // An empty d marks a public key alone; TextsOf writes it so and KeyFromTexts reads it so.
  std::string d, x, y;
};

// The key must have a public point, since X and Y are converted unconditionally; only the private
// part may be absent.
inline KeyTexts TextsOf(EVP_PKEY* pkey) {
  BIGNUM* d = nullptr;
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  // For a key with no private part this fetch fails and d stays null, which becomes the empty text
  // below.
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  KeyTexts texts{d ? Field(d) : "", Field(x), Field(y)};
  // The private number is wiped before its memory is released; a null d is accepted.
  BN_clear_free(d);
  BN_free(x);
  BN_free(y);
  return texts;
}

// A failed generation gives an empty Pkey, not an exception.
inline Pkey GenerateKey() {
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

// The SM2 key for d (the public point is derived) or, with d empty, for (X, Y) alone.
inline Pkey KeyFromTexts(const KeyTexts& texts) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* d = nullptr;
  // A non-empty d decides alone: x and y are then not read, even if they are filled in.
  if (!texts.d.empty()) {
    BN_hex2bn(&d, texts.d.c_str());
    // With no second point given, this computes d times the curve's generator, which is the public
    // point.
    EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr);
  } else {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    BN_hex2bn(&x, texts.x.c_str());
    BN_hex2bn(&y, texts.y.c_str());
    EC_POINT_set_affine_coordinates(group, point, x, y, nullptr);
    BN_free(x);
    BN_free(y);
  }
  // The uncompressed form is 0x04, then X and Y of 32 bytes each: 1 + 32 + 32 = 65.
  std::uint8_t pub[65];
  EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  // The builder keeps a reference to pub and to d, not a copy, so both must live until
  // OSSL_PARAM_BLD_to_param has run.
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
  if (d != nullptr) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  // The selection has to agree with what was pushed: a key pair only when the private number is
  // among the parameters.
  EVP_PKEY_fromdata(ctx, &pkey, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_clear_free(d);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  // Checked only after everything else is freed, so the throw leaves nothing behind; pkey is still
  // null if the import failed.
  if (pkey == nullptr) throw std::runtime_error("OpenSSL refused the key");
  return Pkey(pkey);
}

// r || s (128 digits) <-> DER ECDSA-Sig-Value.
inline Bytes SignatureDer(const std::string& rs) {
  BIGNUM* r = nullptr;
  BIGNUM* s = nullptr;
  // Digits 0 to 63 are r and 64 to 127 are s, so both halves must be at full width, as Field
  // writes them.
  BN_hex2bn(&r, rs.substr(0, 64).c_str());
  BN_hex2bn(&s, rs.substr(64, 64).c_str());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // From here sig owns r and s and ECDSA_SIG_free releases them; freeing them here as well would
  // be a double free.
  ECDSA_SIG_set0(sig, r, s);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the output itself, hence the OPENSSL_free. The length
  // varies with the values, up to 72 bytes: a 2-byte header and two integers of at most 2 + 33.
  const int length = i2d_ECDSA_SIG(sig, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

inline std::string SignatureText(const Bytes& der) {
  // d2i moves the pointer it is given past what it has read, so it gets a copy.
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) throw std::runtime_error("bad DER signature");
  // DER drops leading zeros, and Field puts them back, so that r and s are again 64 digits each.
  // The get0 calls only lend the numbers; sig still owns them.
  std::string text = Field(ECDSA_SIG_get0_r(sig)) + Field(ECDSA_SIG_get0_s(sig));
  ECDSA_SIG_free(sig);
  return text;
}

// SM2 over the message `tbs` with the distinguishing ID (digest SM3, Z prepended).
inline bool PeerVerify(EVP_PKEY* pkey, const std::string& id, const Bytes& tbs, const Bytes& der) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // The ID enters Z, which is hashed ahead of the message, so it is set and the context attached
  // before the init call.
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  // Only a result of 1 counts. A signature that does not match and one that cannot be parsed both
  // give false, so a caller cannot tell them apart.
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(md, der.data(), der.size(), tbs.data(), tbs.size()) == 1;
  // A key context attached with EVP_MD_CTX_set_pkey_ctx still belongs to the caller, so freeing md
  // does not free pctx.
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  return ok;
}

// SM2 draws a random number for each signature, so two calls with the same input give different
// bytes; check the result by verifying it, not by comparing.
inline Bytes PeerSign(EVP_PKEY* pkey, const std::string& id, const Bytes& tbs) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  std::size_t length = 0;
  Bytes der;
  if (EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, pkey) == 1 &&
      EVP_DigestSign(md, nullptr, &length, tbs.data(), tbs.size()) == 1) {
    // The call with a null buffer gave only an upper bound; the second call writes the signature
    // and sets length to its real size, often a byte or more smaller.
    der.resize(length);
    if (EVP_DigestSign(md, der.data(), &length, tbs.data(), tbs.size()) != 1) der.clear();
    der.resize(length);
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  if (der.empty()) throw std::runtime_error("OpenSSL could not sign");
  return der;
}

// Signing and verifying a raw 32-byte digest e (no Z, no hashing).
inline bool PeerVerifyDigest(EVP_PKEY* pkey, const Bytes& e, const Bytes& der) {
  // No digest is set on the context, so e is taken as it stands, and no ID is needed because Z is
  // not computed.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der.data(), der.size(), e.data(), e.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

inline Bytes PeerSignDigest(EVP_PKEY* pkey, const Bytes& e) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::size_t length = 0;
  Bytes der;
  if (EVP_PKEY_sign_init(ctx) == 1 &&
      EVP_PKEY_sign(ctx, nullptr, &length, e.data(), e.size()) == 1) {
    // As in PeerSign, length is an upper bound here and the real size after the second call.
    der.resize(length);
    if (EVP_PKEY_sign(ctx, der.data(), &length, e.data(), e.size()) != 1) der.clear();
    der.resize(length);
  }
  EVP_PKEY_CTX_free(ctx);
  if (der.empty()) throw std::runtime_error("OpenSSL could not sign the digest");
  return der;
}

// DER SM2Ciphertext ::= SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING,
// ciphertext OCTET STRING } <-> 0x04 || x || y || C2 || C3.
inline void DerLength(Bytes& out, std::size_t length) {
  // Lengths up to 127 are a single byte. Returning here also means that the loop below starts from
  // a non-zero length and yields at least one digit.
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  Bytes digits;
  // The lowest byte is taken first and each later one goes in front, giving big-endian order: 300
  // is 0x012C and comes out as 82 01 2C.
  for (; length != 0; length >>= 8)
    digits.insert(digits.begin(), static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

// The length stands before the content, so nested content must be complete first; CiphertextToDer
// fills body before it wraps it.
inline void DerItem(Bytes& out, std::uint8_t tag, const Bytes& content) {
  out.push_back(tag);
  DerLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

inline Bytes DerInteger(const std::uint8_t* big, std::size_t size) {
  // DER wants the shortest signed form. A leading zero goes only if the next byte is below 0x80,
  // so 00 00 7F becomes 7F but 00 80 stays, and all zeros shrink to one 00.
  Bytes value(big, big + size);
  while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) value.erase(value.begin());
  // A top bit set would read as negative, so 80 becomes 00 80.
  if (value.empty() || value[0] >= 0x80) value.insert(value.begin(), 0);
  return value;
}

inline Bytes CiphertextToDer(const Bytes& raw) {
  // The fixed parts take 1 + 32 + 32 + 32 = 97 bytes. The subtraction is unsigned, so raw must
  // have at least that many.
  const std::size_t c2 = raw.size() - 97;
  Bytes body;
  DerItem(body, 0x02, DerInteger(raw.data() + 1, 32));
  DerItem(body, 0x02, DerInteger(raw.data() + 33, 32));
  // The hash changes places: last in the raw form, it comes before the ciphertext in DER. For 16
  // bytes of plaintext raw has 113 bytes, C2 at 65 to 80 and C3 at 81 to 112.
  DerItem(body, 0x04, Bytes(raw.end() - 32, raw.end()));
  DerItem(body, 0x04, Bytes(raw.begin() + 65, raw.begin() + 65 + static_cast<long>(c2)));
  Bytes out;
  DerItem(out, 0x30, body);
  return out;
}

inline Bytes CiphertextFromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  const unsigned char* end = der.data() + der.size();
  long length = 0;
  int tag = 0, cls = 0;
  auto next = [&](int expected) {
    if ((ASN1_get_object(&p, &length, &tag, &cls, end - p) & 0x80) || tag != expected)
      throw std::runtime_error("bad SM2 ciphertext DER");
    Bytes content(p, p + length);
    if (expected != V_ASN1_SEQUENCE) p += length;
    return content;
  };
  next(V_ASN1_SEQUENCE);
  auto field = [](Bytes integer) {
    while (integer.size() > 32 && integer[0] == 0) integer.erase(integer.begin());
    integer.insert(integer.begin(), 32 - integer.size(), 0);
    return integer;
  };
  const Bytes x = field(next(V_ASN1_INTEGER));
  const Bytes y = field(next(V_ASN1_INTEGER));
  const Bytes c3 = next(V_ASN1_OCTET_STRING);
  const Bytes c2 = next(V_ASN1_OCTET_STRING);
  Bytes raw;
  raw.reserve(65 + c2.size() + c3.size());
  raw.push_back(0x04);
  raw.insert(raw.end(), x.begin(), x.end());
  raw.insert(raw.end(), y.begin(), y.end());
  raw.insert(raw.end(), c2.begin(), c2.end());
  raw.insert(raw.end(), c3.begin(), c3.end());
  return raw;
}

// Encryption is randomized, so the same plaintext gives a different result each time; tests can
// compare only what it decrypts to.
inline Bytes PeerEncrypt(EVP_PKEY* pkey, const Bytes& plain) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::size_t length = 0;
  Bytes der;
  if (EVP_PKEY_encrypt_init(ctx) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &length, plain.data(), plain.size()) == 1) {
    // The size asked for is an upper bound, because the coordinates' DER lengths vary; the real
    // one comes from the second call.
    der.resize(length);
    if (EVP_PKEY_encrypt(ctx, der.data(), &length, plain.data(), plain.size()) != 1) der.clear();
    der.resize(length);
  }
  EVP_PKEY_CTX_free(ctx);
  if (der.empty()) throw std::runtime_error("OpenSSL could not encrypt");
  return CiphertextFromDer(der);
}

// The plaintext, or nullopt-like failure as `ok` false.
inline Bytes PeerDecrypt(EVP_PKEY* pkey, const Bytes& raw, bool* ok) {
  // The conversion does not look at the leading byte and needs at least 97 bytes of raw.
  const Bytes der = CiphertextToDer(raw);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::size_t length = 0;
  Bytes plain;
  *ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
        EVP_PKEY_decrypt(ctx, nullptr, &length, der.data(), der.size()) == 1;
  // The bytes returned mean something only if *ok ends up true, so callers must look at it first.
  if (*ok) {
    plain.resize(length);
    *ok = EVP_PKEY_decrypt(ctx, plain.data(), &length, der.data(), der.size()) == 1;
    plain.resize(length);
  }
  EVP_PKEY_CTX_free(ctx);
  return plain;
}

// A fresh SM2 domain and one key pair made by the peer, as texts for the library.
class Sm2PeerKeyTest : public ::testing::Test {
 protected:
  // If the domain cannot be set up, the assertion returns before a key is made and the test body
  // is skipped; TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(IniSM2(), RC_OK);
    peer_ = GenerateKey();
    key_ = TextsOf(peer_.get());
  }
  void TearDown() override { ReleaseSM2(); }

  // Holds the same key as key_, so what one side signs or encrypts the other can check or decrypt.
  Pkey peer_;
  KeyTexts key_;
};

}  // namespace quorbel::test
