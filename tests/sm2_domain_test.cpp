// SPDX-License-Identifier: BSD-2-Clause
// The SM2 domain's lifecycle, the random generator, and host key generation.
#include "sm2/sm2_domain.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <set>
#include <string>

#include "quorbel_result_codes.h"
#include "sm2/sm2_curve.h"
#include "sm2/sm2_encrypt.h"
#include "sm2/sm2_sign.h"
#include "sm2_test_peer.h"

namespace quorbel {
namespace {

using test::KeyTexts;

// Takes the SM2 domain through set-up, use and release, and checks its curve constants and
// generated keys against OpenSSL. IniSM2 has to run before keys, signatures or ciphertexts can be
// made, and the operations work on the one domain it sets up. The fixture releases that domain
// after a test, so the next one starts without it. The random generator is tested outside the
// fixture because it must give bytes with or without a domain.
bool IsUpperHex64(const char* text) {
  if (std::strlen(text) != 64) return false;
  for (const char* p = text; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F'))) return false;
  return true;
}

// The key pair's public point is d*G on OpenSSL's own SM2 curve.
void ExpectConsistentPair(const char* d, const char* x, const char* y) {
  // Only d is passed in, so x and y are computed afresh and cannot simply echo the texts under
  // test.
  const KeyTexts derived = test::TextsOf(test::KeyFromTexts({d, "", ""}).get());
  EXPECT_EQ(derived.x, x);
  EXPECT_EQ(derived.y, y);
}

class Sm2DomainTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ends a test early; a second release after one made by the test
  // itself does nothing.
  void TearDown() override { ReleaseSM2(); }
};

TEST_F(Sm2DomainTest, BuildsTheNamedSm2Curve) {
  ASSERT_EQ(IniSM2(), RC_OK);
  const Sm2Domain& domain = CurrentSm2Domain();
  ASSERT_NE(domain.group, nullptr);
  ASSERT_NE(domain.workspace, nullptr);
  EC_GROUP* named = EC_GROUP_new_by_curve_name(NID_sm2);
  // EC_GROUP_cmp returns 0 for equal groups. The named group belongs to the test and is freed
  // here, the domain's group is not.
  EXPECT_EQ(EC_GROUP_cmp(domain.group, named, nullptr), 0);
  EC_GROUP_free(named);
}

// The constant texts are the named curve's parameters (Z hashes them byte-wise).
TEST_F(Sm2DomainTest, ConstantTextsAreTheNamedCurves) {
  EC_GROUP* named = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
  EC_GROUP_get_curve(named, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(named, EC_GROUP_get0_generator(named), gx, gy, nullptr);
  EXPECT_EQ(test::Field(p), kSm2P);
  EXPECT_EQ(test::Field(a), kSm2A);
  EXPECT_EQ(test::Field(b), kSm2B);
  EXPECT_EQ(test::Field(gx), kSm2Gx);
  EXPECT_EQ(test::Field(gy), kSm2Gy);
  // The order is borrowed from the group, so it is missing from the list freed below and must be
  // read before the group goes.
  EXPECT_EQ(test::Field(EC_GROUP_get0_order(named)), kSm2N);
  for (BIGNUM* v : {p, a, b, gx, gy}) BN_free(v);
  EC_GROUP_free(named);
}

// A value with a leading zero digit must keep it. About one in sixteen has one, so the 96 texts of
// 32 rounds should hold around six.
TEST_F(Sm2DomainTest, GeneratedKeysAreFixedWidthAndConsistent) {
  ASSERT_EQ(IniSM2(), RC_OK);
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    char d[65], x[65], y[65];
    ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
    EXPECT_TRUE(IsUpperHex64(d) && IsUpperHex64(x) && IsUpperHex64(y)) << d << ' ' << x << ' ' << y;
    ExpectConsistentPair(d, x, y);
    seen.insert(d);
  }
  // Private keys must all differ; a repeat would mean the generator gives the same draw again.
  EXPECT_EQ(seen.size(), 32u);
}

TEST_F(Sm2DomainTest, TwoIniSM2InARowBothWork) {
  ASSERT_EQ(IniSM2(), RC_OK);
  ASSERT_EQ(IniSM2(), RC_OK);
  // Buffers have room for a NUL: 64 digits for a number, 128 for the two halves of a signature.
  char d[65], x[65], y[65], sig[129];
  ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
  ExpectConsistentPair(d, x, y);
  ASSERT_EQ(SM2Sign("id", "message", nullptr, sig, d), RC_OK);
  EXPECT_EQ(SM2Verfiy("id", "message", x, y, sig), RC_OK);
}

// Before IniSM2 and after ReleaseSM2, every operation refuses with its own code and writes
// nothing; a second ReleaseSM2 does nothing.
TEST_F(Sm2DomainTest, OperationsRefuseWithoutADomain) {
  // Valid keys, a signature and a ciphertext are made first, so that the refusals below can only
  // be due to the lost domain.
  ASSERT_EQ(IniSM2(), RC_OK);
  char d[65], x[65], y[65];
  ASSERT_EQ(SM2GenKeyBySoft(d, x, y), RC_OK);
  char sig[129];
  ASSERT_EQ(SM2Sign("id", "m", nullptr, sig, d), RC_OK);
  // One message byte and 97 bytes of overhead; its exact size is passed to SM2Dec as the length.
  std::uint8_t cipher[98];
  ASSERT_EQ(SM2Enc(reinterpret_cast<const std::uint8_t*>("m"), 1, cipher, x, y), RC_OK);

  // The second round releases a domain that is already gone and expects the same refusals.
  for (int release = 0; release < 2; ++release) {
    ReleaseSM2();
    ASSERT_EQ(CurrentSm2Domain().group, nullptr);
    char bd[65], bx[65], by[65], bsig[129];
    std::uint8_t bout[200];
    // The fill is neither zero nor a hex digit, so a stray terminator or digit would show.
    std::memset(bd, 'Q', sizeof bd);
    std::memset(bx, 'Q', sizeof bx);
    std::memset(by, 'Q', sizeof by);
    std::memset(bsig, 'Q', sizeof bsig);
    std::memset(bout, 'Q', sizeof bout);
    std::string textOut(400, 'Q');
    // The codes differ by operation: key generation and signing return RC_SM2_GROUP, the rest
    // RC_SM2_ALLOC.
    EXPECT_EQ(SM2GenKeyBySoft(bd, bx, by), RC_SM2_GROUP);
    EXPECT_EQ(SM2Sign("id", "m", nullptr, bsig, d), RC_SM2_GROUP);
    EXPECT_EQ(SM2Verfiy("id", "m", x, y, sig), RC_SM2_ALLOC);
    EXPECT_EQ(SM2Enc(reinterpret_cast<const std::uint8_t*>("m"), 1, bout, x, y), RC_SM2_ALLOC);
    EXPECT_EQ(SM2Dec(cipher, sizeof cipher, bout, d), RC_SM2_ALLOC);
    for (const char* buffer : {bd, bx, by, bsig})
      EXPECT_EQ(std::string(buffer, 65), std::string(65, 'Q'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bout), sizeof bout), std::string(200, 'Q'));
  }
}

TEST(Sm2Random, GetRndGivesBytesInAnyState) {
  ReleaseSM2();
  std::set<int> values;
  for (int i = 0; i < 2048; ++i) {
    // Draws 0 to 699 come before any set-up in this test, the next 700 after IniRnd, and the rest
    // with a domain in place.
    if (i == 700) IniRnd();
    if (i == 1400) {
      ASSERT_EQ(IniSM2(), RC_OK);
    }
    const int v = GetRnd();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 255);
    values.insert(v);
  }
  ReleaseSM2();
  // 2048 uniform draws miss more than 30 of 256 values with negligible probability.
  EXPECT_GT(values.size(), 226u);
}

}  // namespace
}  // namespace quorbel
