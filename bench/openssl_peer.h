// SPDX-License-Identifier: BSD-2-Clause
// OpenSSL's own SM2 (EVP_PKEY on the named SM2 curve) as the peer of the library's SM2, set
// up from the same key texts.
#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorbel::bench {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The SM2 key pair with private key text `d` (64 hexadecimal digits).
inline Pkey PeerKey(const std::string& d) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* scalar = nullptr;
  BN_hex2bn(&scalar, d.c_str());
  EC_POINT_mul(group, point, scalar, nullptr, nullptr, nullptr);
  unsigned char pub[65];
  EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_clear_free(scalar);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  if (pkey == nullptr) throw std::runtime_error("OpenSSL refused the key");
  return Pkey(pkey);
}

// One SM2 signature or verification as an application makes it with EVP: a signing context
// with the signer ID, SM3 as the digest, Z prepended by OpenSSL.
class PeerSigner {
 public:
  PeerSigner(EVP_PKEY* pkey, std::string id) : pkey_(pkey), id_(std::move(id)) {}
  ~PeerSigner() { EVP_MD_CTX_free(md_); }
  PeerSigner(const PeerSigner&) = delete;
  PeerSigner& operator=(const PeerSigner&) = delete;

  std::vector<unsigned char> Sign(const std::string& message) {
    EVP_PKEY_CTX* pctx = Begin();
    std::vector<unsigned char> sig(80);
    std::size_t length = sig.size();
    if (EVP_DigestSignInit(md_, nullptr, EVP_sm3(), nullptr, pkey_) != 1 ||
        EVP_DigestSign(md_, sig.data(), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
      throw std::runtime_error("EVP sign failed");
    EVP_PKEY_CTX_free(pctx);
    sig.resize(length);
    return sig;
  }

  bool Verify(const std::string& message, const std::vector<unsigned char>& sig) {
    EVP_PKEY_CTX* pctx = Begin();
    const bool ok = EVP_DigestVerifyInit(md_, nullptr, EVP_sm3(), nullptr, pkey_) == 1 &&
                    EVP_DigestVerify(md_, sig.data(), sig.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1;
    EVP_PKEY_CTX_free(pctx);
    return ok;
  }

 private:
  EVP_PKEY_CTX* Begin() {
    if (md_ == nullptr) md_ = EVP_MD_CTX_new();
    EVP_MD_CTX_reset(md_);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey_, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id_.data(), id_.size());
    EVP_MD_CTX_set_pkey_ctx(md_, pctx);
    return pctx;
  }

  EVP_PKEY* pkey_;
  std::string id_;
  EVP_MD_CTX* md_ = nullptr;
};

// A signature in the library's form (r || s, 128 hexadecimal digits) as the DER that EVP
// verifies.
inline std::vector<unsigned char> PeerSignatureDer(const std::string& hex) {
  BIGNUM* r = nullptr;
  BIGNUM* s = nullptr;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  const bool parsed = hex.size() == 128 && BN_hex2bn(&r, hex.substr(0, 64).c_str()) == 64 &&
                      BN_hex2bn(&s, hex.substr(64).c_str()) == 64 && sig != nullptr &&
                      ECDSA_SIG_set0(sig, r, s) == 1;
  if (!parsed) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    throw std::runtime_error("unreadable signature");
  }
  std::vector<unsigned char> der(80);
  unsigned char* at = der.data();
  const int length = i2d_ECDSA_SIG(sig, &at);
  ECDSA_SIG_free(sig);
  if (length <= 0 || length > 80) throw std::runtime_error("unwritable signature");
  der.resize(static_cast<std::size_t>(length));
  return der;
}

// EVP_PKEY_encrypt / EVP_PKEY_decrypt on one context made and initialised once: the peer at
// its best, as an application that encrypts often would keep it.
class PeerCrypter {
 public:
  PeerCrypter(EVP_PKEY* pkey, bool encrypt)
      : ctx_(EVP_PKEY_CTX_new(pkey, nullptr)), encrypt_(encrypt) {
    if (ctx_ == nullptr ||
        (encrypt ? EVP_PKEY_encrypt_init(ctx_) : EVP_PKEY_decrypt_init(ctx_)) != 1)
      throw std::runtime_error("EVP SM2 context failed");
  }
  ~PeerCrypter() { EVP_PKEY_CTX_free(ctx_); }
  PeerCrypter(const PeerCrypter&) = delete;
  PeerCrypter& operator=(const PeerCrypter&) = delete;

  // Into `out`, which the caller sizes (length + 97 bytes for encryption, as SM2Enc's output).
  std::size_t Run(const unsigned char* in, std::size_t length, unsigned char* out,
                  std::size_t room) {
    std::size_t outLength = room;
    const int ok = encrypt_ ? EVP_PKEY_encrypt(ctx_, out, &outLength, in, length)
                            : EVP_PKEY_decrypt(ctx_, out, &outLength, in, length);
    if (ok != 1) throw std::runtime_error("EVP SM2 encryption failed");
    return outLength;
  }

 private:
  EVP_PKEY_CTX* ctx_;
  bool encrypt_;
};

// EVP_PKEY_encrypt / EVP_PKEY_decrypt, one context per call.
inline std::vector<unsigned char> PeerCrypt(EVP_PKEY* pkey, bool encrypt, const unsigned char* in,
                                            std::size_t length) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::size_t outLength = 0;
  std::vector<unsigned char> out;
  const bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                  (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &outLength, in, length)
                           : EVP_PKEY_decrypt(ctx, nullptr, &outLength, in, length)) == 1 &&
                  (out.resize(outLength), true) &&
                  (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &outLength, in, length)
                           : EVP_PKEY_decrypt(ctx, out.data(), &outLength, in, length)) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("EVP SM2 encryption failed");
  out.resize(outLength);
  return out;
}

}  // namespace quorbel::bench
