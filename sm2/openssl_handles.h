// SPDX-License-Identifier: BSD-2-Clause
// Owning handles for the OpenSSL objects of the software SM2, so that every path frees what
// it made. Secret numbers use SecretBn, which clears them before they are freed.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <memory>

// The SM2 code is written on the EC_KEY and *_GFp calls that OpenSSL 3 deprecates; the
// warning is silenced only around the code that uses them.
#define QUORBEL_OPENSSL_LEGACY_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define QUORBEL_OPENSSL_LEGACY_END _Pragma("GCC diagnostic pop")

namespace quorbel {

struct BnDeleter {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct SecretBnDeleter {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct PointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct GroupDeleter {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct SigDeleter {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
QUORBEL_OPENSSL_LEGACY_BEGIN
struct EcKeyDeleter {
  void operator()(EC_KEY* p) const { EC_KEY_free(p); }
};
QUORBEL_OPENSSL_LEGACY_END

using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using SecretBn = std::unique_ptr<BIGNUM, SecretBnDeleter>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using Point = std::unique_ptr<EC_POINT, PointDeleter>;
using Group = std::unique_ptr<EC_GROUP, GroupDeleter>;
using Sig = std::unique_ptr<ECDSA_SIG, SigDeleter>;
using EcKey = std::unique_ptr<EC_KEY, EcKeyDeleter>;

// Reads a key, coordinate or signature part as BN_hex2bn does (digits of either case, up to
// the first other character) into an existing number. False for a null or empty text or one
// that does not start with a digit.
inline bool ReadHexNumber(BIGNUM* number, const char* text) {
  return text != nullptr && BN_hex2bn(&number, text) != 0;
}

// A number below 2^256 as 32 bytes big-endian, leading zeros kept (zeros if it is larger).
inline void WriteField(const BIGNUM* number, std::uint8_t field[32]) {
  if (BN_bn2binpad(number, field, 32) != 32) {
    for (int i = 0; i < 32; ++i) field[i] = 0;
  }
}

}  // namespace quorbel
