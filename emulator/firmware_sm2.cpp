// SPDX-License-Identifier: BSD-2-Clause
// The on-key SM2 commands: one key pair with its user block, the PIN, signing, verification,
// encryption and decryption. The cryptography is OpenSSL's own SM2 (EVP), which shares no code
// with the library's host SM2, so that each checks the other.
//
// Answer bytes (docs/emulator.md): status 0x20 when the command was carried out (a refused PIN
// still answers 0x20, the PIN status says why nothing was done); 0x21 no key pair stored; 0x22
// a piece length out of range; 0x23 a key pair that does not hold together; 0x2F an internal
// failure. PIN status 0x20 accepted, 0x21 wrong, 0x22 locked. Result flag 1 done, 0 not done.
// Verdict 0x01 valid, 0x00 not valid.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "emulator/firmware.h"

namespace quorbel::emu {

namespace {

constexpr std::uint8_t kStore = 0x32;
constexpr std::uint8_t kReadPublic = 0x33;
constexpr std::uint8_t kEncrypt = 0x34;
constexpr std::uint8_t kDecrypt = 0x35;
constexpr std::uint8_t kSetPin = 0x36;
constexpr std::uint8_t kGenerate = 0x37;
constexpr std::uint8_t kSign = 0x51;
constexpr std::uint8_t kVerify = 0x52;
constexpr std::uint8_t kSignSecond = 0x54;

constexpr std::uint8_t kDone = 0x20;
constexpr std::uint8_t kNoKeyPair = 0x21;
constexpr std::uint8_t kBadLength = 0x22;
constexpr std::uint8_t kBadKeyPair = 0x23;
constexpr std::uint8_t kInternal = 0x2F;

constexpr std::uint8_t kPinAccepted = 0x20;
constexpr std::uint8_t kPinWrong = 0x21;
constexpr std::uint8_t kPinLocked = 0x22;

constexpr std::uint8_t kValid = 0x01;
constexpr std::uint8_t kNotValid = 0x00;

// The signer ID hashed into Z: the GM/T default.
constexpr char kSignerId[] = "1234567812345678";

constexpr std::size_t kMaxPlainPiece = 128;
constexpr std::size_t kOverhead = 97;  // C1 (65) and C3 (32)

// Request offsets, counted from the command code (the carrier slot is not part of `request`).
constexpr std::size_t kPinAt = 1;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SequenceFree {
  void operator()(ASN1_SEQUENCE_ANY* p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Sequence = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFree>;

std::span<const std::uint8_t> Field(std::span<const std::uint8_t> request, std::size_t at,
                                    std::size_t length, std::uint8_t* scratch) {
  for (std::size_t i = 0; i < length; ++i) scratch[i] = RequestByte(request, at + i);
  return {scratch, length};
}

// The uncompressed point 04 || X || Y of the stored public key.
std::array<std::uint8_t, 65> PublicPoint(const KeyState& state) {
  std::array<std::uint8_t, 65> point{};
  point[0] = 0x04;
  std::copy(state.sm2Public.begin(), state.sm2Public.end(), point.begin() + 1);
  return point;
}

// An SM2 EVP key from raw bytes: the public point always, the private key when given.
Pkey MakeKey(const std::array<std::uint8_t, 65>& point, const std::uint8_t* privateKey) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
  Bn d;
  if (!build) return nullptr;
  if (!OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  if (privateKey) {
    d.reset(BN_bin2bn(privateKey, 32, nullptr));
    if (!d || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())) {
      return nullptr;
    }
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* key = nullptr;
  const int selection = privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) return nullptr;
  return Pkey(key);
}

Pkey StoredKey(const KeyState& state, bool withPrivate) {
  return MakeKey(PublicPoint(state), withPrivate ? state.sm2Private.data() : nullptr);
}

bool BnToBytes(const BIGNUM* n, std::uint8_t* out, int width) {
  return n && BN_bn2binpad(n, out, width) == width;
}

// r || s (64 bytes) from a DER ECDSA-Sig-Value, and back.
bool SignatureFromDer(const std::uint8_t* der, std::size_t length, std::uint8_t* out) {
  const unsigned char* p = der;
  Sequence seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(length)));
  if (!seq || sk_ASN1_TYPE_num(seq.get()) != 2) return false;
  for (int i = 0; i < 2; ++i) {
    const ASN1_TYPE* t = sk_ASN1_TYPE_value(seq.get(), i);
    if (t->type != V_ASN1_INTEGER) return false;
    Bn n(ASN1_INTEGER_to_BN(t->value.integer, nullptr));
    if (!BnToBytes(n.get(), out + 32 * i, 32)) return false;
  }
  return true;
}

// Pushes a new element onto a DER sequence under construction.
bool PushInteger(ASN1_SEQUENCE_ANY* seq, const std::uint8_t* bytes) {
  Bn n(BN_bin2bn(bytes, 32, nullptr));
  ASN1_INTEGER* value = n ? BN_to_ASN1_INTEGER(n.get(), nullptr) : nullptr;
  ASN1_TYPE* t = value ? ASN1_TYPE_new() : nullptr;
  if (!t) {
    ASN1_INTEGER_free(value);
    return false;
  }
  ASN1_TYPE_set(t, V_ASN1_INTEGER, value);
  if (!sk_ASN1_TYPE_push(seq, t)) {
    ASN1_TYPE_free(t);
    return false;
  }
  return true;
}

bool PushOctets(ASN1_SEQUENCE_ANY* seq, const std::uint8_t* bytes, std::size_t length) {
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_TYPE* t = value ? ASN1_TYPE_new() : nullptr;
  if (!t || !ASN1_OCTET_STRING_set(value, bytes, static_cast<int>(length))) {
    ASN1_OCTET_STRING_free(value);
    ASN1_TYPE_free(t);
    return false;
  }
  ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, value);
  if (!sk_ASN1_TYPE_push(seq, t)) {
    ASN1_TYPE_free(t);
    return false;
  }
  return true;
}

Bytes SequenceToDer(ASN1_SEQUENCE_ANY* seq) {
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_SEQUENCE_ANY(seq, &der);
  if (length <= 0) return {};
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

Bytes SignatureToDer(const std::uint8_t* rs) {
  Sequence seq(sk_ASN1_TYPE_new_null());
  if (!seq || !PushInteger(seq.get(), rs) || !PushInteger(seq.get(), rs + 32)) return {};
  return SequenceToDer(seq.get());
}

// OpenSSL writes an SM2 ciphertext as SEQUENCE { x, y, C3, C2 }; the key hands out
// 04 || x || y || C2 || C3.
bool CiphertextFromDer(const std::uint8_t* der, std::size_t length, std::size_t plainLength,
                       std::uint8_t* out) {
  const unsigned char* p = der;
  Sequence seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(length)));
  if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4) return false;
  const ASN1_TYPE* x = sk_ASN1_TYPE_value(seq.get(), 0);
  const ASN1_TYPE* y = sk_ASN1_TYPE_value(seq.get(), 1);
  const ASN1_TYPE* c3 = sk_ASN1_TYPE_value(seq.get(), 2);
  const ASN1_TYPE* c2 = sk_ASN1_TYPE_value(seq.get(), 3);
  if (x->type != V_ASN1_INTEGER || y->type != V_ASN1_INTEGER || c3->type != V_ASN1_OCTET_STRING ||
      c2->type != V_ASN1_OCTET_STRING || ASN1_STRING_length(c3->value.octet_string) != 32 ||
      static_cast<std::size_t>(ASN1_STRING_length(c2->value.octet_string)) != plainLength) {
    return false;
  }
  Bn bx(ASN1_INTEGER_to_BN(x->value.integer, nullptr));
  Bn by(ASN1_INTEGER_to_BN(y->value.integer, nullptr));
  out[0] = 0x04;
  if (!BnToBytes(bx.get(), out + 1, 32) || !BnToBytes(by.get(), out + 33, 32)) return false;
  std::memcpy(out + 65, ASN1_STRING_get0_data(c2->value.octet_string), plainLength);
  std::memcpy(out + 65 + plainLength, ASN1_STRING_get0_data(c3->value.octet_string), 32);
  return true;
}

Bytes CiphertextToDer(std::span<const std::uint8_t> piece) {
  const std::size_t plainLength = piece.size() - kOverhead;
  Sequence seq(sk_ASN1_TYPE_new_null());
  if (!seq || piece[0] != 0x04 || !PushInteger(seq.get(), piece.data() + 1) ||
      !PushInteger(seq.get(), piece.data() + 33) ||
      !PushOctets(seq.get(), piece.data() + 65 + plainLength, 32) ||
      !PushOctets(seq.get(), piece.data() + 65, plainLength)) {
    return {};
  }
  return SequenceToDer(seq.get());
}

// Checks the PIN at request offset 1 and keeps the try count. A locked PIN stays locked
// whatever is sent, so that guessing cannot go on.
std::uint8_t CheckPin(KeyState& state, std::span<const std::uint8_t> request) {
  if (state.pinTriesLeft == 0) return kPinLocked;
  std::uint8_t sent[16];
  Field(request, kPinAt, sizeof sent, sent);
  if (CRYPTO_memcmp(sent, state.pin.data(), sizeof sent) != 0) {
    --state.pinTriesLeft;
    return state.pinTriesLeft == 0 ? kPinLocked : kPinWrong;
  }
  state.pinTriesLeft = kPinTryLimit;
  return kPinAccepted;
}

// Generate key pair: 0 status; 1..32 d; 33 the point's leading 0x04; 34..65 X; 66..97 Y.
// A new pair comes with a cleared user block.
Bytes Generate(KeyState& state) {
  Bytes answer(98, 0);
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  BIGNUM* d = nullptr;
  std::array<std::uint8_t, 65> point{};
  std::size_t pointLength = 0;
  if (!key || !EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) ||
      !EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size(), &pointLength) ||
      pointLength != point.size() || point[0] != 0x04) {
    BN_clear_free(d);
    answer[0] = kInternal;
    return answer;
  }
  Bn owned(d);
  if (!BnToBytes(d, state.sm2Private.data(), 32)) {
    answer[0] = kInternal;
    return answer;
  }
  std::copy(point.begin() + 1, point.end(), state.sm2Public.begin());
  state.sm2UserBlock.fill(0);
  state.sm2HasKeyPair = true;
  answer[0] = kDone;
  std::copy(state.sm2Private.begin(), state.sm2Private.end(), answer.begin() + 1);
  std::copy(point.begin(), point.end(), answer.begin() + 33);
  return answer;
}

// Store key pair: d at 1..32, X at 33..64, Y at 65..96, user block at 97..176. A pair whose
// public point is not d times the generator is refused, so that the key never signs with a
// key its public half does not verify.
Bytes Store(KeyState& state, std::span<const std::uint8_t> request) {
  std::uint8_t d[32];
  std::array<std::uint8_t, 65> point{};
  point[0] = 0x04;
  Field(request, 1, 32, d);
  Field(request, 33, 64, point.data() + 1);
  Pkey key = MakeKey(point, d);
  PkeyCtx check(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  const bool sound = check && EVP_PKEY_check(check.get()) == 1;
  if (!sound) {
    OPENSSL_cleanse(d, sizeof d);
    return Bytes{kBadKeyPair};
  }
  std::copy(d, d + 32, state.sm2Private.begin());
  std::copy(point.begin() + 1, point.end(), state.sm2Public.begin());
  Field(request, 97, state.sm2UserBlock.size(), state.sm2UserBlock.data());
  state.sm2HasKeyPair = true;
  OPENSSL_cleanse(d, sizeof d);
  return Bytes{kDone};
}

// Read public key: 0 status; 1..32 X; 33..64 Y; 65..144 user block; 145 zero.
Bytes ReadPublic(const KeyState& state) {
  Bytes answer(146, 0);
  if (!state.sm2HasKeyPair) {
    answer[0] = kNoKeyPair;
    return answer;
  }
  answer[0] = kDone;
  std::copy(state.sm2Public.begin(), state.sm2Public.end(), answer.begin() + 1);
  std::copy(state.sm2UserBlock.begin(), state.sm2UserBlock.end(), answer.begin() + 65);
  return answer;
}

// Set PIN: current PIN at 1..16, new PIN at 17..32. 0 status; 1 PIN status.
Bytes SetPin(KeyState& state, std::span<const std::uint8_t> request) {
  const std::uint8_t pinStatus = CheckPin(state, request);
  if (pinStatus == kPinAccepted) Field(request, 17, state.pin.size(), state.pin.data());
  return Bytes{kDone, pinStatus};
}

// Signs e = SM3(Z || H), Z from kSignerId and the stored public key: OpenSSL's digest-sign
// computes exactly that when given H as the message.
bool SignHash(const KeyState& state, const std::uint8_t* hash, std::uint8_t* rs) {
  Pkey key = StoredKey(state, true);
  if (!key) return false;
  MdCtx md(EVP_MD_CTX_new());
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kSignerId, sizeof kSignerId - 1) <= 0) {
    return false;
  }
  EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  std::uint8_t der[80];
  std::size_t derLength = sizeof der;
  const bool signedOk = EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
                        EVP_DigestSign(md.get(), der, &derLength, hash, 32) == 1;
  EVP_MD_CTX_set_pkey_ctx(md.get(), nullptr);  // pctx is freed by its own owner
  return signedOk && SignatureFromDer(der, derLength, rs);
}

// Sign (both forms): PIN at 1..16, H at 17..48. 0 status; 1 PIN status; 2..65 r || s.
Bytes Sign(KeyState& state, std::span<const std::uint8_t> request) {
  Bytes answer(66, 0);
  answer[0] = kDone;
  answer[1] = CheckPin(state, request);
  if (answer[1] != kPinAccepted) return answer;
  if (!state.sm2HasKeyPair) {
    answer[0] = kNoKeyPair;
    return answer;
  }
  std::uint8_t hash[32];
  Field(request, 17, sizeof hash, hash);
  if (!SignHash(state, hash, answer.data() + 2)) {
    std::fill(answer.begin() + 2, answer.end(), 0);
    answer[0] = kInternal;
  }
  return answer;
}

// Verify: e at 1..32, r || s at 33..96, against the stored public key. 0 status; 1 verdict.
Bytes Verify(const KeyState& state, std::span<const std::uint8_t> request) {
  Bytes answer(3, 0);
  if (!state.sm2HasKeyPair) {
    answer[0] = kNoKeyPair;
    return answer;
  }
  std::uint8_t e[32];
  std::uint8_t rs[64];
  Field(request, 1, sizeof e, e);
  Field(request, 33, sizeof rs, rs);
  Pkey key = StoredKey(state, false);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  const Bytes der = SignatureToDer(rs);
  if (!ctx || der.empty() || EVP_PKEY_verify_init(ctx.get()) <= 0) {
    answer[0] = kInternal;
    return answer;
  }
  answer[0] = kDone;
  answer[1] =
      EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e, sizeof e) == 1 ? kValid : kNotValid;
  return answer;
}

// Encrypt piece: k at 1, the k plaintext bytes at 2..k+1. 0 status; 1 result flag;
// 2..k+98 C1 || C2 || C3; k+99 zero.
Bytes Encrypt(const KeyState& state, std::span<const std::uint8_t> request) {
  const std::size_t k = RequestByte(request, 1);
  Bytes answer(k + 100, 0);
  if (k < 1 || k > kMaxPlainPiece) {
    answer[0] = kBadLength;
    return answer;
  }
  if (!state.sm2HasKeyPair) {
    answer[0] = kNoKeyPair;
    return answer;
  }
  answer[0] = kDone;
  std::uint8_t plain[kMaxPlainPiece];
  Field(request, 2, k, plain);
  Pkey key = StoredKey(state, false);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  std::uint8_t der[kMaxPlainPiece + 160];
  std::size_t derLength = sizeof der;
  if (ctx && EVP_PKEY_encrypt_init(ctx.get()) > 0 &&
      EVP_PKEY_encrypt(ctx.get(), der, &derLength, plain, k) > 0 &&
      CiphertextFromDer(der, derLength, k, answer.data() + 2)) {
    answer[1] = 1;
  } else {
    std::fill(answer.begin() + 2, answer.end(), 0);
  }
  return answer;
}

// Decrypt piece: PIN at 1..16, k at 17, the k ciphertext bytes at 18..k+17. 0 status;
// 1 result flag; 2 PIN status; 3..k-95 plaintext; k-94 zero. Answers are at least 3 bytes
// long, so that the flag and the PIN status are there whatever k says.
Bytes Decrypt(KeyState& state, std::span<const std::uint8_t> request) {
  const std::size_t k = RequestByte(request, 17);
  Bytes answer(std::max<std::size_t>(k, kOverhead) - 93, 0);
  answer[0] = kDone;
  answer[2] = CheckPin(state, request);
  if (answer[2] != kPinAccepted) return answer;
  if (k < kOverhead || k > kMaxPlainPiece + kOverhead) {
    answer[0] = kBadLength;
    return answer;
  }
  if (!state.sm2HasKeyPair) {
    answer[0] = kNoKeyPair;
    return answer;
  }
  std::uint8_t piece[kMaxPlainPiece + kOverhead];
  const Bytes der = CiphertextToDer(Field(request, 18, k, piece));
  Pkey key = StoredKey(state, true);
  PkeyCtx ctx(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr);
  std::uint8_t plain[kMaxPlainPiece + 1];
  std::size_t plainLength = sizeof plain;
  if (!der.empty() && ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
      EVP_PKEY_decrypt(ctx.get(), plain, &plainLength, der.data(), der.size()) > 0 &&
      plainLength == k - kOverhead) {
    answer[1] = 1;
    std::copy(plain, plain + plainLength, answer.begin() + 3);
  }
  OPENSSL_cleanse(plain, sizeof plain);
  return answer;
}

}  // namespace

bool HandleSm2Command(KeyState& state, std::span<const std::uint8_t> request, Bytes* answer) {
  switch (request[0]) {
    case kGenerate:
      *answer = Generate(state);
      return true;
    case kStore:
      *answer = Store(state, request);
      return true;
    case kReadPublic:
      *answer = ReadPublic(state);
      return true;
    case kSetPin:
      *answer = SetPin(state, request);
      return true;
    case kSign:
    case kSignSecond:
      *answer = Sign(state, request);
      return true;
    case kVerify:
      *answer = Verify(state, request);
      return true;
    case kEncrypt:
      *answer = Encrypt(state, request);
      return true;
    case kDecrypt:
      *answer = Decrypt(state, request);
      return true;
    default:
      return false;
  }
}

}  // namespace quorbel::emu
