// SPDX-License-Identifier: BSD-2-Clause
// Where the signing nonce comes from: OpenSSL's private generator, as key generation and
// encryption draw theirs, never the public one that GetRnd hands to callers. A binary of its
// own, since it replaces the public generator for the whole process with one that always
// fails.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>

#include "quorbel.h"
#include "quorbel_result_codes.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_sign.h"

// The public generator, both entry points, failing: a nonce drawn from it fails the signature.
extern "C" int RAND_bytes(unsigned char* /*buf*/, int /*num*/) {
  return 0;
}
extern "C" int RAND_bytes_ex(OSSL_LIB_CTX* /*ctx*/, unsigned char* /*buf*/, size_t /*num*/,
                             unsigned int /*strength*/) {
  return 0;
}

namespace quorbel {
namespace {

TEST(Sm2NonceSource, SigningDrawsFromThePrivateGenerator) {
  ASSERT_EQ(IniSM2(), RC_OK);
  char d[65], x[65], y[65];
  ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
  for (bool fast : {true, false}) {
    Sm2UseFastArithmetic(fast);
    char sig[129];
    EXPECT_EQ(SM2Sign("id", "m", nullptr, sig, d), RC_OK) << (fast ? "own" : "OpenSSL's");
    EXPECT_EQ(SM2Verfiy("id", "m", x, y, sig), RC_OK);
  }
  Sm2UseFastArithmetic(true);
  ReleaseSM2();
}

}  // namespace
}  // namespace quorbel
