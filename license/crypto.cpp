// SPDX-License-Identifier: BSD-2-Clause
#include "license/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace quorbel::license {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// An SM2 key from its parts: the public point alone, or with the private key.
Owned<EVP_PKEY> MakeKey(std::span<const std::uint8_t, 64> publicKey,
                        const std::uint8_t* privateKey) {
  std::uint8_t point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, publicKey.data(), 64);
  Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
  Owned<BIGNUM> d(privateKey ? BN_secure_new() : nullptr);
  if (!build) return nullptr;
  if (privateKey && (!d || !BN_bin2bn(privateKey, 32, d.get()))) return nullptr;
  if (!OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                        sizeof point) ||
      (d && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))) {
    return nullptr;
  }
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    return nullptr;
  }
  Owned<EVP_PKEY> owned(key);
  // A point off the curve is refused here rather than trusted.
  Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return owned;
}

// A digest context for SM2 with the signer ID, over `key`. The digest context does not own the
// key context it is given, so both are kept (the digest context freed first).
struct Sm2Digest {
  Owned<EVP_PKEY_CTX> pctx;
  Owned<EVP_MD_CTX> md;
};

Sm2Digest Sm2Context(EVP_PKEY* key, bool sign) {
  Sm2Digest d{Owned<EVP_PKEY_CTX>(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)),
              Owned<EVP_MD_CTX>(EVP_MD_CTX_new())};
  if (!d.md || !d.pctx ||
      EVP_PKEY_CTX_set1_id(d.pctx.get(), kSignerId, sizeof kSignerId - 1) != 1) {
    return {};
  }
  EVP_MD_CTX_set_pkey_ctx(d.md.get(), d.pctx.get());
  const int ok = sign ? EVP_DigestSignInit(d.md.get(), nullptr, EVP_sm3(), nullptr, key)
                      : EVP_DigestVerifyInit(d.md.get(), nullptr, EVP_sm3(), nullptr, key);
  if (ok != 1) return {};
  return d;
}

}  // namespace

SecretBuffer::SecretBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  mapped_ = (size + page - 1) / page * page;
  if (mapped_ == 0) mapped_ = page;
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  // Neither is required: without them the secret is still cleared when done.
  (void)::mlock(p, mapped_);
  (void)::madvise(p, mapped_, MADV_DONTDUMP);
  data_ = static_cast<std::uint8_t*>(p);
}

SecretBuffer::~SecretBuffer() {
  if (!data_) return;
  Wipe(data_, mapped_);
  ::munlock(data_, mapped_);
  ::munmap(data_, mapped_);
}

void SecretBuffer::Clear() {
  if (data_) Wipe(data_, mapped_);
}

void Wipe(void* data, std::size_t size) {
  OPENSSL_cleanse(data, size);
}

bool RandomBytes(std::span<std::uint8_t> out) {
  return RAND_priv_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::array<std::uint8_t, 32> Sm3(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sm3(), nullptr);
  return digest;
}

bool Sm2Verify(std::span<const std::uint8_t, 64> publicKey, std::span<const std::uint8_t> message,
               std::span<const std::uint8_t, 64> signature) {
  Owned<EVP_PKEY> key = MakeKey(publicKey, nullptr);
  if (!key) return false;
  Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
  if (derLength <= 0) return false;
  Sm2Digest d = Sm2Context(key.get(), false);
  const bool valid = d.md && EVP_DigestVerify(d.md.get(), der, static_cast<std::size_t>(derLength),
                                              message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return valid;
}

bool Sm2Sign(std::span<const std::uint8_t, 32> privateKey,
             std::span<const std::uint8_t, 64> publicKey, std::span<const std::uint8_t> message,
             std::span<std::uint8_t, 64> signature) {
  Owned<EVP_PKEY> key = MakeKey(publicKey, privateKey.data());
  if (!key) return false;
  Sm2Digest d = Sm2Context(key.get(), true);
  unsigned char der[80];
  std::size_t derLength = sizeof der;
  if (!d.md || EVP_DigestSign(d.md.get(), der, &derLength, message.data(), message.size()) != 1) {
    return false;
  }
  const unsigned char* p = der;
  Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength)));
  if (!sig) return false;
  return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature.data(), 32) == 32 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature.data() + 32, 32) == 32;
}

bool Sm2Generate(std::span<std::uint8_t, 32> privateKey, std::span<std::uint8_t, 64> publicKey) {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  if (!key) return false;
  BIGNUM* d = nullptr;
  std::uint8_t point[65];
  std::size_t pointLength = 0;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return false;
  Owned<BIGNUM> owned(d);
  if (BN_bn2binpad(d, privateKey.data(), 32) != 32 ||
      EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                      &pointLength) != 1 ||
      pointLength != 65 || point[0] != 0x04) {
    Wipe(privateKey.data(), 32);
    return false;
  }
  std::memcpy(publicKey.data(), point + 1, 64);
  return true;
}

bool AeadSeal(std::span<const std::uint8_t, 32> key,
              std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plain, std::uint8_t* out) {
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
      (!plain.empty() &&
       EVP_EncryptUpdate(ctx.get(), out, &n, plain.data(), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), out + plain.size(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) != 1) {
    return false;
  }
  return true;
}

bool AeadOpen(std::span<const std::uint8_t, 32> key,
              std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kTagSize) return false;
  const std::size_t length = sealed.size() - kTagSize;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, sealed.data() + length, kTagSize);
  int n = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
      (length == 0 ||
       EVP_DecryptUpdate(ctx.get(), out, &n, sealed.data(), static_cast<int>(length)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + length, &n) == 1;
  if (!ok) Wipe(out, length);
  return ok;
}

}  // namespace quorbel::license
