// SPDX-License-Identifier: BSD-2-Clause
// Verification over the multiples kept for public keys seen before: the same answers as the
// first sighting, for good and tampered signatures, through evictions and a new domain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorbel.h"
#include "quorbel_result_codes.h"
#include "sm2/sm2_caches.h"
#include "sm2/sm2_domain.h"
#include "sm2/sm2_ec.h"
#include "sm2/sm2_sign.h"

namespace quorbel {
namespace test {
bool DefaultFastArithmetic();
}  // namespace test
namespace {

struct Signed {
  std::string d, x, y, sig;
};

class Sm2VerifyCache : public testing::Test {
 protected:
  // The multiples are kept by the verification on OpenSSL's arithmetic; the library's own
  // takes every key as new.
  void SetUp() override {
    ASSERT_EQ(IniSM2(), RC_OK);
    Sm2ForgetPublicKeys();
    Sm2UseFastArithmetic(false);
  }
  void TearDown() override {
    Sm2UseFastArithmetic(test::DefaultFastArithmetic());
    ReleaseSM2();
  }

  static Signed Make(const char* message) {
    char d[65], x[65], y[65], sig[129];
    EXPECT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    EXPECT_EQ(SM2Sign("id", message, nullptr, sig, d), RC_OK);
    return {d, x, y, sig};
  }

  // A valid signature, one with s changed, and the valid one under the wrong message.
  static void ExpectAnswers(const Signed& k, const char* message) {
    std::string bad = k.sig;
    bad[100] = bad[100] == '1' ? '2' : '1';
    EXPECT_EQ(SM2Verfiy("id", message, k.x.c_str(), k.y.c_str(), k.sig.c_str()), RC_OK);
    EXPECT_EQ(SM2Verfiy("id", message, k.x.c_str(), k.y.c_str(), bad.c_str()), RC_SM2_VERIFY);
    EXPECT_EQ(SM2Verfiy("id", "other", k.x.c_str(), k.y.c_str(), k.sig.c_str()), RC_SM2_VERIFY);
  }
};

// The first call remembers the key, the second builds its multiples, later ones use them.
TEST_F(Sm2VerifyCache, RepeatedKeyGivesTheSameAnswers) {
  const Signed k = Make("message");
  for (int round = 0; round < 4; ++round) ExpectAnswers(k, "message");
}

// More keys than the cache holds, taken in turn: every key is evicted and seen afresh.
TEST_F(Sm2VerifyCache, MoreKeysThanTheCacheHoldsInTurn) {
  std::vector<Signed> keys;
  for (int i = 0; i < 11; ++i) keys.push_back(Make("message"));
  for (int round = 0; round < 3; ++round)
    for (const Signed& k : keys) ExpectAnswers(k, "message");
}

// A new domain replaces the group the kept multiples were made on.
TEST_F(Sm2VerifyCache, NewDomainStillVerifies) {
  const Signed k = Make("message");
  ExpectAnswers(k, "message");
  ExpectAnswers(k, "message");
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectAnswers(k, "message");
  ReleaseSM2();
  EXPECT_EQ(SM2Verfiy("id", "message", k.x.c_str(), k.y.c_str(), k.sig.c_str()), RC_SM2_ALLOC);
  ASSERT_EQ(IniSM2(), RC_OK);
  ExpectAnswers(k, "message");
}

}  // namespace
}  // namespace quorbel
